#pragma once
// Finding the git working tree around a folder. Nothing here throws.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvek::core {

// The working tree's root around the current folder (asks git), or nullopt.
[[nodiscard]] std::optional<std::filesystem::path> find_repo_root();
[[nodiscard]] std::optional<std::filesystem::path> find_repo_root_from(const std::filesystem::path& start);
// The hook path's look-up: the nearest folder, from the current one upwards, that holds a `.git`
// folder (with a HEAD) or a `.git` file (worktrees, submodules). Only file-system checks, no
// child process; GIT_DIR, ceiling folders and git's ownership check are not consulted.
[[nodiscard]] std::optional<std::filesystem::path> find_repo_root_fast();
[[nodiscard]] std::optional<std::filesystem::path> find_repo_root_fast_from(const std::filesystem::path& start);

// The git folder of the working tree at `root` as git names it (`git rev-parse --absolute-git-dir`:
// a worktree's own folder, GIT_DIR honoured), or nullopt. A cloned repository places no file
// there, so it holds what the tool must not take from the working tree. Only this working tree's
// own: `<root>/.git` as a folder (not a link), or the folder a `.git` file names when that folder
// names `root` back (a linked worktree's `gitdir` file, a submodule's `core.worktree`), or, where
// `root` has no `.git` at all, the one GIT_DIR names; a `.git` an archive ships that leads to
// another repository's git folder gives nullopt.
[[nodiscard]] std::optional<std::filesystem::path> find_git_dir(const std::filesystem::path& root);
// The same folder read from the file system alone, for the hook paths that start no child:
// `<root>/.git` itself (not a link), or where a `.git` file points (worktrees, submodules) when
// that folder names `root` back; GIT_DIR is not consulted. nullopt when neither is there.
[[nodiscard]] std::optional<std::filesystem::path> read_git_dir(const std::filesystem::path& root);
// Every git folder of the working tree at `root`, from the file system alone (no child process,
// so a hook may ask): `<root>/.git` itself, a folder or the file of a worktree or submodule; the
// folder such a file names; the common folder its `commondir` names; and GIT_DIR and
// GIT_COMMON_DIR when set. As named, links not resolved; a folder may be listed twice.
[[nodiscard]] std::vector<std::filesystem::path> git_folders(const std::filesystem::path& root);
// The path a ".git" file ("gitdir: <path>") or a "commondir" file (prefix "") names, relative
// ones taken from the folder the file lies in; nullopt when the file is not one line of that form.
[[nodiscard]] std::optional<std::filesystem::path> read_git_pointer(const std::filesystem::path& file,
                                                                    std::string_view prefix);

}  // namespace tolvek::core
