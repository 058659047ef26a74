#include "commands/sync/sync.hpp"

#include <algorithm>

#include "commands/common/api.hpp"
#include "commands/common/repo.hpp"
#include "commands/spec/spec.hpp"
#include "commands/views/text.hpp"
#include "config/api_context.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/hook_budget.hpp"
#include "core/process.hpp"
#include "core/repo_root.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "services/sync_service.hpp"
#include "wiring/agent_briefing.hpp"
#include "wiring/workspace_wiring.hpp"

namespace tolvek::commands::sync {

namespace {

namespace sync = services::sync_service;
namespace fs = std::filesystem;

// The post-commit hook's sync: the same sync started in a session of its own, with nothing of the
// hook's standard streams, so that an agent ending its command's whole process group once the
// command returns (Codex CLI does) leaves it running. Returns as soon as it runs.
bool start_detached_sync() {
  const std::optional<fs::path> self = core::current_executable();
  return self && core::launch_detached({self->string(), "sync"}, std::chrono::milliseconds(0)).started;
}

int sync_detached() {
  if (start_detached_sync()) return 0;
  display::error("Could not start the sync in the background");
  return 1;
}

// The session-start hook. An agent's session waits on it, so it refreshes nothing itself: in a
// repository linked to a project it starts the post-commit hook's detached sync, which loads the
// network library and asks git in a process of its own, and returns at once; in local mode there
// is nothing to fetch. Silent and status 0 whatever happens.
int sync_session_start() {
  core::HookBudget budget;
  try {
    const std::optional<fs::path> root = core::find_repo_root_fast();
    if (!root || config::linked_project(config::load_local_config(*root)).is_null()) return 0;
    // The sync runs for as long as it needs, without this hook's limits.
    budget.disarm();
    static_cast<void>(start_detached_sync());
  } catch (...) {
  }
  return 0;
}

// Local mode: no project to fetch from, so the workspace's own guidance is what a sync refreshes,
// through the same seeding setup does, so that both leave the same workspace.
int sync_local(const fs::path& root) {
  const std::vector<std::string> agents = wiring::workspace_wiring::wired_agents(root);
  std::vector<std::string> seeded;
  try {
    if (!agents.empty()) seeded = wiring::agent_briefing::seed_agents(root, agents);
  } catch (const std::exception& e) {
    display::error("Local guidance not refreshed — " + display::escape(e.what()));
    return 1;
  }
  std::string line = "No project linked: synced in local mode";
  if (!seeded.empty()) line += " (local guidance and skills refreshed for " + core::join(seeded, ", ") + ")";
  display::info(display::escape(line));
  for (const std::string& agent : agents) {
    if (std::find(seeded.begin(), seeded.end(), agent) == seeded.end()) {
      display::warning(display::escape("Could not refresh the local guidance of " + agent));
    }
  }
  display::console().print(
      "  [dim]Link a project with[/dim] [bold]tolvek setup[/bold] [dim]to sync its context.[/dim]");
  return 0;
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
  const core::Value project_id = config::linked_project(config::load_local_config(root));
  const config::ApiContext api = config::resolve_api_context(root);
  const std::string key = api.api_key.value_or("");
  sync::process_pending_attestations(key, api.endpoint, root, project_id);
  tell_held_attestations(root);
  upgrade_change_specs(root);
  if (project_id.is_null()) return sync_local(root);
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
      "With no project linked it runs in local mode: it files the attestation as always and refreshes the "
      "local guidance and skills of the agents wired here.\n"
      "\n"
      "With --session-start it is an agent's session-start hook: silent, always exit 0, and it returns at once. "
      "In a repository linked to a project it starts the same sync in the background, as the post-commit hook "
      "does; in local mode it does nothing.";
  command.options.push_back(cli::make_option(
      {"--session-start"}, cli::OptKind::Flag,
      "Run as an agent's session-start hook: start the sync in the background and return at once (silent)."));
  command.options.push_back(cli::make_option(
      {"--detach"}, cli::OptKind::Flag,
      "Run the sync in the background, in a session of its own, and return at once (the post-commit hook's form)."));
  command.fail_open = true;
  command.fail_open_flag = "--session-start";
  command.handler = sync_run;
  return command;
}

}  // namespace tolvek::commands::sync
