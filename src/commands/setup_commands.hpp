#pragma once
// The `setup` command group: run bare it is the first-run wizard (on a terminal) or the promptless
// setup (anywhere else); its subcommands each live in a file of their own and are attached through
// the factories declared below.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "services/device_auth_service.hpp"

namespace tolvek::commands::setup_commands {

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
void _step_done(std::string_view label, std::string_view detail = "");
void _step_skip(std::string_view label, std::string_view detail = "");
// Standard input is a terminal.
bool _stdin_is_tty();

// The first-run experience: the wizard on a terminal, the promptless setup otherwise. Returns the
// exit status.
int _interactive_wizard(bool no_hooks);

// The browser sign-in inside the wizard: starts it at `api_url`, opens the verification page, shows
// the address and the code, waits for the approval and stores the issued key with the endpoint.
// Throws DeviceAuthError; nothing is stored then.
services::device_auth_service::DeviceToken _run_inline_device_flow(const std::string& api_url);

// Installs the platform skills package into the repository when it is missing and prints the
// "Platform skills" step line from what is installed afterwards. Never fails.
void _install_platform_skills(const fs::path& repo_path);

// Wires every inferable agent into the workspace (`repo_path`, or the current folder outside a
// repository) without asking anything; records them in the local configuration inside a
// repository. Returns the exit status.
int _non_interactive_setup(const std::optional<fs::path>& repo_path, bool no_hooks = false);

}  // namespace tolvek::commands::setup_commands
