#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.hpp"

#include <pcre2.h>

#include <algorithm>

namespace tolvek::core {

namespace {

// Patterns come from cached documents, so a hostile one must end as "no match", not a hang.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
// Backtracking frames hold every capture, so a pattern of thousands of groups would otherwise take
// hundreds of megabytes before the depth limit stops it.
constexpr uint32_t kHeapLimitKiB = 20 * 1024;

// "(*" followed by an upper-case name at the very start: a start-up option such as (*NO_START_OPT)
// or (*LIMIT_MATCH=n), or a backtracking verb, which a rule's pattern has no use for either.
bool opens_with_start_item(std::string_view pattern) {
  return pattern.size() > 2 && pattern.substr(0, 2) == "(*" &&
         ((pattern[2] >= 'A' && pattern[2] <= 'Z') || pattern[2] == '_');
}

bool holds_byte(std::string_view subject, int unit) {
  if (subject.find(static_cast<char>(unit)) != std::string_view::npos) return true;
  if (unit >= 'a' && unit <= 'z') return subject.find(static_cast<char>(unit - 'a' + 'A')) != std::string_view::npos;
  if (unit >= 'A' && unit <= 'Z') return subject.find(static_cast<char>(unit - 'A' + 'a')) != std::string_view::npos;
  return false;
}

std::string error_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "unknown error";
  return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

// Compiled code and the match settings; immutable after construction, so shared across threads.
struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  bool jit = false;
  // Anchored by the pattern itself (every branch opens with ^ or \A): a match from the start needs
  // no anchoring option, which would keep the match from the machine code.
  bool anchored = false;

  Code() = default;
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  ~Code() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

Regex::Regex(std::string_view pattern, RegexFlags flags) : pattern_(pattern) {
  if (opens_with_start_item(pattern)) {
    throw core::ParseError("start-up options and verbs are not accepted in a pattern");
  }
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags.ignore_case) options |= PCRE2_CASELESS;
  if (flags.multiline) options |= PCRE2_MULTILINE;
  if (flags.dotall) options |= PCRE2_DOTALL;
  if (flags.extended) options |= PCRE2_EXTENDED;

  pcre2_compile_context* compile_context = pcre2_compile_context_create(nullptr);
  if (compile_context) pcre2_set_newline(compile_context, PCRE2_NEWLINE_LF);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  auto code = std::make_shared<Code>();
  code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error_code,
                             &error_offset, compile_context);
  pcre2_compile_context_free(compile_context);
  if (!code->code)
    throw core::ParseError("bad regular expression at offset " + std::to_string(error_offset) + ": " +
                           error_message(error_code));
  code->context = pcre2_match_context_create(nullptr);
  if (!code->context) throw core::ParseError("out of memory compiling regular expression");
  pcre2_set_match_limit(code->context, kMatchLimit);
  pcre2_set_depth_limit(code->context, kDepthLimit);
  pcre2_set_heap_limit(code->context, kHeapLimitKiB);
  code->jit = flags.jit && pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE) == 0;
  uint32_t all_options = 0;
  code->anchored =
      pcre2_pattern_info(code->code, PCRE2_INFO_ALLOPTIONS, &all_options) == 0 && (all_options & PCRE2_ANCHORED) != 0;
  code_ = std::move(code);
}

std::optional<Regex> Regex::try_compile(std::string_view pattern, RegexFlags flags) noexcept {
  try {
    return Regex(pattern, flags);
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// One match attempt; nullopt on no match and on every error (limits included). Without `groups`
// only where the match lies is given, for the callers that only ask whether there is one.
std::optional<RegexMatch> run(pcre2_code* code, const pcre2_match_context* context, bool jit, std::string_view subject,
                              std::size_t from, uint32_t options, bool groups = true) {
  if (from > subject.size()) return std::nullopt;
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> own;
  pcre2_match_data* data;
  if (groups) {
    own.reset(pcre2_match_data_create_from_pattern(code, nullptr));
    data = own.get();
  } else {
    // One pair is all a yes-or-no answer reads; kept per thread, as it holds the interpreter's
    // frames between matches.
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> shared(pcre2_match_data_create(1, nullptr));
    data = shared.get();
  }
  if (!data) return std::nullopt;
  auto subject_ptr = reinterpret_cast<PCRE2_SPTR>(subject.data());
  int rc =
      pcre2_match(code, subject_ptr, subject.size(), from, options, data, const_cast<pcre2_match_context*>(context));
  // The JIT's fixed stack is small; the interpreter with its depth limit may still succeed.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT && jit)
    rc = pcre2_match(code, subject_ptr, subject.size(), from, options | PCRE2_NO_JIT, data,
                     const_cast<pcre2_match_context*>(context));
  // 0: a match whose groups the one pair had no room for.
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const uint32_t pairs = pcre2_get_ovector_count(data);
  RegexMatch match;
  match.start = ovector[0];
  match.end = ovector[1];
  // A \K in a lookahead can report an end before the start; treat it as empty at the start.
  if (match.end < match.start) match.end = match.start;
  if (!groups) return match;
  match.groups.reserve(pairs);
  for (uint32_t g = 0; g < pairs; ++g) {
    const PCRE2_SIZE s = ovector[2 * g], e = ovector[2 * g + 1];
    if (s == PCRE2_UNSET || e == PCRE2_UNSET || e < s)
      match.groups.emplace_back(std::nullopt);
    else
      match.groups.emplace_back(std::string(subject.substr(s, e - s)));
  }
  return match;
}

}  // namespace

std::optional<RegexMatch> Regex::search_match(std::string_view subject, std::size_t from) const {
  return run(code_->code, code_->context, code_->jit, subject, from, 0);
}

std::optional<RegexMatch> Regex::match_at_start(std::string_view subject) const {
  return run(code_->code, code_->context, code_->jit, subject, 0, code_->anchored ? 0 : PCRE2_ANCHORED);
}

std::string Regex::required_literal(std::string_view p, std::size_t min_run) {
  // Gives up on anything that changes what the characters mean further on.
  for (std::string_view unsupported : {"\\Q", "[:", "(*"}) {
    if (p.find(unsupported) != std::string_view::npos) return {};
  }
  std::string best, run;
  auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  // Skips a character class starting at p[i] == '['; returns the index after its ']'.
  auto skip_class = [&](std::size_t i) {
    ++i;
    if (i < p.size() && p[i] == '^') ++i;
    if (i < p.size() && p[i] == ']') ++i;
    while (i < p.size() && p[i] != ']') i += p[i] == '\\' ? 2 : 1;
    return i + 1;
  };
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '|') return {};  // an alternative at the top: nothing is required of every match
    if (c == '(') {
      if (p.substr(i, 2) == "(?") {
        const std::string_view kind = p.substr(i + 2, 2);
        const bool group_only =
            !kind.empty() && (kind[0] == ':' || kind[0] == '=' || kind[0] == '!' || kind == "<=" || kind == "<!");
        if (!group_only) return {};  // inline options, named groups, comments, conditions
      }
      end_run();
      int depth = 0;
      while (i < p.size()) {
        if (p[i] == '\\') {
          i += 2;
          continue;
        }
        if (p[i] == '[') {
          i = skip_class(i);
          continue;
        }
        if (p[i] == '(') ++depth;
        if (p[i] == ')' && --depth == 0) break;
        ++i;
      }
      ++i;
      continue;
    }
    if (c == '[') {
      end_run();
      i = skip_class(i);
      continue;
    }
    if (c == '?' || c == '*' || c == '{') {
      // The character before may be absent: it leaves the run.
      if (!run.empty()) run.pop_back();
      end_run();
      if (c == '{') {
        while (i < p.size() && p[i] != '}') ++i;
      }
      ++i;
      continue;
    }
    if (c == '+') {
      end_run();
      ++i;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= p.size()) return {};
      const char e = p[i + 1];
      const bool alnum = (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9');
      if (alnum && std::string_view("bBsSdDwWhHvVRXAzZGKtnrfea").find(e) == std::string_view::npos) return {};
      end_run();  // a class or an assertion, or an escaped character not worth keeping
      i += 2;
      continue;
    }
    if (c == '.' || c == '^' || c == '$' || c == ')' || c == ']' || c == '}' || static_cast<unsigned char>(c) >= 0x80) {
      end_run();
      ++i;
      continue;
    }
    run += c;
    ++i;
  }
  end_run();
  return best.size() >= min_run ? best : std::string();
}

RegexNeeds Regex::needs() const {
  RegexNeeds needs;
  uint32_t all_options = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_ALLOPTIONS, &all_options);
  if (!(all_options & (PCRE2_CASELESS | PCRE2_EXTENDED | PCRE2_LITERAL))) needs.literal = required_literal(pattern_);
  uint32_t value = 0;
  if (pcre2_pattern_info(code_->code, PCRE2_INFO_MINLENGTH, &value) == 0) needs.min_length = value;
  uint32_t type = 0;
  if (pcre2_pattern_info(code_->code, PCRE2_INFO_FIRSTCODETYPE, &type) == 0 && type == 1 &&
      pcre2_pattern_info(code_->code, PCRE2_INFO_FIRSTCODEUNIT, &value) == 0 && value < 0x80) {
    needs.first_unit = static_cast<int>(value);
  }
  if (pcre2_pattern_info(code_->code, PCRE2_INFO_LASTCODETYPE, &type) == 0 && type == 1 &&
      pcre2_pattern_info(code_->code, PCRE2_INFO_LASTCODEUNIT, &value) == 0 && value < 0x80) {
    needs.last_unit = static_cast<int>(value);
  }
  return needs;
}

bool may_find(const RegexNeeds& needs, std::string_view subject) {
  if (subject.size() < needs.min_length) return false;
  if (!needs.literal.empty() && subject.find(needs.literal) == std::string_view::npos) return false;
  const bool ascii = std::all_of(subject.begin(), subject.end(), [](char c) { return (c & 0x80) == 0; });
  for (int unit : {needs.first_unit, needs.last_unit}) {
    if (unit < 0) continue;
    const bool letter = (unit | 0x20) >= 'a' && (unit | 0x20) <= 'z';
    if (letter && !ascii) continue;
    if (!holds_byte(subject, unit)) return false;
  }
  return true;
}

bool Regex::search(std::string_view subject) const {
  return run(code_->code, code_->context, code_->jit, subject, 0, 0, false).has_value();
}

bool Regex::match(std::string_view subject) const {
  return run(code_->code, code_->context, code_->jit, subject, 0, code_->anchored ? 0 : PCRE2_ANCHORED, false)
      .has_value();
}

bool Regex::full_match(std::string_view subject) const {
  return run(code_->code, code_->context, code_->jit, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, false)
      .has_value();
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  std::size_t from = 0;
  uint32_t options = 0;
  while (from <= subject.size()) {
    auto m = run(code_->code, code_->context, code_->jit, subject, from, options);
    if (!m || m->end < from) break;
    // Like Python's finditer: after an empty match the next one may not be empty at the same
    // place, but a non-empty match may start there.
    options = m->end == m->start ? PCRE2_NOTEMPTY_ATSTART : 0;
    from = m->end;
    matches.push_back(std::move(*m));
  }
  return matches;
}

std::string Regex::replace_literal(std::string_view subject, std::string_view replacement) const {
  std::string out;
  std::size_t copied = 0;
  for (const RegexMatch& m : find_all(subject)) {
    if (m.start < copied) continue;
    out.append(subject.substr(copied, m.start - copied));
    out.append(replacement);
    copied = m.end;
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace tolvek::core
