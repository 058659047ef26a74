#pragma once
// The one regular-expression wrapper (PCRE2, UTF + Unicode properties). Hitting the match or
// depth limit counts as no match; nothing here throws after compilation.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::core {

struct RegexError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RegexFlags {
  bool ignore_case = false;
  bool multiline = false;  // ^ and $ at line breaks
  bool dotall = false;
  bool extended = false;
  // Machine-code compilation: costs about ten times the plain compile, so a pattern matched once
  // (a hook process trying each cached rule on one command) is cheaper without it.
  bool jit = true;
};

struct RegexMatch {
  std::size_t start = 0;  // byte offsets into the subject
  std::size_t end = 0;
  std::vector<std::optional<std::string>> groups;  // groups[0] is the whole match
  std::string str(std::size_t i = 0) const { return i < groups.size() && groups[i] ? *groups[i] : std::string(); }
};

class Regex {
 public:
  // Throws RegexError with PCRE2's message on a bad pattern.
  explicit Regex(std::string_view pattern, RegexFlags flags = {});
  static std::optional<Regex> try_compile(std::string_view pattern, RegexFlags flags = {}) noexcept;

  bool search(std::string_view subject) const;      // anywhere (Python re.search)
  bool match(std::string_view subject) const;       // anchored at the start (Python re.match)
  bool full_match(std::string_view subject) const;  // whole subject (Python re.fullmatch)
  std::optional<RegexMatch> search_match(std::string_view subject, std::size_t from = 0) const;
  std::optional<RegexMatch> match_at_start(std::string_view subject) const;
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Every match replaced by `replacement` taken literally (no group references).
  std::string replace_literal(std::string_view subject, std::string_view replacement) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
  std::string pattern_;
};

}  // namespace tolvek::core
