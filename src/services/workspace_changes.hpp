#pragma once
// Which files of a working tree carry uncommitted or staged changes, with their status letters,
// and the text of those changes, as git reports them. Reads nothing but git's output, keeps no
// state and prints nothing.
//
// Paths are relative to the repository root, "/"-separated, and real: git's lists are read
// NUL-separated, so names with spaces, quotes, backslashes, line breaks or non-ASCII characters
// arrive as they are (bytes that are not UTF-8 become U+FFFD). Status letters: "A" (added, and
// every untracked file), "D" (deleted), "M" (modified, and every rename, copy, type change or
// other code). A rename is reported under its new name only.
//
// A reader never takes a failed or timed-out git run for an empty answer: its result then holds
// an empty value and says what went wrong. A repository without any commit is no failure: the
// readers that compare with HEAD report the untracked files alone and no diff.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tolvek::services::workspace_changes {

namespace fs = std::filesystem;
using core::Value;

// What a reader learnt from git: with `error` empty, `value` is git's whole answer; otherwise
// `value` is empty and `error` says why (git's own message, a time-out, or that git could not run).
template <class T>
struct GitRead {
  T value{};
  std::string error;
  bool ok() const { return error.empty(); }
};

using FileList = std::vector<std::string>;
using DiffText = std::optional<std::string>;  // nullopt: no change

// Uncommitted (staged and unstaged, against HEAD) and untracked files, each once, sorted by code
// point. Files that git's ignore rules exclude are not listed.
GitRead<FileList> get_uncommitted_files(const fs::path& repo_root);
// Path to status letter, in git's order, then the untracked files as "A" (replacing a letter the
// path already had, in its place).
GitRead<Value> get_uncommitted_files_with_status(const fs::path& repo_root);
// The index against HEAD; untracked files are not staged and never listed.
GitRead<Value> get_staged_files_with_status(const fs::path& repo_root);
// The unified diff of the working tree (or of the index) against HEAD: trimmed, CR LF read as LF,
// never ending in a newline; nullopt when there is no change.
GitRead<DiffText> get_uncommitted_diff(const fs::path& repo_root);
GitRead<DiffText> get_staged_diff(const fs::path& repo_root);

// `filepath` in the readers' form, lexically (nothing on disk is consulted): an absolute path
// under `repo_root` becomes relative to it; then repeated separators, "." components and each
// ".." with the name before it go (leading ".." of a relative path stay; "" becomes "."). An
// absolute path outside the root stays absolute. The relative step comes first, so
// "/repo/../repo/a" under "/repo" gives "../repo/a".
std::string normalize_filepath(std::string_view filepath, const fs::path& repo_root);

}  // namespace tolvek::services::workspace_changes
