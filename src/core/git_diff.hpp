#pragma once
// Reading what `git diff` prints: the unified patch and the NUL-separated (`-z`) name lists.
// Callers ask for a patch with PATCH_OPTIONS and for lists with `-z`, so that a user's
// configuration (colour, an external diff tool, other path prefixes, quoted names) cannot change
// what is read.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::core::diff {

// Options for a patch that this reader understands whatever the user's diff configuration.
inline constexpr std::array<std::string_view, 4> PATCH_OPTIONS = {"--no-color", "--no-ext-diff", "--src-prefix=a/",
                                                                  "--dst-prefix=b/"};

// A path as git writes it in a patch header: C-quoted when it holds unusual bytes (octal
// escapes, \n, \t, \" …), possibly followed by a tab. The quoting is undone; bytes are kept.
std::string unquote_path(std::string_view raw);

// The file named on a "+++ " line (without the "+++ "): the path after its "b/" prefix, as valid
// UTF-8; empty for "/dev/null" (a deletion).
std::string new_file_path(std::string_view header);

struct AddedLine {
  std::string file;  // the new path, as new_file_path gives it
  long line = 0;     // its line number in the new file
  std::string text;  // without the leading "+"
};

// Every added line of a unified patch, in order. CR before a line end is dropped.
std::vector<AddedLine> added_lines(std::string_view patch);

// The items of a NUL-separated list (`-z`), empty items dropped, each kept as raw bytes.
std::vector<std::string> nul_items(std::string_view output);

// One entry of `git diff --name-status -z`: the status code (such as "M", "A", "R087", "C100")
// and its one path, or for a rename or copy its source and destination.
struct NameStatus {
  std::string code;
  std::vector<std::string> paths;
};

// The entries of `git diff --name-status -z` output. A code is followed by two paths when it
// begins with "R" or "C", else by one. Trailing items that do not make a whole entry are dropped.
std::vector<NameStatus> name_status_entries(std::string_view output);

// The SHA-256 (lower-case hex) of the raw bytes a plain `git diff` prints, or why git gave none
// (it failed, timed out or could not be started). Never a hash of partial output.
struct DiffHash {
  std::optional<std::string> hash;
  std::string error;  // set when `hash` is absent
};

// Of `git diff --staged` in `repo_root`, run with no further options: the recipe agents follow
// and the pre-commit script run it so, and the user's colour or diff settings shape all alike.
DiffHash staged_diff_hash(const std::filesystem::path& repo_root);

// Of a made commit's own changes, computed so that it equals staged_diff_hash taken just before
// the commit: `git diff <first parent> <commit>`, against the empty tree for a root commit (what
// `--staged` compares with on an unborn branch). `commit` is a full object name.
DiffHash commit_diff_hash(const std::filesystem::path& repo_root, const std::string& commit);

}  // namespace tolvek::core::diff
