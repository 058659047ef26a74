#include "commands/sync/sync.hpp"

#include "commands/common/api.hpp"
#include "commands/common/repo.hpp"
#include "commands/spec/spec.hpp"
#include "commands/views/text.hpp"
#include "config/api_context.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/process.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "services/sync_service.hpp"

namespace tolvek::commands::sync {

namespace {

namespace sync = services::sync_service;
namespace fs = std::filesystem;

core::Value linked_project(const core::Value& config) {
  const core::Value* id = core::find(config, "project_id");
  return id && core::truthy(*id) ? *id : core::Value();
}

// The session-start hook refreshes nothing itself. An agent's session waits on it, and a hook
// command neither loads the network library nor starts a process (filing a made commit's
// attestation asks git); the post-commit hook's background `tolvek sync` and a plain `tolvek sync`
// do both. It stays a command so that the row agents carry answers at once, silently, with
// status 0.
int sync_session_start() { return 0; }

// The post-commit hook's sync: the same sync started in a session of its own, with nothing of the
// hook's standard streams, so that an agent ending its command's whole process group once the
// command returns (Codex CLI does) leaves it running. Returns as soon as it runs.
int sync_detached() {
  const std::optional<fs::path> self = core::current_executable();
  if (self && core::launch_detached({self->string(), "sync"}, std::chrono::milliseconds(0)).started) return 0;
  display::error("Could not start the sync in the background");
  return 1;
}

// Change specs of the older layout are brought to the current one on every sync; the walk prints
// each move and each conflict itself; a summary follows when any moved.
void upgrade_change_specs(const fs::path& root) {
  const core::Value counts = spec::auto_migrate_specs_to_deltas(root);
  const int upgraded = core::get(counts, "upgraded", 0).get<int>();
  if (upgraded > 0) {
    display::info("Upgraded " + std::to_string(upgraded) + " change spec" + (upgraded == 1 ? "" : "s") +
                  " to the deltas/ layout");
  }
}

int sync_run(const cli::Args& args) {
  if (args.flag("session_start")) return sync_session_start();
  if (args.flag("detach")) return sync_detached();
  const auto root = get_repo_root();
  const core::Value project_id = linked_project(config::load_local_config(root));
  const config::ApiContext api = config::resolve_api_context(root);
  const std::string key = api.api_key.value_or("");
  sync::process_pending_attestations(key, api.endpoint, root, project_id);
  tell_held_attestations(root);
  upgrade_change_specs(root);
  if (project_id.is_null()) {
    display::error("No project linked — run [bold]tolvek setup[/bold] first");
    return 1;
  }
  if (key.empty()) {
    if (commands::api::report_no_key_no_endpoint(api)) return 1;
    display::error(api.withheld.empty() ? std::string("No API key — run [bold]tolvek setup auth[/bold] first")
                                        : "No API key for this endpoint — " + display::escape(api.withheld));
    return 1;
  }
  try {
    const sync::SyncedContext synced = sync::sync_context_documents(key, api.endpoint, root, project_id);
    std::vector<std::string> parts = synced.documents;
    if (!synced.docs.empty())
      parts.push_back(std::to_string(synced.docs.size()) + (synced.docs.size() == 1 ? " doc" : " docs"));
    display::success(parts.empty() ? std::string("Context synced (the project has no documents yet)")
                                   : "Context synced: " + views::esc(core::join(parts, ", ")));
    if (!synced.removed_docs.empty()) {
      display::info("Docs the project no longer has were removed: " +
                    views::esc(core::join(synced.removed_docs, ", ")));
    }
    for (const std::string& name : synced.refused_docs) {
      display::warning("Doc " + display::escape(core::quoted_form(name)) +
                       " not written: its name is not a plain file name");
    }
  } catch (const std::exception& e) {
    display::error("Sync failed — " + display::escape(e.what()));
    return 1;
  }
  return 0;
}

}  // namespace

void tell_held_attestations(const std::filesystem::path& repo_root) {
  if (core::is_null_device(core::StdStream::Err)) return;
  for (const sync::HeldAttestation& held : sync::take_held_notices(repo_root)) {
    display::warning("The attestation of commit " + held.commit.substr(0, 12) + " was not uploaded: " +
                     display::escape(held.reason) + ". It is kept in " + display::escape(held.kept.string()));
  }
}

cli::Command sync_command() {
  cli::Command command;
  command.name = "sync";
  command.help =
      "Refresh the synced project context (rules, state, map, instructions) from the platform.\n"
      "\n"
      "Every run also files the attestation of a commit just made and uploads the pending ones.\n"
      "\n"
      "With --session-start it is an agent's session-start hook: silent, bounded in time, always exit 0; it "
      "uploads filed attestations and leaves the filing to the post-commit hook's own sync.";
  command.options.push_back(
      cli::make_option({"--session-start"}, cli::OptKind::Flag, "Run as an agent's session-start hook (silent)."));
  command.options.push_back(cli::make_option(
      {"--detach"}, cli::OptKind::Flag,
      "Run the sync in the background, in a session of its own, and return at once (the post-commit hook's form)."));
  command.fail_open = true;
  command.fail_open_flag = "--session-start";
  command.handler = sync_run;
  return command;
}

}  // namespace tolvek::commands::sync
