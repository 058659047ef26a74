// The promptless setup: what a bare `tolvek setup` does when nobody is at a terminal (a coding
// agent, a CI job). It wires the inferable agents and leaves the account and the project link to
// a human.
#include <algorithm>
#include <set>

#include "commands/setup/setup.hpp"
#include "config/api_context.hpp"
#include "config/local_config.hpp"
#include "core/files.hpp"
#include "core/value.hpp"
#include "display/output.hpp"
#include "wiring/mcp_entries.hpp"
#include "wiring/workspace_wiring.hpp"

namespace tolvek::commands::setup {

namespace wire = ::tolvek::wiring::workspace_wiring;

namespace {

// The stored "agents" as a set of texts; nullopt when an entry is not a text (then it differs
// from any chosen list).
std::optional<std::set<std::string>> stored_agent_set(const core::Value& stored) {
  std::set<std::string> set;
  if (!core::truthy(stored)) return set;
  if (!stored.is_array()) return std::nullopt;
  for (const core::Value& entry : stored) {
    if (!entry.is_string()) return std::nullopt;
    set.insert(entry.get<std::string>());
  }
  return set;
}

void record_agents(const fs::path& repo, const std::vector<std::string>& agents) {
  core::Value config = config::load_local_config(repo);
  const std::set<std::string> chosen(agents.begin(), agents.end());
  const auto stored = stored_agent_set(core::get(config, "agents"));
  if (stored && *stored == chosen) return;
  if (!config.is_object()) config = core::Value::object();
  config["agents"] = core::Value(std::vector<std::string>(chosen.begin(), chosen.end()));
  config::save_local_config(repo, config);
}

}  // namespace

int non_interactive_setup(const std::optional<fs::path>& repo_path, bool no_hooks) {
  display::console().print("  [dim]non-interactive shell detected — running promptless setup[/dim]");
  const fs::path workspace = repo_path ? *repo_path : fs::current_path();

  const std::vector<std::string> agents = wire::infer_agents(workspace);
  if (agents.empty()) {
    display::info("No coding agent detected in this workspace or on this machine.");
    display::console().print(
        "  [dim]Wire one up with[/dim] [bold]tolvek setup ensure --agent <a>[/bold]  [dim](options: " +
        wire::sorted_agent_keys() + ")[/dim]");
    display::console().print(
        "  [dim]Then authenticate with[/dim] [bold]tolvek auth login[/bold] [dim]and connect via[/dim] "
        "[bold]tolvek setup[/bold][dim].[/dim]");
    return 0;
  }
  if (core::is_home_folder(workspace)) {
    display::error(display::escape(wire::home_refusal(workspace)));
    return 1;
  }

  if (repo_path) record_agents(*repo_path, agents);

  std::string hooks_note;  // the same for every agent: one repository, one hooks folder
  for (const std::string& agent : agents) {
    const wire::EnsureResult result = wire::ensure_wiring(workspace, agent, !no_hooks);
    display::success(display::escape(agent + ": " + wire::ensured_parts(result)));
    warn_unfinished(agent, result);
    if (!result.hooks_note.empty()) hooks_note = result.hooks_note;
  }
  if (!hooks_note.empty()) display::warning(display::escape(hooks_note));
  if (!wiring::mcp_entries::tolvek_on_search_path()) {
    display::warning("tolvek is not on PATH: agents cannot start the MCP server until it is.");
  }

  const config::ApiContext context = config::resolve_api_context(repo_path);
  if (context.api_key && !context.api_key->empty()) {
    display::console().print(
        "  [dim]API key found — run[/dim] [bold]tolvek setup[/bold] [dim]in a terminal to link this workspace to "
        "your project.[/dim]");
  } else {
    display::console().print(
        "  [dim]To connect this workspace to your tolvek project: run[/dim] [bold]tolvek auth login[/bold] "
        "[dim](browser sign-in), then[/dim] [bold]tolvek setup[/bold] [dim]in a terminal.[/dim]");
  }
  return 0;
}

}  // namespace tolvek::commands::setup
