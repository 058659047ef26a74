#pragma once
// Installs the tool's hook rows into the agents' settings files of a workspace and its blocks
// into the git commit hooks.
#include <filesystem>
#include <string>
#include <vector>

namespace tolvek::hooks::installer {

namespace fs = std::filesystem;

// Adds the session-start hook rows of the given agents to their settings files in the workspace.
void install_session_start_hooks(const fs::path& workspace, const std::vector<std::string>& agents);
// Installs the git pre-commit and post-commit hooks that run the two commands.
void install_hooks(const fs::path& workspace, const std::string& pre_commit_command,
                   const std::string& post_commit_command, const std::vector<std::string>& agents);
void write_shell_script(const fs::path& path, const std::string& text);
void make_executable(const fs::path& path);

}  // namespace tolvek::hooks::installer
