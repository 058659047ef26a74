// `setup ensure`: make sure one agent, or every inferable one, is wired up in one workspace,
// before an editor or the desktop app starts it. Local only; asks nothing.
#include <system_error>

#include "commands/setup/setup.hpp"
#include "core/files.hpp"
#include "display/output.hpp"
#include "wiring/agent_briefing.hpp"
#include "wiring/mcp_entries.hpp"
#include "wiring/workspace_wiring.hpp"

namespace tolvek::commands::setup {

namespace wire = ::tolvek::wiring::workspace_wiring;

namespace {

constexpr const char* kEnsureHelp =
    "Ensure agents are fully wired up in ONE workspace — instruction block,\n"
    "hooks, and MCP registration. Local filesystem only, no network round trip.\n"
    "\n"
    "\b\n"
    "Built for callers (e.g. an IDE/desktop launch path) that need a specific\n"
    "agent usable in a specific workspace right before spawning it, without\n"
    "paying for a full `tolvek sync` (which talks to the cloud for a\n"
    "project-linked workspace). The connected-vs-local instruction-block\n"
    "choice needs no network either: it reads whether\n"
    ".tolvek/.platform/config.yaml already has a project_id, the same file\n"
    "`tolvek setup`/`tolvek sync` themselves write — so the answer is already\n"
    "on disk by the time a workspace is \"connected\".\n"
    "\n"
    "\b\n"
    "Idempotent — safe to call before every launch. Exits 0 even when\n"
    "everything was already in place. With no --agent, infers targets from\n"
    "workspace files, machine signals, and the saved config agent list.\n"
    "\n"
    "\b\n"
    "Example:\n"
    "    tolvek setup ensure --agent codex --dir /path/to/workspace";

// An absent or empty --dir means the current folder. weakly_canonical resolves links in the part
// of the path that exists and accepts a missing tail, so a folder that is not there still gives a
// full path for the caller's error message.
fs::path ensure_workspace(const std::optional<std::string>& dir_opt) {
  if (!dir_opt || dir_opt->empty()) return fs::current_path();
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(*dir_opt), ec);
  // If resolving fails, the path is only tidied as text: /a/./b/../c becomes /a/c, with links left
  // as they are.
  if (ec) resolved = fs::absolute(*dir_opt).lexically_normal();
  return resolved;
}

// Everything that can refuse comes first: the folder, the agent choice, then the home folder. Each
// return of 1 therefore happens before the first ensure_wiring call, and no agent is wired ahead
// of a refusal.
int ensure(const cli::Args& args) {
  const fs::path workspace = ensure_workspace(args.text("dir_opt"));
  // With an error_code, is_directory returns false instead of throwing, so a path that cannot be
  // examined ends in the same message as a missing one.
  std::error_code ec;
  if (!fs::is_directory(workspace, ec)) {
    display::error("Not a directory: " + display::escape(workspace.string()));
    return 1;
  }

  std::vector<std::string> agents;
  // A given --agent turns inference off: the list then holds just the key its name resolves to.
  if (const auto given = args.text("agent")) {
    const auto key = wiring::agent_briefing::resolve_file_map_agent(*given);
    if (!key) {
      display::error(display::escape("Unknown agent '" + *given + "'. Valid: " + wire::sorted_agent_keys()));
      return 1;
    }
    agents.push_back(*key);
  } else {
    agents = wire::infer_agents(workspace);
    if (agents.empty()) {
      display::error(display::escape("No agent inferable. Pass --agent (one of: " + wire::sorted_agent_keys() + ")"));
      return 1;
    }
  }
  // Stands after both branches, so it applies to a named agent as well as to inferred ones.
  if (core::is_home_folder(workspace)) {
    display::error(display::escape(wire::home_refusal(workspace)));
    return 1;
  }

  std::string hooks_note;  // the same for every agent: one repository, one hooks folder
  for (const std::string& agent : agents) {
    const wire::EnsureResult result = wire::ensure_wiring(workspace, agent);
    display::success(display::escape(agent + ": ensured " + wire::ensured_parts(result) + " — " + workspace.string()));
    warn_unfinished(agent, result);
    // Kept here and printed once after the loop, so three agents with the same note give one
    // warning, not three.
    if (!result.hooks_note.empty()) hooks_note = result.hooks_note;
  }
  if (!hooks_note.empty()) display::warning(display::escape(hooks_note));
  // Only a warning: the wiring is already done, and the exit code stays 0.
  if (!wiring::mcp_entries::tolvek_on_search_path()) {
    display::warning("tolvek is not on PATH: agents cannot start the MCP server until it is.");
  }
  return 0;
}

}  // namespace

cli::Command setup_ensure_command() {
  cli::Command command;
  command.name = "ensure";
  command.help = kEnsureHelp;
  cli::Option agent = cli::make_option(
      {"--agent"}, cli::OptKind::Text,
      "Agent to ensure. One of: " + wire::sorted_agent_keys() + ". Omit to infer from the workspace/machine.");
  cli::Option dir = cli::make_option({"--dir"}, cli::OptKind::Text,
                                     "Workspace directory to ensure (defaults to the current directory).");
  // Must stay the same as the name ensure() passes to args.text, or the folder given would not
  // reach it.
  dir.dest = "dir_opt";
  command.options = {agent, dir};
  command.handler = ensure;
  return command;
}

}  // namespace tolvek::commands::setup
