#pragma once
// The `setup` command group: run bare it is the first-run wizard (on a terminal) or the promptless
// setup (anywhere else); its subcommands each live in a file of their own and are attached through
// the factories declared below.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "wiring/workspace_wiring.hpp"

namespace tolvek::commands::setup {

namespace fs = std::filesystem;

cli::Command setup_command();

// The subcommand factories, in the order the group declares them. Each is defined in its own file
// (commands/setup_<name>.cpp) and attached in setup_commands.cpp.
cli::Command setup_auth_command();
cli::Command setup_project_command();
cli::Command setup_doctor_command();
cli::Command setup_hooks_command();
cli::Command setup_ensure_command();
cli::Command setup_remove_command();
cli::Command setup_mcp_command();

// Step lines: "  ● label · detail" (done, green) and "  ○ label — detail" (skipped, dim). Label and
// detail are markup: callers escape texts that come from data.
void step_done(std::string_view label, std::string_view detail = "");
void step_skip(std::string_view label, std::string_view detail = "");
// Warning lines for what did not happen when wiring `agent` (its hook rows or git commit hooks,
// its MCP entry), printed after the agent's success line.
void warn_unfinished(std::string_view agent, const wiring::workspace_wiring::EnsureResult& result);
// Standard input is a terminal.
[[nodiscard]] bool stdin_is_tty();

// The first-run experience: the wizard on a terminal, the promptless setup otherwise. Returns the
// exit status.
int interactive_wizard(bool no_hooks);

// Wires every inferable agent into the workspace (`repo_path`, or the current folder outside a
// repository) without asking anything; records them in the local configuration inside a
// repository. Returns the exit status.
int non_interactive_setup(const std::optional<fs::path>& repo_path, bool no_hooks = false);

}  // namespace tolvek::commands::setup
