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
// a worktree's own folder, GIT_DIR honoured), or nullopt. Only the folder this working tree's
// `.git` leads to (read_git_dir), or, where `root` has no `.git` at all, the one GIT_DIR names: a
// hook's GIT_DIR, which names its own repository's folder, does not make that folder this tree's.
[[nodiscard]] std::optional<std::filesystem::path> find_git_dir(const std::filesystem::path& root);
// The folder the `.git` of the working tree at `root` leads to, read from the file system alone as
// git reads it, for the hook paths that start no child: `<root>/.git` as a folder, the folder a
// `.git` link leads to (resolved), or the one a `.git` file names (read_git_pointer), so every
// layout git supports (`--separate-git-dir` anywhere, a `.git` link) gives its folder; GIT_DIR is
// not consulted. nullopt when there is none, where git and the tool could read it differently, or
// where the folder is another working tree's (its `.git` folder, a worktree's or submodule's
// folder naming another tree): a `.git` an archive ships may lead to any repository's folder.
[[nodiscard]] std::optional<std::filesystem::path> read_git_dir(const std::filesystem::path& root);
// read_git_dir, only where the tool can tell that the folder, and so the configuration git reads,
// is this working tree's own: `<root>/.git` a folder (not a link), or a `.git` file naming a
// folder that names `root` back (a linked worktree's `gitdir` file, a submodule's
// `core.worktree`) or lies inside `root` (`--separate-git-dir` into the tree). A `.git` link, or a
// file naming a folder elsewhere that does not name this tree, gives nullopt: the gates then allow
// nothing, since that folder may be any repository's.
[[nodiscard]] std::optional<std::filesystem::path> read_own_git_dir(const std::filesystem::path& root);
// True when `root` holds a `.git` of any kind (or one that cannot be examined).
[[nodiscard]] bool has_dot_git(const std::filesystem::path& root);
// The shared git folder (hooks, configuration) of the working tree at `root`, only when it is this
// tree's: its git folder (read_git_dir) where that names no `commondir`, or the folder its
// `commondir` names where the git folder is a linked worktree's that git made (it lies in the shared
// folder's `worktrees/` and its `gitdir` file names this tree back). nullopt otherwise: a git
// folder an archive ships may name another repository's folder as its `commondir`.
[[nodiscard]] std::optional<std::filesystem::path> own_common_dir(const std::filesystem::path& root);
// Every git folder of the working tree at `root`, from the file system alone (no child process,
// so a hook may ask): `<root>/.git` itself, a folder or the file of a worktree or submodule; the
// folder such a file names and the folder a `.git` link leads to; the common folder its
// `commondir` names; and GIT_DIR and GIT_COMMON_DIR when set. A folder may be listed twice.
[[nodiscard]] std::vector<std::filesystem::path> git_folders(const std::filesystem::path& root);
// The path a ".git" file (prefix "gitdir: ") or a "commondir" file (prefix "") names, as git reads
// it: the bytes after the prefix with only the line end ("\n" and "\r" at the end) stripped, so a
// blank is part of the name; relative ones taken from the folder the file lies in. nullopt when
// the file does not start with the prefix, names nothing, or holds a line break or NUL byte inside
// the name (a name the tool and a shell reading it could take differently).
[[nodiscard]] std::optional<std::filesystem::path> read_git_pointer(const std::filesystem::path& file,
                                                                    std::string_view prefix);

}  // namespace tolvek::core
