#pragma once
// Reading what `git diff` prints: the unified patch and the NUL-separated (`-z`) name lists.
// Callers ask for a patch with PATCH_OPTIONS and for lists with `-z`, so that a user's
// configuration (colour, an external diff tool, other path prefixes, quoted names) cannot change
// what is read.
#include <array>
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

}  // namespace tolvek::core::diff
