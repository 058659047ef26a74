/*
 * Implements the `connect` command, which ties a repository to a platform account and project.
 * Control runs straight through `run_connect`: check that setup was done, settle the endpoint,
 * obtain and verify a key, choose a project, save the local and then the global configuration, and
 * upload waiting attestations. Nothing is saved until the key is verified and a project chosen, so
 * an early exit leaves both configurations as they were. The endpoint settled at the start is used
 * for each later step.
 */
#include "commands/connect/connect.hpp"

#include "commands/common/api.hpp"
#include "commands/common/repo.hpp"
#include "commands/sync/sync.hpp"
#include "commands/views/text.hpp"
#include "config/global_update.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "display/output.hpp"
#include "services/sync_service.hpp"

namespace tolvek::commands::connect {

namespace fs = std::filesystem;
using core::Value;

namespace {

// The attestations the upload left in its folder (one it reads: a real folder, not a link).
std::size_t pending_attestation_files(const fs::path& folder) {
  std::error_code ec;
  // `symlink_status` does not follow links, so a link to a folder counts as zero files, as does a
  // folder that does not exist.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return 0;
  std::size_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    // The link test is needed beside `is_regular_file`, which follows links and would accept a
    // link to a file.
    if (entry.path().extension() == ".yaml" && !entry.is_symlink(ec) && entry.is_regular_file(ec)) ++count;
  }
  return count;
}

constexpr const char* kConnectHelp =
    "Link a tolvek account and project to this repository.\n"
    "\n"
    "\b\n"
    "Requires 'tolvek setup' to have been run first (.tolvek/ must exist).\n"
    "Updates .tolvek/.platform/config.yaml with the project_id, saves the API key\n"
    "to global config, and syncs any pending local attestations.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "  tolvek connect                                 # Interactive\n"
    "  tolvek connect --api-key tv_example_0000 --project-id 46";

// The platform's web console is served from the endpoint's own address.
std::string connect_console_url(std::string endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

// The record has no name when the title was empty or the project list could not be fetched, so the
// id stands in: {"id":12} gives "12". The record must hold an "id".
std::string connect_project_name(const Value& project) {
  const Value* name = core::find(project, "name");
  if (name && !name->is_null()) return core::text_form(*name);
  return core::text_form(project["id"]);
}

int run_connect(const cli::Args& args) {
  const fs::path root = get_repo_root();
  std::error_code ec;
  // The older folder layout is accepted as well. The error code overload makes a missing folder a
  // plain false instead of an exception.
  const fs::path tool_dir =
      fs::is_directory(paths::repo_dir(root), ec) ? paths::repo_dir(root) : paths::legacy_dir(root);
  if (!fs::is_directory(tool_dir, ec)) {
    display::error("No tolvek/ directory found. Run 'tolvek setup' first.");
    return 1;
  }
  if (!config::local_config_exists(root)) {
    display::error("No project config found. Run 'tolvek setup' first.");
    return 1;
  }
  display::panel("Link tolvek Account", "tolvek connect");
  display::console().print();

  // Where the key may go is settled before any key is asked for.
  const auto endpoint = api::resolve_key_endpoint(root, /*may_ask=*/true);
  if (!endpoint) return 1;
  const std::string& api_url = endpoint->api_url;

  // A key from the command's own option wins over the stored one, and the hidden prompt comes
  // last. `stored_key` is empty when only the repository named the endpoint, so that case ends at
  // the prompt unless a key was given.
  std::string api_key = args.text_or("api_key", "");
  if (api_key.empty() && endpoint->stored_key && !endpoint->stored_key->empty()) {
    api_key = *endpoint->stored_key;
    display::info("Using existing API key from config");
  } else if (api_key.empty()) {
    api_key = display::prompt_text("[bold]Enter your tolvek API key[/bold]", std::nullopt, /*hidden=*/true);
  }
  if (api_key.empty()) {
    display::error("API key is required. Get one at " + display::escape(connect_console_url(api_url)) +
                   "/settings/api");
    return 1;
  }

  display::info("Verifying API key...");
  const auto [verified, detail] = api::verify_api_key(api_key, api_url);
  if (!verified) {
    display::error("API key verification failed — " + display::escape(detail));
    display::info("  Tip: You can find your API key at " + display::escape(connect_console_url(api_url)) + "/settings");
    display::info("  Run 'tolvek connect --api-key " + display::escape("<key>") + "' to retry with a new key");
    return 1;
  }
  display::success("API key verified");
  display::console().print();

  // `allow_skip` is left at its default of false, so a blank answer is not a way out and the
  // helper has already printed why nothing was chosen.
  const auto project = api::discover_or_select_project(root, api_key, api_url, args.integer("project_id"));
  if (!project || project->empty()) return 1;
  const Value project_id = (*project)["id"];
  const std::string name = connect_project_name(*project);
  display::success("Selected project: " + views::esc(name));
  display::console().print();

  // Loaded again here, not at the start, so that nothing written meanwhile is lost.
  Value local = config::load_local_config(root);
  // A file that holds something other than a map is replaced by an empty one, because the
  // assignments below need an object.
  if (!local.is_object()) local = Value::object();
  local["project_id"] = project_id;
  local["api_url"] = api_url;
  config::save_local_config(root, local);
  display::success("Updated " + display::escape(paths::local_config(root).lexically_relative(root).string()));

  config::update_global_config([&](Value& global) {
    if (!global.contains("projects") || !global["projects"].is_object()) global["projects"] = Value::object();
    // Projects are keyed by the repository's root path and stored as text, so 42 becomes "42" here
    // while the local configuration keeps the id's own type.
    global["projects"][root.string()] = core::text_form(project_id);
    // The key and its address are saved together, which keeps the stored key tied to the endpoint
    // it was verified against. An address that only the repository named thereby becomes the
    // user's own.
    global["api_key"] = api_key;
    global["api_url"] = api_url;
  });
  display::success("Saved API key to global config");
  display::console().print();

  display::info("Syncing pending attestations...");
  const fs::path attestations = services::sync_service::attestation_queue(root);
  services::sync_service::upload_attestations(api_key, api_url, root, attestations, project_id);
  sync::tell_held_attestations(root);
  // An uploaded attestation leaves the folder; one still there was not taken by the platform.
  if (const std::size_t left = pending_attestation_files(attestations); left > 0) {
    // A queue inside the repository is shown relative to its root; one elsewhere keeps its full
    // path.
    const fs::path shown = core::is_within(root, attestations) ? attestations.lexically_relative(root) : attestations;
    display::warning(
        std::to_string(left) +
        (left == 1 ? " attestation was not uploaded; it stays" : " attestations were not uploaded; they stay") +
        " in " + display::escape(shown.string()) + " for the next sync.");
  }
  display::console().print();

  display::panel("[green]Connected to project " + views::esc(name) +
                     "[/green]\n\nAttestations will now upload automatically after each commit.",
                 "tolvek connected!");
  return 0;
}

}  // namespace

// The handler reads these options back as `api_key` and `project_id`, so renaming an option here
// means changing the lookup in `run_connect` as well.
cli::Command connect_command() {
  cli::Option api_key = cli::make_option({"--api-key"}, cli::OptKind::Text,
                                         "API key for tolvek cloud. Can also be set via TOLVEK_API_KEY env var.");
  api_key.envvar = "TOLVEK_API_KEY";
  cli::Command command;
  command.name = "connect";
  command.help = kConnectHelp;
  command.options = {
      api_key,
      cli::make_option({"--project-id"}, cli::OptKind::Int, "Project ID to link. If omitted, auto-discover or prompt."),
  };
  command.handler = run_connect;
  return command;
}

}  // namespace tolvek::commands::connect
