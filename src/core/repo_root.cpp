#include "core/repo_root.hpp"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "core/env.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tolvek::core {

namespace fs = std::filesystem;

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
    if (!git_dir.is_absolute()) return std::nullopt;
    return git_dir;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> read_git_pointer(const fs::path& file, std::string_view prefix) {
  const auto bytes = read_file(file, RECORD_READ_LIMIT);
  if (!bytes) return std::nullopt;
  std::string text = strip(*bytes);
  if (!text.starts_with(prefix)) return std::nullopt;
  text = strip(text.substr(prefix.size()));
  if (text.empty() || text.find('\n') != std::string::npos) return std::nullopt;
  const fs::path path(text);
  return path.is_absolute() ? path : file.parent_path() / path;
}

std::optional<fs::path> read_git_dir(const fs::path& root) {
  const fs::path dot_git = root / ".git";
  std::error_code ec;
  if (fs::is_directory(dot_git, ec)) return dot_git;
  if (fs::is_regular_file(dot_git, ec)) return read_git_pointer(dot_git, "gitdir:");
  return std::nullopt;
}

std::vector<fs::path> git_folders(const fs::path& root) {
  std::vector<fs::path> folders{root / ".git"};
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
