#pragma once
// Finding the git working tree around a folder. Nothing here throws.
#include <filesystem>
#include <optional>

namespace tolvek::core {

// The working tree's root around the current folder (asks git), or nullopt.
std::optional<std::filesystem::path> find_repo_root();
std::optional<std::filesystem::path> find_repo_root_from(const std::filesystem::path& start);
// The hook path's look-up: the nearest folder, from the current one upwards, that holds a `.git`
// folder (with a HEAD) or a `.git` file (worktrees, submodules). Only file-system checks, no
// child process; GIT_DIR, ceiling folders and git's ownership check are not consulted.
std::optional<std::filesystem::path> find_repo_root_fast();
std::optional<std::filesystem::path> find_repo_root_fast_from(const std::filesystem::path& start);

}  // namespace tolvek::core
