#pragma once
// Which files the local docs paths of a repository's configuration (local_rules_path,
// local_docs_path) may print. The configuration may come from a cloned repository, and what
// `rules show` prints can land in an agent's transcript, so the path is checked where it leads,
// after every link on the way:
//   - inside the repository: allowed, except inside its .git folder (remote URLs and credentials);
//   - else inside the user's home, for an absolute configured path only (what the wizard stores
//     from the user's typing; a repository's own docs are relative): allowed, except under a
//     hidden entry of the home (.ssh, .aws, .gnupg, .config, .tolvek, .netrc …), where keys and
//     tokens live;
//   - anything else is refused, and so is anything under /proc, /sys or /dev.
// Each file, also one reached through a link in a docs folder, passes the same check and is
// printed only when it is a regular text file (valid UTF-8, no NUL) within the document limit.
#include <filesystem>
#include <optional>
#include <string>

namespace tolvek::config::local_docs {

namespace fs = std::filesystem;

// Where docs may be read from, fixed by the configured path.
struct DocsRoots {
  std::optional<fs::path> repo_root;
  fs::path home;
  bool home_allowed = false;  // only for an absolute configured path
};

struct DocsTarget {
  bool exists = false;
  fs::path path;        // where the configured path leads, links followed
  DocsRoots roots;      // what the files found there are checked against
  std::string refused;  // why it may not be printed; empty when it may
};

// Resolves `configured` (relative to `repo_root` when relative and a root is known) and checks it.
[[nodiscard]] DocsTarget resolve(const fs::path& configured, const std::optional<fs::path>& repo_root,
                                 const fs::path& home);

// Why the file or folder at `target` (a path whose links are already followed) may not be printed;
// empty when it may.
std::string why_refused(const fs::path& target, const DocsRoots& roots);

// The text of one docs file, or why it is not printed.
struct DocsText {
  std::optional<std::string> text;
  std::string problem;
};
[[nodiscard]] DocsText read_text(const fs::path& file, const DocsRoots& roots);

}  // namespace tolvek::config::local_docs
