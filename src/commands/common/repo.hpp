#pragma once
// The repository a command works on.
#include <filesystem>

namespace tolvek::commands {

// The working tree's root around the current folder; throws cli::CommandError outside one.
std::filesystem::path get_repo_root();

}  // namespace tolvek::commands
