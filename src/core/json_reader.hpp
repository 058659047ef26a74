#pragma once
// The reader of agents' session logs: a cursor over one JSON text that finds the members a walk
// needs without building what it passes over, and reads strings where they lie.
//
// It works in one of two modes:
// - Check accepts exactly what parse_json accepts. Bytes that are not UTF-8 are accepted inside
//   strings (the readers treat them as U+FFFD, as parse_json does after replacement) and refused
//   elsewhere. Nesting deeper than 1000 levels is refused, as parse_json refuses it.
// - Skim only finds where each value ends (strings at the speed of searching for quote marks) and
//   checks nothing inside them. On valid JSON it reads exactly what Check reads; on broken JSON it
//   may give any answer, so a walk acts on a record only after checking it, and passes over a
//   record on the skim's word only when it would ignore that record whether or not it parses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::core {

class JsonReader {
 public:
  enum class Mode { Check, Skim };

  explicit JsonReader(std::string_view text, Mode mode = Mode::Check) : text_(text), skim_(mode == Mode::Skim) {}

  // After any false return the text is not valid JSON (or not of the shape asked for) and the
  // cursor is unusable.
  bool failed() const { return failed_; }
  std::size_t position() const { return pos_; }
  // Whether the string read last certainly holds no escape (most keys and short values do), so its
  // raw text is compared as it is; false says nothing.
  bool last_string_plain() const { return plain_; }

  // The first character of the next token ('\0' at the end), after whitespace.
  [[gnu::always_inline]] char peek() {
    // Logs are written compact: mostly the next byte is the token.
    if (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '\t' && text_[pos_] != '\n' &&
        text_[pos_] != '\r') {
      return text_[pos_];
    }
    return peek_after_space();
  }
  // True when only whitespace is left.
  [[nodiscard]] bool at_end();

  // Object and array walks:
  //   if (!r.enter_object()) ...; for (bool first = true; r.next_member(first, key); first = false) {...}
  // next_member reads the separator and the key with its colon; false at the closing brace (or on
  // a syntax error: check failed()). The caller must consume the member's value every time.
  [[nodiscard]] bool enter_object();
  [[nodiscard]] bool next_member(bool first, std::string_view& raw_key);
  [[nodiscard]] bool enter_array();
  [[nodiscard]] bool next_element(bool first);

  // A string at the cursor. `raw` is the text between the quotes with escapes left as they are.
  [[nodiscard]] bool string(std::string_view& raw);
  // Any value, passed over; `span` (when given) receives its text.
  [[nodiscard]] bool skip_value(std::string_view* span = nullptr);

  // Whether the whole text is one valid JSON value (Check mode, whatever this reader's mode).
  static bool valid(std::string_view text);

  // ---- Raw string text (between the quotes, escapes as written), read in place.
  // Whether the raw text holds an escape (a backslash). Keys and names are short: eight bytes at a
  // time, in place.
  [[nodiscard]] static bool raw_has_escape(std::string_view raw) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kBackslashes = kOnes * static_cast<unsigned char>('\\');
    std::size_t at = 0;
    for (; at + 8 <= raw.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, raw.data() + at, 8);
      word ^= kBackslashes;  // a backslash becomes a zero byte
      if (((word - kOnes) & ~word & (kOnes << 7)) != 0) return true;
    }
    for (; at < raw.size(); ++at) {
      if (raw[at] == '\\') return true;
    }
    return false;
  }
  // True when the raw string text denotes `text` (escaped spellings included).
  // Walks compare short type names many times a line, so the usual case is inline.
  [[nodiscard]] static bool raw_equals(std::string_view raw, std::string_view text) {
    // An escape is longer than what it spells, so only a longer raw text can spell `text` with one.
    if (raw.size() == text.size()) {
      // Byte by byte: the names are short, and most differ in their first bytes.
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != text[i]) return false;
      }
      return !raw_has_escape(raw);
    }
    return raw.size() > text.size() && raw_spells(raw, text);
  }
  // The place in `names` of the first name the raw string text denotes, or -1: one reading of a
  // type against the names a walk tells apart.
  [[nodiscard]] static int raw_one_of(std::string_view raw, std::initializer_list<std::string_view> names) {
    // Compared in place: a raw text the same as a name without a backslash denotes it (and no name
    // before it). Only a raw text with an escape is decoded, and compared after.
    int index = 0;
    for (std::string_view name : names) {
      if (name == raw) return raw_has_escape(name) ? decoded_one_of(raw, names) : index;
      ++index;
    }
    return raw_has_escape(raw) ? decoded_one_of(raw, names) : -1;
  }
  // The string's value from its raw text: escapes decoded, bytes that are not UTF-8 as U+FFFD,
  // exactly as parse_json reads the string. Raw text a check did not accept (a skimmed line)
  // gives some text, never an exception: an escape that is not one is kept as written.
  [[nodiscard]] static std::string decode(std::string_view raw);
  // The same into `out` (replacing what it held), so a walk reuses one buffer.
  static void decode_to(std::string_view raw, std::string& out);
  // The character at `at` for comparison with ASCII text: an escape is decoded to its code unit,
  // any other byte is given as it is (so a byte of a multi-byte character never equals ASCII).
  // Moves `at` past it. `at` must be below raw.size().
  static char32_t raw_char(std::string_view raw, std::size_t& at);
  // The offset just past the first place where the decoded string holds `ascii`, or npos.
  static std::size_t raw_find(std::string_view raw, std::string_view ascii);
  // A checked value's text as a Value (bytes that are not UTF-8 read as U+FFFD), as parse_json
  // builds it.
  static Value build(std::string_view span);

 private:
  // raw_one_of for a raw text with an escape.
  [[nodiscard]] static int decoded_one_of(std::string_view raw, std::initializer_list<std::string_view> names);
  // raw_equals for a raw text longer than `text`: whether its escapes spell it.
  [[nodiscard]] static bool raw_spells(std::string_view raw, std::string_view text);
  [[nodiscard]] bool fail() {
    failed_ = true;
    return false;
  }
  void skip_ws();
  char peek_after_space();
  [[nodiscard]] bool next_item(bool first, char close);
  [[nodiscard]] bool skip_string();
  [[nodiscard]] bool skim_string();
  [[nodiscard]] bool skip_scalar();
  [[nodiscard]] bool skip_container();
  [[nodiscard]] bool skim_container();
  [[nodiscard]] bool member_key();
  template <bool Check>
  [[nodiscard]] bool scan_blocks(std::size_t at, bool escaped_first);
  [[nodiscard]] bool escape();
  [[nodiscard]] bool escape_valid(std::size_t at, std::size_t& paired_low) const;

  static constexpr std::size_t kMaxDepth = 1000;

  std::string_view text_;
  bool skim_ = false;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;  // containers entered by the caller
  bool failed_ = false;
  bool plain_ = false;  // see last_string_plain()
  std::string stack_;   // containers open inside skip_container
};

// The steps of a walk, inline: a walk takes several per member.
inline bool JsonReader::enter_object() {
  if (failed_ || peek() != '{' || depth_ >= kMaxDepth) return fail();
  ++pos_;
  ++depth_;
  return true;
}

inline bool JsonReader::enter_array() {
  if (failed_ || peek() != '[' || depth_ >= kMaxDepth) return fail();
  ++pos_;
  ++depth_;
  return true;
}

// Before a member or an element: false at the closing bracket (moved past it) or on a syntax
// error, else true past the separator.
inline bool JsonReader::next_item(bool first, char close) {
  if (failed_) return false;
  const char c = peek();
  if (c == close) {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') return fail();
    ++pos_;
  }
  return true;
}

inline bool JsonReader::next_member(bool first, std::string_view& raw_key) {
  if (!next_item(first, '}')) return false;
  if (!string(raw_key)) return false;
  if (peek() != ':') return fail();
  ++pos_;
  return true;
}

inline bool JsonReader::next_element(bool first) { return next_item(first, ']'); }

inline bool JsonReader::string(std::string_view& raw) {
  if (failed_ || peek() != '"') return fail();
  const std::size_t start = pos_ + 1;
  if (!(skim_ ? skim_string() : skip_string())) return false;
  raw = std::string_view(text_.data() + start, pos_ - 1 - start);  // in bounds: no check, no throw
  return true;
}

inline bool JsonReader::skip_value(std::string_view* span) {
  if (failed_) return false;
  const char c = peek();
  const std::size_t start = pos_;
  bool ok;
  if (c == '{' || c == '[') {
    ok = skim_ ? skim_container() : skip_container();
  } else if (c == '"') {
    ok = skim_ ? skim_string() : skip_string();
  } else {
    ok = skip_scalar();
  }
  if (!ok) return fail();
  if (span) *span = std::string_view(text_.data() + start, pos_ - start);
  return true;
}

}  // namespace tolvek::core
