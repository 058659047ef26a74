#pragma once
// Ignore patterns in the flavour of git's own `.gitignore` files: blank lines and "#" comments
// skipped, "!" negation, "\" escapes, unescaped trailing spaces dropped, a trailing "/" for folders
// only, a pattern with an inner or leading "/" anchored at the root (else matched against the last
// component at any depth), and git's wildmatch ("*" and "?" never cross "/", "[...]" classes with
// "!"/"^" and [:alpha:]-style names, "**/", "/**/" and "/**" across folders).
//
// One rule differs from git on purpose: the last pattern that matches decides, also for a path
// inside a matched folder. git never re-includes a file whose folder is excluded ("dist/" then
// "!dist/keep.js" leaves dist/keep.js ignored in git, not here).
//
// This is not the glob matcher of the constraint checks: the two languages differ.
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::core {

// git's wildmatch with path-name semantics (case-sensitive).
[[nodiscard]] bool wildmatch(std::string_view pattern, std::string_view text);

class GitignoreMatcher {
 public:
  GitignoreMatcher() = default;
  // The lines of one ignore file at the root, without their line ends.
  explicit GitignoreMatcher(const std::vector<std::string>& lines);

  // True when the last pattern that matches `path` or one of its folders is not negated. `path`
  // is relative to the root with "/" separators; `is_dir` says that it names a folder (only then
  // can a pattern with a trailing "/" match the path itself).
  bool matches(std::string_view path, bool is_dir = false) const;
  bool empty() const { return patterns_.empty(); }
  // True when some pattern is negated: a file inside an ignored folder may then come back.
  bool has_negations() const;

 private:
  struct Pattern {
    std::string glob;
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;
  };
  [[nodiscard]] static bool pattern_matches(const Pattern& pattern, std::string_view path, bool is_dir);
  std::vector<Pattern> patterns_;
};

}  // namespace tolvek::core
