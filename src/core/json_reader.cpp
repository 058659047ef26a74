#include "core/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json.hpp"
#include "core/text.hpp"

namespace tolvek::core {

namespace {

constexpr std::size_t kScanMaxDepth = 1000;

bool json_reader_is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool json_reader_is_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Offset of the first '"', '\\' or control character at or after `from`, or text.size().
std::size_t json_reader_find_special(std::string_view text, std::size_t from) {
  const char* const base = text.data();
  const char* p = base + from;
  const char* const end = base + text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return static_cast<std::size_t>(p - base) + static_cast<std::size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (json_reader_is_special(static_cast<unsigned char>(*p))) break;
  }
  return static_cast<std::size_t>(p - base);
}

inline int json_reader_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at `at`, or -1.
[[gnu::always_inline]] inline long json_reader_hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int d = json_reader_hex_digit(text[at + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool json_reader_is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Inline: logs are written compact, so this is mostly one comparison before every token.
[[gnu::always_inline]] inline void JsonReader::skip_ws() {
  while (pos_ < text_.size() && json_reader_is_ws(text_[pos_])) ++pos_;
}

char JsonReader::peek_after_space() {
  skip_ws();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

bool JsonReader::at_end() {
  skip_ws();
  return !failed_ && pos_ == text_.size();
}

bool JsonReader::enter_object() {
  if (failed_ || peek() != '{' || depth_ >= kScanMaxDepth) return fail();
  ++pos_;
  ++depth_;
  return true;
}

bool JsonReader::enter_array() {
  if (failed_ || peek() != '[' || depth_ >= kScanMaxDepth) return fail();
  ++pos_;
  ++depth_;
  return true;
}

// Before a member or an element: false at the closing bracket (moved past it) or on a syntax
// error, else true past the separator.
bool JsonReader::next_item(bool first, char close) {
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

bool JsonReader::next_member(bool first, std::string_view& raw_key) {
  if (!next_item(first, '}')) return false;
  if (!string(raw_key)) return false;
  if (peek() != ':') return fail();
  ++pos_;
  return true;
}

bool JsonReader::next_element(bool first) { return next_item(first, ']'); }

bool JsonReader::string(std::string_view& raw) {
  if (failed_ || peek() != '"') return fail();
  const std::size_t start = pos_ + 1;
  if (!(skim_ ? skim_string() : skip_string())) return false;
  raw = text_.substr(start, pos_ - 1 - start);
  return true;
}

bool JsonReader::escape() {
  // At the backslash.
  if (pos_ + 1 >= text_.size()) return fail();
  const char e = text_[pos_ + 1];
  if (e == 'u') {
    const long unit = json_reader_hex4(text_, pos_ + 2);
    if (unit < 0) return fail();
    pos_ += 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail();  // a low surrogate must follow a high one
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return fail();
      const long low = json_reader_hex4(text_, pos_ + 2);
      if (low < 0xDC00 || low > 0xDFFF) return fail();
      pos_ += 6;
    }
    return true;
  }
  switch (e) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      pos_ += 2;
      return true;
    default:
      return fail();
  }
}

bool JsonReader::skip_string() {
  ++pos_;  // the opening quote
  for (;;) {
    pos_ = json_reader_find_special(text_, pos_);
    if (pos_ >= text_.size()) return fail();
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') return fail();  // a raw control character
    // The usual one-letter escapes (a line break in a command's output) without a call.
    const char e = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    if (e == 'n' || e == 't' || e == '"' || e == '\\' || e == 'r' || e == '/') {
      pos_ += 2;
      continue;
    }
    if (!escape()) return false;
  }
}

// At the opening quote: to the closing one, the first quote not escaped by an odd run of
// backslashes.
bool JsonReader::skim_string() {
  const char* const base = text_.data();
  const std::size_t start = pos_ + 1;
  std::size_t from = start;
#if defined(__SSE2__)
  // Most strings (keys, types, ids) end within 16 bytes, before any backslash; a block without a
  // quote is not searched again.
  if (text_.size() - start >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + start));
    const int quote = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    const int backslash = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    if (quote != 0 && (backslash == 0 || __builtin_ctz(quote) < __builtin_ctz(backslash))) {
      pos_ = start + static_cast<std::size_t>(__builtin_ctz(quote)) + 1;
      return true;
    }
    if (quote == 0) from = start + 16;
  }
#endif
  // Whether the quote at `quote` ends the string: an even run of backslashes before it.
  const auto closes = [&](std::size_t quote) {
    std::size_t b = quote;
    while (b > start && base[b - 1] == '\\') --b;
    return (quote - b) % 2 == 0;
  };
#if defined(__SSE2__)
  // Searched inline rather than with memchr: outputs hold many escaped quotes close together.
  const __m128i quote_byte = _mm_set1_epi8('"');
  while (text_.size() - from >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + from));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote_byte))); mask != 0;
         mask &= mask - 1) {
      const std::size_t quote = from + static_cast<std::size_t>(__builtin_ctz(mask));
      if (closes(quote)) {
        pos_ = quote + 1;
        return true;
      }
    }
    from += 16;
  }
#endif
  for (;;) {
    const void* hit = from < text_.size() ? std::memchr(base + from, '"', text_.size() - from) : nullptr;
    if (!hit) return fail();
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (closes(quote)) {
      pos_ = quote + 1;
      return true;
    }
    from = quote + 1;
  }
}

// Brackets counted, strings skimmed.
bool JsonReader::skim_container() {
  std::size_t depth = 0;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '"') {
      if (!skim_string()) return false;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return fail();
      if (--depth == 0) {
        ++pos_;
        return true;
      }
    }
    ++pos_;
  }
  return fail();
}

bool JsonReader::skip_scalar() {
  if (skim_) {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ',' || c == '}' || c == ']' || c == ':' || c == '"' || json_reader_is_ws(c)) break;
      ++pos_;
    }
    return pos_ > start || fail();
  }
  const char first = pos_ < text_.size() ? text_[pos_] : '\0';
  if (first == 't' || first == 'f' || first == 'n') {
    const std::string_view word = first == 't' ? "true" : first == 'f' ? "false" : "null";
    if (text_.substr(pos_, word.size()) != word) return fail();
    pos_ += word.size();
    return true;
  }
  std::size_t i = pos_;
  const std::size_t n = text_.size();
  if (i < n && text_[i] == '-') ++i;
  if (i >= n || !json_reader_is_digit(text_[i])) return fail();
  if (text_[i] == '0') {
    ++i;
  } else {
    while (i < n && json_reader_is_digit(text_[i])) ++i;
  }
  if (i < n && text_[i] == '.') {
    ++i;
    if (i >= n || !json_reader_is_digit(text_[i])) return fail();
    while (i < n && json_reader_is_digit(text_[i])) ++i;
  }
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= n || !json_reader_is_digit(text_[i])) return fail();
    while (i < n && json_reader_is_digit(text_[i])) ++i;
  }
  pos_ = i;
  return true;
}

bool JsonReader::member_key() {
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '"' || !skip_string()) return fail();
  skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != ':') return fail();
  ++pos_;
  return true;
}

// Iterative, so a deeply nested value costs no stack.
bool JsonReader::skip_container() {
  stack_.clear();
  bool at_value = true;
  for (;;) {
    if (!at_value && stack_.empty()) return true;
    skip_ws();
    if (pos_ >= text_.size()) return fail();
    const char c = text_[pos_];
    if (at_value) {
      if (c == '{' || c == '[') {
        if (depth_ + stack_.size() >= kScanMaxDepth) return fail();
        stack_.push_back(c);
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == (c == '{' ? '}' : ']')) {
          ++pos_;
          stack_.pop_back();
          at_value = false;
        } else if (c == '{' && !member_key()) {
          return false;
        }
        continue;
      }
      if (c == '"' ? !skip_string() : !skip_scalar()) return fail();
      at_value = false;
      continue;
    }
    if (c == ',') {
      ++pos_;
      if (stack_.back() == '{' && !member_key()) return false;
      at_value = true;
    } else if (c == (stack_.back() == '{' ? '}' : ']')) {
      ++pos_;
      stack_.pop_back();
    } else {
      return fail();
    }
  }
}

bool JsonReader::skip_value(std::string_view* span) {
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
  if (span) *span = text_.substr(start, pos_ - start);
  return true;
}

bool JsonReader::valid(std::string_view text) {
  JsonReader reader(text);
  return reader.skip_value() && reader.at_end();
}

char32_t JsonReader::raw_char(std::string_view raw, std::size_t& at) {
  const char c = raw[at];
  if (c != '\\' || at + 1 >= raw.size()) {
    ++at;
    return static_cast<unsigned char>(c);
  }
  const char e = raw[at + 1];
  if (e == 'u') {
    const long unit = json_reader_hex4(raw, at + 2);
    if (unit >= 0) {
      at += 6;
      return static_cast<char32_t>(unit);
    }
  }
  at += 2;
  switch (e) {
    case 'b':
      return U'\b';
    case 'f':
      return U'\f';
    case 'n':
      return U'\n';
    case 'r':
      return U'\r';
    case 't':
      return U'\t';
    default:
      return static_cast<unsigned char>(e);
  }
}

std::size_t JsonReader::raw_find(std::string_view raw, std::string_view ascii) {
  if (ascii.empty()) return 0;
  // Candidates are the needle's first character written as it is, and escapes (which may spell
  // it); both searches move forward only, so the whole search is linear.
  std::size_t next_plain = raw.find(ascii.front());
  std::size_t next_escape = raw.find('\\');
  std::size_t from = 0;
  while (from < raw.size()) {
    if (next_plain < from) next_plain = raw.find(ascii.front(), from);
    if (next_escape < from) next_escape = raw.find('\\', from);
    const std::size_t candidate = std::min(next_plain, next_escape);
    if (candidate == std::string_view::npos) return std::string_view::npos;
    std::size_t at = candidate;
    std::size_t matched = 0;
    while (matched < ascii.size() && at < raw.size() &&
           raw_char(raw, at) == static_cast<unsigned char>(ascii[matched])) {
      ++matched;
    }
    if (matched == ascii.size()) return at;
    from = candidate;
    raw_char(raw, from);
  }
  return std::string_view::npos;
}

bool JsonReader::raw_equals(std::string_view raw, std::string_view text) {
  // An escape is longer than what it spells, so only a longer raw text can spell `text` with one.
  // Compared byte by byte in place: walks compare short type names many times a line.
  const auto has_escape = [](std::string_view span) {
    for (const char c : span) {
      if (c == '\\') return true;
    }
    return false;
  };
  if (raw.size() < text.size()) return false;
  // An ASCII byte that starts no escape is its own first character: most names differ there.
  if (!raw.empty() && !text.empty() && raw[0] != '\\' && static_cast<unsigned char>(raw[0]) < 0x80 &&
      raw[0] != text[0]) {
    return false;
  }
  if (raw.size() == text.size()) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != text[i]) return false;
    }
    return !has_escape(raw);
  }
  return has_escape(raw) && decode(raw) == text;
}

std::string JsonReader::decode(std::string_view raw) {
  std::string out;
  decode_to(raw, out);
  return out;
}

void JsonReader::decode_to(std::string_view raw, std::string& out) {
  out.clear();
  // As parse_json reads a line: bytes that are not UTF-8 are replaced first, escapes read after.
  std::string repaired;
  if (!is_valid_utf8(raw)) {
    repaired = to_valid_utf8(raw);
    raw = repaired;
  }
  out.reserve(raw.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = raw.find('\\', at);
    if (slash == std::string_view::npos) {
      out.append(raw.substr(at));
      return;
    }
    out.append(raw.substr(at, slash - at));
    at = slash;
    if (at + 1 >= raw.size()) {
      out += '\\';
      return;
    }
    const char e = raw[at + 1];
    if (e == 'u') {
      const long unit = json_reader_hex4(raw, at + 2);
      if (unit < 0) {
        out.append(raw.substr(at, 2));
        at += 2;
        continue;
      }
      at += 6;
      char32_t cp = static_cast<char32_t>(unit);
      if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < raw.size() && raw[at] == '\\' && raw[at + 1] == 'u') {
        const long low = json_reader_hex4(raw, at + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
          at += 6;
        }
      }
      append_utf8(out, cp);  // a lone surrogate (only in text never checked) as U+FFFD
      continue;
    }
    at += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      default:  // not an escape (only in text never checked): kept as written
        out += '\\';
        out += e;
    }
  }
}

Value JsonReader::build(std::string_view span) {
  // The small values a walk keeps most (a name, a path, a count) without the parser.
  if (span.size() >= 2 && span.front() == '"' && span.back() == '"') return decode(span.substr(1, span.size() - 2));
  if (span == "true" || span == "false") return span == "true";
  if (span == "null") return nullptr;
  const std::string_view digits = span.substr(span.starts_with('-') ? 1 : 0);
  if (!digits.empty() && (digits.front() != '0' || digits.size() == 1) &&
      std::all_of(digits.begin(), digits.end(), json_reader_is_digit)) {
    // As the parser types them: a count without a sign is unsigned.
    const char* const end = span.data() + span.size();
    if (span.front() == '-') {
      std::int64_t n = 0;
      if (const auto [at, error] = std::from_chars(span.data(), end, n); error == std::errc() && at == end) return n;
    } else {
      std::uint64_t n = 0;
      if (const auto [at, error] = std::from_chars(span.data(), end, n); error == std::errc() && at == end) return n;
    }
  }
  return is_valid_utf8(span) ? parse_json(span) : parse_json(to_valid_utf8(span));
}

}  // namespace tolvek::core
