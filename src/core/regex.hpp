#pragma once
// The one regular-expression wrapper (PCRE2, UTF + Unicode properties). Hitting the match, depth
// or heap limit counts as no match; nothing here throws after compilation. A pattern that opens
// with a (*NAME) item is refused: that is where PCRE2 takes start-up options, among them ones that
// switch off its start-up checks or change its limits, and patterns come from cached documents.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

namespace tolvek::core {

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

// What every match of a pattern needs, as PCRE2 works it out when compiling: a subject without it
// cannot match, so a caller can skip compiling a stored pattern for that subject.
struct RegexNeeds {
  std::size_t min_length = 0;  // characters
  int first_unit = -1;         // byte every match starts with, or -1
  int last_unit = -1;          // byte every match holds, or -1
  std::string literal;         // text every match holds (case as written), or empty
  bool operator==(const RegexNeeds&) const = default;
};
// False only when `needs` proves that no match lies in `subject`. Letters of the single units are
// taken in either case, and not at all for a subject with bytes outside ASCII (Unicode case
// folding); the literal is only ever taken from a case-sensitive pattern.
[[nodiscard]] bool may_find(const RegexNeeds& needs, std::string_view subject);

class Regex {
 public:
  // Throws core::ParseError with PCRE2's message on a bad pattern.
  explicit Regex(std::string_view pattern, RegexFlags flags = {});
  [[nodiscard]] static std::optional<Regex> try_compile(std::string_view pattern, RegexFlags flags = {}) noexcept;

  [[nodiscard]] bool search(std::string_view subject) const;      // anywhere (Python re.search)
  [[nodiscard]] bool match(std::string_view subject) const;       // anchored at the start (Python re.match)
  [[nodiscard]] bool full_match(std::string_view subject) const;  // whole subject (Python re.fullmatch)
  [[nodiscard]] std::optional<RegexMatch> search_match(std::string_view subject, std::size_t from = 0) const;
  [[nodiscard]] std::optional<RegexMatch> match_at_start(std::string_view subject) const;
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Every match replaced by `replacement` taken literally (no group references).
  std::string replace_literal(std::string_view subject, std::string_view replacement) const;
  const std::string& pattern() const { return pattern_; }
  RegexNeeds needs() const;
  // The longest run of plain characters that every match must hold, read from the pattern's own
  // text: only outside groups, classes and alternatives, never from a character a quantifier may
  // drop. Empty when the pattern uses anything the reading does not follow (inline options,
  // \Q...\E, escapes with arguments, POSIX classes), or when no run is at least `min_run` long.
  static std::string required_literal(std::string_view pattern, std::size_t min_run = 3);

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
  std::string pattern_;
};

}  // namespace tolvek::core
