#include "core/repo_root.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/env.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tolvek::core {

namespace fs = std::filesystem;

namespace {

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The `worktree` key of the `[core]` section of a git configuration file, read without git (a
// submodule's git folder names its working tree there); nullopt when it sets none.
std::optional<fs::path> configured_worktree(const fs::path& git_dir) {
  const std::optional<std::string> text = read_file(git_dir / "config", CONFIG_READ_LIMIT);
  if (!text) return std::nullopt;
  std::optional<fs::path> found;
  bool in_core = false;
  for (const std::string& raw : splitlines(*text)) {
    const std::string line = strip(raw);
    if (line.starts_with("[")) {
      in_core = lower(line) == "[core]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_core || eq == std::string::npos || lower(strip(line.substr(0, eq))) != "worktree") continue;
    std::string value = strip(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty()) continue;
    const fs::path path(value);
    found = path.is_absolute() ? path : git_dir / path;
  }
  return found;
}

// True when the `gitdir` file of `git_dir`, as a linked worktree's private folder holds one, names
// the `.git` of the working tree at `root`.
bool gitdir_file_names(const fs::path& root, const fs::path& git_dir) {
  const std::optional<fs::path> back = read_git_pointer(git_dir / "gitdir", "");
  return back && same_file(*back, root / ".git");
}

// True when `git_dir`, which the `.git` file of `root` names, belongs to `root`: it names `root`
// back (a linked worktree's folder in its `gitdir` file, a submodule's in its `core.worktree`), or
// it lies inside `root` itself (`git init --separate-git-dir` into the tree), where it is as much
// the tree's own as a `.git` folder would be. A `.git` file an archive ships may name any
// repository's git folder elsewhere; that folder does not name this one.
bool names_back(const fs::path& root, const fs::path& git_dir) {
  std::error_code ec;
  const fs::path inner = fs::weakly_canonical(git_dir, ec);
  const fs::path tree = ec ? fs::path() : fs::weakly_canonical(root, ec);
  if (!ec && !tree.empty() && inner != tree && is_within(tree, inner)) return true;
  if (gitdir_file_names(root, git_dir)) return true;
  const std::optional<fs::path> worktree = configured_worktree(git_dir);
  return worktree && same_file(*worktree, root);
}

// True when `git_dir` is another working tree's: that tree's `.git` folder, a linked worktree's
// folder whose `gitdir` file names another tree, or one whose `core.worktree` names another. A
// `.git` an archive ships may name any repository's folder; git's own layouts (a folder
// `--separate-git-dir` made, a `.git` link to a folder of its own) name no tree but this one.
bool names_another_tree(const fs::path& root, const fs::path& git_dir) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(git_dir, ec);
  if (ec) return true;
  if (real.filename() == ".git" && !same_file(real.parent_path(), root)) return true;
  if (fs::symlink_status(git_dir / "gitdir", ec).type() != fs::file_type::not_found &&
      !gitdir_file_names(root, git_dir)) {
    return true;
  }
  const std::optional<fs::path> worktree = configured_worktree(git_dir);
  return worktree && !same_file(*worktree, root);
}

// True when `git_dir`, git's answer, is the folder the `.git` of the working tree at `root` leads
// to. A working tree with no `.git` at all is one GIT_DIR set up, the user's choice.
bool is_tree_git_dir(const fs::path& root, const fs::path& git_dir) {
  if (!has_dot_git(root)) {
    const char* env = std::getenv("GIT_DIR");
    return env && *env;
  }
  const std::optional<fs::path> own = read_git_dir(root);
  return own && same_file(*own, git_dir);
}

}  // namespace

std::optional<fs::path> find_repo_root_from(const fs::path& start) {
  try {
    auto result = run_git(start, {"rev-parse", "--show-toplevel"});
    if (!result.ok()) return std::nullopt;
    std::string top = result.out;
    while (!top.empty() && (top.back() == '\n' || top.back() == '\r')) top.pop_back();
    if (top.empty()) return std::nullopt;
    return fs::path(top);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> find_git_dir(const fs::path& root) {
  try {
    const RunResult result = run_git(root, {"rev-parse", "--absolute-git-dir"});
    if (!result.ok()) return std::nullopt;
    std::string dir = result.out;
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
    const fs::path git_dir(dir);
    if (!git_dir.is_absolute() || !is_tree_git_dir(root, git_dir)) return std::nullopt;
    return git_dir;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> read_git_pointer(const fs::path& file, std::string_view prefix) {
  const auto bytes = read_file(file, RECORD_READ_LIMIT);
  if (!bytes || !std::string_view(*bytes).starts_with(prefix)) return std::nullopt;
  std::string_view text(*bytes);
  text.remove_prefix(prefix.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty() || text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return std::nullopt;
  const fs::path path{std::string(text)};
  return path.is_absolute() ? path : file.parent_path() / path;
}

bool has_dot_git(const fs::path& root) {
  std::error_code ec;
  return fs::symlink_status(root / ".git", ec).type() != fs::file_type::not_found;
}

std::optional<fs::path> read_git_dir(const fs::path& root) {
  const fs::path dot_git = root / ".git";
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(dot_git, ec);
  if (fs::is_directory(status)) return dot_git;
  std::optional<fs::path> named;
  if (fs::is_symlink(status) && fs::is_directory(dot_git, ec)) {
    // git follows the link and names the folder it leads to.
    named = fs::canonical(dot_git, ec);
    if (ec) return std::nullopt;
  } else if (fs::is_regular_file(dot_git, ec)) {
    named = read_git_pointer(dot_git, "gitdir: ");
  }
  if (!named || !fs::is_directory(*named, ec) || names_another_tree(root, *named)) return std::nullopt;
  return named;
}

std::optional<fs::path> read_own_git_dir(const fs::path& root) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(root / ".git", ec);
  if (!fs::is_directory(status) && !fs::is_regular_file(status)) return std::nullopt;
  std::optional<fs::path> dir = read_git_dir(root);
  if (dir && fs::is_regular_file(status) && !names_back(root, *dir)) return std::nullopt;
  return dir;
}

std::optional<fs::path> own_common_dir(const fs::path& root) {
  const std::optional<fs::path> git_dir = read_git_dir(root);
  if (!git_dir) return std::nullopt;
  const fs::path file = *git_dir / "commondir";
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return git_dir;
  const std::optional<fs::path> common = read_git_pointer(file, "");
  if (!common) return std::nullopt;
  const fs::path private_dir = fs::canonical(*git_dir, ec);
  if (ec || private_dir.parent_path().filename() != "worktrees" ||
      !same_file(private_dir.parent_path().parent_path(), *common)) {
    return std::nullopt;
  }
  if (!gitdir_file_names(root, *git_dir)) return std::nullopt;
  return common;
}

std::vector<fs::path> git_folders(const fs::path& root) {
  std::vector<fs::path> folders{root / ".git"};
  // Whatever a `.git` file names is kept out of reach, whether or not it is a folder yet.
  if (const std::optional<fs::path> dir = read_git_pointer(root / ".git", "gitdir: ")) folders.push_back(*dir);
  if (const std::optional<fs::path> dir = read_git_dir(root)) {
    folders.push_back(*dir);
    if (const std::optional<fs::path> common = read_git_pointer(*dir / "commondir", "")) folders.push_back(*common);
  }
  for (const char* name : {"GIT_DIR", "GIT_COMMON_DIR"}) {
    const std::optional<std::string> value = get_env_nonempty(name);
    if (!value) continue;
    std::error_code ec;
    const fs::path named = fs::absolute(*value, ec);
    if (!ec) folders.push_back(named);
  }
  return folders;
}

std::optional<fs::path> find_repo_root() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return find_repo_root_from(cwd);
}

std::optional<fs::path> find_repo_root_fast_from(const fs::path& start) {
  try {
    struct stat st {};
    for (fs::path dir = start;; dir = dir.parent_path()) {
      const fs::path marker = dir / ".git";
      if (::stat(marker.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) return dir;
        if (S_ISDIR(st.st_mode) && ::stat((marker / "HEAD").c_str(), &st) == 0) return dir;
      }
      if (dir == dir.parent_path()) return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> find_repo_root_fast() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec || cwd.empty()) return std::nullopt;
  return find_repo_root_fast_from(cwd);
}

}  // namespace tolvek::core
