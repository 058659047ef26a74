#include "core/json_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8_step.hpp"

namespace tolvek::core {

namespace {

bool json_reader_is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bit masks of a block of 64 or 16 bytes of a string's text: bit i stands for byte i.
struct JsonStringBlock {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t control = 0;  // bytes below 0x20; only when checking
};

template <bool Check, int Width>
[[gnu::always_inline]] inline JsonStringBlock json_string_block(const char* p) {
  static_assert(Width == 16 || Width == 64);
  JsonStringBlock block;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  for (int i = 0; i < Width / 16; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = [i](__m128i hits) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * i);
    };
    block.quote |= bits(_mm_cmpeq_epi8(v, quote));
    block.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    if constexpr (Check) block.control |= bits(_mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));
  }
#else
  for (int i = 0; i < Width; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == '"') block.quote |= bit;
    if (c == '\\') block.backslash |= bit;
    if (Check && c < 0x20) block.control |= bit;
  }
#endif
  return block;
}

// Which bytes of a string's text are escaped, a block at a time: a byte is escaped when an odd run
// of backslashes ends just before it, runs carried from one block into the next.
class JsonEscapes {
 public:
  explicit JsonEscapes(bool first_escaped) : carried_(first_escaped ? 1 : 0) {}

  // Bit i set: byte i of the block of `Width` bytes is escaped.
  template <int Width>
  [[gnu::always_inline]] std::uint64_t next(std::uint64_t backslash) {
    if (backslash == 0) {
      const std::uint64_t escaped = carried_;
      carried_ = 0;
      return escaped;
    }
    constexpr std::uint64_t kEven = 0x5555555555555555ULL;
    backslash &= ~carried_;  // a backslash the previous block escapes starts nothing
    const std::uint64_t follows_backslash = (backslash << 1) | carried_;
    // A run of backslashes that starts on an odd bit, added to the run, carries out at its end:
    // past the block when the run reaches its last byte.
    const std::uint64_t odd_starts = backslash & ~kEven & ~follows_backslash;
    std::uint64_t even_run_ends = 0;
    if constexpr (Width == 64) {
      carried_ = __builtin_add_overflow(odd_starts, backslash, &even_run_ends) ? 1 : 0;
    } else {
      const std::uint64_t sum = odd_starts + backslash;
      carried_ = sum >> Width;
      even_run_ends = sum & ((std::uint64_t{1} << Width) - 1);
    }
    return (kEven ^ (even_run_ends << 1)) & follows_backslash &
           (Width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << Width) - 1);
  }

 private:
  std::uint64_t carried_;  // the next block's first byte is escaped
};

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

// How a byte after a backslash reads, by table: most strings' escapes are line breaks, quotes and
// the \u00XX of control characters (a colourised log holds several in every line).
enum JsonEscapeKind : unsigned char { kNotEscape, kOneLetterEscape, kUnitEscape };
constexpr std::array<unsigned char, 256> kJsonEscapeKind = [] {
  std::array<unsigned char, 256> kinds{};
  for (const char c : std::string_view("\"\\/bfnrt")) kinds[static_cast<unsigned char>(c)] = kOneLetterEscape;
  kinds['u'] = kUnitEscape;
  return kinds;
}();
constexpr std::array<signed char, 256> kJsonHexDigit = [] {
  std::array<signed char, 256> digits{};
  for (auto& d : digits) d = -1;
  for (int c = 0; c < 10; ++c) digits['0' + c] = static_cast<signed char>(c);
  for (int c = 0; c < 6; ++c) digits['a' + c] = digits['A' + c] = static_cast<signed char>(10 + c);
  return digits;
}();

// Whether the four bytes at `at` are hex digits of a code unit that is no surrogate: a \u escape
// valid on its own. False says nothing (a surrogate is checked with its pair).
[[gnu::always_inline]] inline bool json_reader_plain_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data() + at);
  const int first = kJsonHexDigit[p[0]];
  const int second = kJsonHexDigit[p[1]];
  if ((first | second | kJsonHexDigit[p[2]] | kJsonHexDigit[p[3]]) < 0) return false;
  return first != 0xD || second < 8;
}

bool json_reader_is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number of JSON's grammar is one parse_json takes: it refuses one whose double would be
// infinite ("number overflow"), and takes one too small for a double as zero.
bool json_reader_number_fits(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc::result_out_of_range) return true;
  // Out of range one way or the other, by hundreds of powers of ten: the first significant digit's
  // power of ten tells which, however roughly it is worked out.
  std::size_t at = number.starts_with('-') ? 1 : 0;
  std::int64_t power = 0;
  if (number[at] != '0') {
    while (at < number.size() && json_reader_is_digit(number[at])) {
      ++at;
      ++power;
    }
  } else {
    ++at;
    if (at < number.size() && number[at] == '.') {
      ++at;
      while (at < number.size() && number[at] == '0') {
        ++at;
        --power;
      }
    }
  }
  const std::size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t d = e + 1;
    const bool negative = number[d] == '-';
    if (number[d] == '+' || number[d] == '-') ++d;
    std::int64_t exponent = 0;
    for (; d < number.size() && exponent < (std::int64_t{1} << 40); ++d) exponent = exponent * 10 + (number[d] - '0');
    power += negative ? -exponent : exponent;
  }
  return power <= 0;
}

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

bool JsonReader::escape() {
  // At the backslash: one escape, of two bytes, six (\u) or twelve (a surrogate pair).
  std::size_t paired_low = std::string_view::npos;
  if (!escape_valid(pos_ + 1, paired_low)) return fail();
  pos_ += text_[pos_ + 1] != 'u' ? 2 : paired_low == std::string_view::npos ? 6 : 12;
  return true;
}

// At the backslash-escaped byte `at` of a string being checked: whether the escape is one JSON
// has. A high surrogate's pair is checked with it, and `paired_low` set to the low one's 'u'.
bool JsonReader::escape_valid(std::size_t at, std::size_t& paired_low) const {
  if (at >= text_.size()) return false;
  switch (text_[at]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  if (at == paired_low) return true;
  const long unit = json_reader_hex4(text_, at + 1);
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;  // a low surrogate must follow a high one
  if (unit < 0xD800 || unit > 0xDBFF) return true;
  if (at + 6 >= text_.size() || text_[at + 5] != '\\' || text_[at + 6] != 'u') return false;
  const long low = json_reader_hex4(text_, at + 7);
  if (low < 0xDC00 || low > 0xDFFF) return false;
  paired_low = at + 6;
  return true;
}

// From `at` inside a string to past its closing quote, a block at a time: for long strings, whose
// escapes would otherwise each stop the search. `escaped_first` says the byte at `at` is escaped.
// Checking, a raw control character or an escape JSON lacks before the end fails.
template <bool Check>
bool JsonReader::scan_blocks(std::size_t at, bool escaped_first) {
  const char* const base = text_.data();
  const std::size_t size = text_.size();
  JsonEscapes escapes(escaped_first);
  std::size_t paired_low = std::string_view::npos;
  // One block: true with the string's end found (or, checking, a fault: failed_ is set).
  // (The escapes are passed, not captured: a closure may not hold a type of this file's own.)
  const auto block_ends = [&]<int Width>(JsonEscapes& escapes, std::size_t from, const char* bytes) {
    const JsonStringBlock block = json_string_block<Check, Width>(bytes);
    const std::uint64_t escaped = escapes.template next<Width>(block.backslash);
    const std::uint64_t closing = block.quote & ~escaped;
    if constexpr (Check) {
      const std::uint64_t inside = closing != 0 ? (closing & (~closing + 1)) - 1 : ~std::uint64_t{0};
      if ((block.control & inside) != 0) return !fail();
      for (std::uint64_t bits = escaped & inside; bits != 0; bits &= bits - 1) {
        const std::size_t escape = from + static_cast<std::size_t>(__builtin_ctzll(bits));
        // The one-letter escapes and units that are no surrogate without a call.
        const unsigned char kind = escape < size ? kJsonEscapeKind[static_cast<unsigned char>(base[escape])] : 0;
        if (kind == kOneLetterEscape || (kind == kUnitEscape && json_reader_plain_unit(text_, escape + 1))) continue;
        if (!escape_valid(escape, paired_low)) return !fail();
      }
    }
    if (closing == 0) return false;
    pos_ = from + static_cast<std::size_t>(__builtin_ctzll(closing)) + 1;
    return true;
  };
  for (; size - at >= 64; at += 64) {
    if (block_ends.template operator()<64>(escapes, at, base + at)) return !failed_;
  }
  for (; size - at >= 16; at += 16) {
    if (block_ends.template operator()<16>(escapes, at, base + at)) return !failed_;
  }
  if (at < size) {
    // The last bytes, padded with blanks, which neither end a string nor break one.
    char tail[16];
    std::memset(tail, ' ', sizeof tail);
    std::memcpy(tail, base + at, size - at);
    if (block_ends.template operator()<16>(escapes, at, tail)) return !failed_;
  }
  return fail();
}

// Strings are searched for their next special byte (checking) or quote (skimming) at first, and a
// block at a time once checking has gone kBlockFrom bytes or skimming has met kBlockAfterQuotes
// escaped quotes.
constexpr std::size_t kBlockFrom = 64;
constexpr std::size_t kBlockAfterQuotes = 3;

bool JsonReader::skip_string() {
  ++pos_;  // the opening quote
  const std::size_t start = pos_;
#if defined(__SSE2__)
  // Most strings (keys, types, ids) end within 16 bytes, before any backslash or control byte.
  if (text_.size() - start >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + start));
    const __m128i control_max = _mm_set1_epi8(0x1F);
    const int quote = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    const int special = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                                       _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max)));
    if (quote != 0 && (special == 0 || __builtin_ctz(quote) < __builtin_ctz(special))) {
      pos_ = start + static_cast<std::size_t>(__builtin_ctz(quote)) + 1;
      plain_ = true;
      return true;
    }
    if ((quote | special) == 0) pos_ = start + 16;  // nothing to look at again
  }
#endif
  plain_ = false;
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
    } else if (!escape()) {
      return false;
    }
    // Escapes close together: the rest a block at a time.
    if (pos_ - start >= kBlockFrom) return scan_blocks<true>(pos_, false);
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
      plain_ = true;
      return true;
    }
    if (quote == 0) from = start + 16;
  }
#endif
  plain_ = false;
  // Whether the quote at `quote` ends the string: an even run of backslashes before it.
  const auto closes = [&](std::size_t quote) {
    std::size_t b = quote;
    while (b > start && base[b - 1] == '\\') --b;
    return (quote - b) % 2 == 0;
  };
#if defined(__SSE2__)
  // Searched inline rather than with memchr: outputs hold many escaped quotes close together.
  std::size_t escaped_quotes = 0;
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
      // Quotes escaped close together (code in a command's output): the rest a block at a time,
      // from just past this one, which escapes nothing.
      if (++escaped_quotes == kBlockAfterQuotes) return scan_blocks<false>(quote + 1, false);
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
  const std::size_t digits = i;
  if (text_[i] == '0') {
    ++i;
  } else {
    while (i < n && json_reader_is_digit(text_[i])) ++i;
  }
  const std::size_t integer_digits = i - digits;
  if (i < n && text_[i] == '.') {
    ++i;
    if (i >= n || !json_reader_is_digit(text_[i])) return fail();
    while (i < n && json_reader_is_digit(text_[i])) ++i;
  }
  bool exponent = false;
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= n || !json_reader_is_digit(text_[i])) return fail();
    while (i < n && json_reader_is_digit(text_[i])) ++i;
  }
  // Without an exponent, a number of up to 308 integer digits is below the largest double.
  if ((exponent || integer_digits > 308) && !json_reader_number_fits(text_.substr(pos_, i - pos_))) return fail();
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
        if (depth_ + stack_.size() >= kMaxDepth) return fail();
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

bool JsonReader::raw_spells(std::string_view raw, std::string_view text) {
  // An ASCII byte that starts no escape is its own first character: most names differ there.
  if (!raw.empty() && !text.empty() && raw[0] != '\\' && static_cast<unsigned char>(raw[0]) < 0x80 &&
      raw[0] != text[0]) {
    return false;
  }
  return raw_has_escape(raw) && decode(raw) == text;
}

int JsonReader::decoded_one_of(std::string_view raw, std::initializer_list<std::string_view> names) {
  const std::string decoded = decode(raw);
  int index = 0;
  for (std::string_view name : names) {
    if (name == decoded) return index;
    ++index;
  }
  return -1;
}

std::string JsonReader::decode(std::string_view raw) {
  std::string out;
  decode_to(raw, out);
  return out;
}

namespace {

// Decodes `raw`'s escapes into `out`. AsciiOnly: gives up (false) at the first byte beyond ASCII,
// which the caller must first make sure is UTF-8.
template <bool AsciiOnly>
bool json_reader_decode(std::string_view raw, std::string& out) {
  // Decoding never lengthens the text (an escape is at least as long as the UTF-8 it spells), so
  // it is written in place into room for all of it.
  out.resize(raw.size());
  char* const begin = out.data();
  char* w = begin;
  const char* r = raw.data();
  const char* const end = r + raw.size();
  while (r < end) {
    // Copied up to the next backslash 16 bytes at a time (writing never overtakes reading, so the
    // room is there); escapes come every few bytes in a call's arguments.
#if defined(__SSE2__)
    while (end - r >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      if constexpr (AsciiOnly) {
        if (_mm_movemask_epi8(v) != 0) return false;
      }
      const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
      if (mask != 0) {
        r += __builtin_ctz(mask);
        w += __builtin_ctz(mask);
        break;
      }
      r += 16;
      w += 16;
    }
#endif
    for (; r < end && *r != '\\'; ++r) {
      if constexpr (AsciiOnly) {
        if (static_cast<unsigned char>(*r) >= 0x80) return false;
      }
      *w++ = *r;
    }
    if (r == end) break;
    if (r + 1 == end) {
      *w++ = '\\';
      break;
    }
    const char e = r[1];
    if constexpr (AsciiOnly) {
      if (static_cast<unsigned char>(e) >= 0x80) return false;
    }
    if (e == 'u') {
      const std::size_t at = static_cast<std::size_t>(r - raw.data());
      const long unit = json_reader_hex4(raw, at + 2);
      if (unit < 0) {
        *w++ = r[0];
        *w++ = r[1];
        r += 2;
        continue;
      }
      r += 6;
      char32_t cp = static_cast<char32_t>(unit);
      if (unit >= 0xD800 && unit <= 0xDBFF && end - r > 1 && r[0] == '\\' && r[1] == 'u') {
        const long low = json_reader_hex4(raw, at + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
          r += 6;
        }
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate (only in text never checked)
      w += put_utf8(w, cp);
      continue;
    }
    r += 2;
    switch (e) {
      case 'b':
        *w++ = '\b';
        break;
      case 'f':
        *w++ = '\f';
        break;
      case 'n':
        *w++ = '\n';
        break;
      case 'r':
        *w++ = '\r';
        break;
      case 't':
        *w++ = '\t';
        break;
      case '"':
      case '\\':
      case '/':
        *w++ = e;
        break;
      default:  // not an escape (only in text never checked): kept as written
        *w++ = '\\';
        *w++ = e;
    }
  }
  out.resize(static_cast<std::size_t>(w - begin));
  return true;
}

}  // namespace

void JsonReader::decode_to(std::string_view raw, std::string& out) {
  // Most raw text is ASCII and is decoded in one pass. Otherwise, as parse_json reads a line: bytes
  // that are not UTF-8 are replaced first, escapes read after.
  if (json_reader_decode<true>(raw, out)) return;
  if (is_valid_utf8(raw)) {
    static_cast<void>(json_reader_decode<false>(raw, out));
  } else {
    static_cast<void>(json_reader_decode<false>(to_valid_utf8(raw), out));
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
