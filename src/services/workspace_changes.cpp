/*
 * Runs git as a child process and turns its output into file lists, path-to-letter maps and diff
 * text. The readers check a run with wc_git_failure before they touch its output, so a failed run
 * ends in an error instead of an empty answer. When a command naming HEAD fails, a second git run
 * finds out whether the repository merely has no commit. The untracked files are read last, so
 * their letters win. normalize_filepath runs no git and works on text alone.
 */
#include "services/workspace_changes.hpp"

#include <chrono>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/git_diff.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tolvek::services::workspace_changes {

namespace {

// Large repositories can take a while; a git that hangs (a lock, a network file system) must not.
constexpr std::chrono::milliseconds kWorkspaceGitTimeout{120000};

// Why a run gave no usable answer; empty when it succeeded.
std::string wc_git_failure(const core::RunResult& run) {
  if (!run.started) return "git could not be run";
  if (run.timed_out) return "git did not answer within " + std::to_string(kWorkspaceGitTimeout.count() / 1000) + " s";
  if (run.exit_code == 0) return {};
  for (const std::string& line : core::splitlines(core::to_valid_utf8(run.err))) {
    std::string text = core::strip(line);
    if (!text.empty()) return text;
  }
  // Reached when stderr is blank. The text must not be empty, because an empty error means success
  // to GitRead::ok().
  return "git exited with status " + std::to_string(run.exit_code);
}

core::RunResult wc_run_git(const fs::path& repo_root, const std::vector<std::string>& args) {
  return core::run_git(repo_root, args, kWorkspaceGitTimeout);
}

// True when the repository has no commit yet: every command that names HEAD fails there, and
// that means "nothing committed to compare with", not a failure.
bool wc_head_is_unborn(const fs::path& repo_root) {
  // With --quiet --verify, git exits with 1 when HEAD names no commit and with 128 outside a
  // repository, so testing for exactly 1 keeps the latter a failure.
  const core::RunResult run = wc_run_git(repo_root, {"rev-parse", "--quiet", "--verify", "HEAD"});
  return run.started && !run.timed_out && run.exit_code == 1;
}

bool wc_names_head(const std::vector<std::string>& ref) { return ref.size() == 1 && ref[0] == "HEAD"; }

// The NUL-separated items git prints for `args`, decoded.
GitRead<FileList> git_items(const std::vector<std::string>& args, const fs::path& cwd) {
  GitRead<FileList> read;
  const core::RunResult run = wc_run_git(cwd, args);
  read.error = wc_git_failure(run);
  if (!read.ok()) return read;
  for (const std::string& item : core::diff::nul_items(run.out)) read.value.push_back(core::to_valid_utf8(item));
  return read;
}

// ls-files lists only what lies below its working folder, relative to it, so repo_root has to be
// the top of the working tree for these paths to match those of git diff.
GitRead<FileList> untracked_files(const fs::path& repo_root) {
  return git_items({"ls-files", "--others", "--exclude-standard", "-z"}, repo_root);
}

// Path to letter in reading order; a path assigned again keeps its place. (The value type's
// object looks keys up linearly: too slow for a working tree with many thousand changes.)
class StatusEntries {
 public:
  // A file taken out of the index but kept on disk comes first as "D" from git diff HEAD, then as
  // "A" from the untracked list: it ends as one entry, "A", where the "D" stood.
  void assign(std::string path, std::string letter) {
    // The key is a copy of path, which is moved from below; entries_.size() is the position the
    // new pair will take.
    const auto [it, fresh] = index_.emplace(path, entries_.size());
    if (fresh) {
      entries_.emplace_back(std::move(path), std::move(letter));
    } else {
      entries_[it->second].second = std::move(letter);
    }
  }
  Value to_value() const {
    Value map = Value::object();
    // The keys are known to be distinct: appended without the object's own (linear) key check.
    auto& object = map.get_ref<Value::object_t&>();
    object.reserve(entries_.size());
    for (const auto& [path, letter] : entries_) object.emplace_back(path, letter);
    return map;
  }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

GitRead<Value> files_with_status(const fs::path& repo_root, const std::vector<std::string>& ref,
                                 bool include_untracked) {
  StatusEntries entries;
  std::vector<std::string> args = {"diff", "--name-status", "-z"};
  args.insert(args.end(), ref.begin(), ref.end());
  const core::RunResult run = wc_run_git(repo_root, args);
  if (std::string failure = wc_git_failure(run); !failure.empty()) {
    // Without a commit, entries stays empty and the untracked files follow. The extra git run
    // happens only after a failed one that named HEAD.
    if (!wc_names_head(ref) || !wc_head_is_unborn(repo_root)) return {Value::object(), std::move(failure)};
  } else {
    for (const core::diff::NameStatus& entry : core::diff::name_status_entries(run.out)) {
      const std::string& code = entry.code;
      // git prints a rename as R100 with the old path and then the new: back() picks the new one,
      // and the letter becomes "M".
      const bool plain = code == "M" || code == "A" || code == "D";
      entries.assign(core::to_valid_utf8(entry.paths.back()), plain ? code : "M");
    }
  }
  if (include_untracked) {
    GitRead<FileList> untracked = untracked_files(repo_root);
    if (!untracked.ok()) return {Value::object(), untracked.error};
    for (std::string& name : untracked.value) entries.assign(std::move(name), "A");
  }
  return {entries.to_value(), {}};
}

GitRead<DiffText> diff_text(const fs::path& repo_root, const std::vector<std::string>& ref) {
  GitRead<DiffText> read;
  std::vector<std::string> args = {"diff"};
  args.insert(args.end(), core::diff::PATCH_OPTIONS.begin(), core::diff::PATCH_OPTIONS.end());
  args.insert(args.end(), ref.begin(), ref.end());
  const core::RunResult run = wc_run_git(repo_root, args);
  if (std::string failure = wc_git_failure(run); !failure.empty()) {
    // Without a commit, both error and value stay empty, which reads as success with no change.
    if (!wc_names_head(ref) || !wc_head_is_unborn(repo_root)) read.error = std::move(failure);
    return read;
  }
  std::string text = core::strip(core::replace_all(core::to_valid_utf8(run.out), "\r\n", "\n"));
  if (!text.empty()) read.value = std::move(text);
  return read;
}

// Path components as a pure path takes them: empty and "." components dropped.
std::vector<std::string> wc_components(std::string_view path) {
  // The leading "/" is lost here: "/repo//src/./a" gives repo, src, a, and the caller must
  // remember that it was absolute.
  std::vector<std::string> parts;
  for (std::string& part : core::split(path, "/")) {
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace

GitRead<FileList> get_uncommitted_files(const fs::path& repo_root) {
  std::set<std::string> names;
  const core::RunResult run = wc_run_git(repo_root, {"diff", "--name-only", "-z", "HEAD"});
  if (std::string failure = wc_git_failure(run); !failure.empty()) {
    if (!wc_head_is_unborn(repo_root)) return {{}, std::move(failure)};
  } else {
    for (const std::string& item : core::diff::nul_items(run.out)) names.insert(core::to_valid_utf8(item));
  }
  GitRead<FileList> untracked = untracked_files(repo_root);
  if (!untracked.ok()) return {{}, untracked.error};
  names.insert(untracked.value.begin(), untracked.value.end());
  // std::set orders UTF-8 text bytewise, which is code-point order.
  return {FileList(names.begin(), names.end()), {}};
}

GitRead<Value> get_uncommitted_files_with_status(const fs::path& repo_root) {
  return files_with_status(repo_root, {"HEAD"}, true);
}

GitRead<Value> get_staged_files_with_status(const fs::path& repo_root) {
  return files_with_status(repo_root, {"--staged"}, false);
}

GitRead<DiffText> get_uncommitted_diff(const fs::path& repo_root) { return diff_text(repo_root, {"HEAD"}); }

GitRead<DiffText> get_staged_diff(const fs::path& repo_root) { return diff_text(repo_root, {"--staged"}); }

std::string normalize_filepath(std::string_view filepath, const fs::path& repo_root) {
  const bool absolute = filepath.starts_with('/');
  std::vector<std::string> parts = wc_components(filepath);
  const std::string root_text = repo_root.string();
  if (absolute && root_text.starts_with('/')) {
    const std::vector<std::string> root_parts = wc_components(root_text);
    // Whole components are compared, so "/repository/a.py" is not under "/repo". The size test has
    // to come first, or std::equal could read past the end of parts.
    if (root_parts.size() <= parts.size() && std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
      parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
      // The joined rest has no leading "/", so the second call takes it as relative and goes no
      // deeper. For the root itself the rest is "" and the result ".".
      return normalize_filepath(core::join(parts, "/"), fs::path());
    }
  }
  std::vector<std::string> kept;
  for (std::string& part : parts) {
    if (part != "..") {
      kept.push_back(std::move(part));
    } else if (!kept.empty() && kept.back() != "..") {
      // A ".." cancels only a real name: "../../x" keeps both, as the second finds ".." at the
      // back.
      kept.pop_back();
    } else if (!absolute) {
      // Nothing lies above the root, so an absolute path drops such a "..": "/a/../../b" gives
      // "/b".
      kept.push_back(std::move(part));
    }
  }
  std::string out = (absolute ? "/" : "") + core::join(kept, "/");
  return out.empty() ? "." : out;
}

}  // namespace tolvek::services::workspace_changes
