/*
 * Text helpers that work on code points while taking and returning UTF-8 bytes. Wherever a
 * character can span several bytes, a loop starts an index at zero and hands it to next_cp, which
 * decodes one code point and moves the index past it; predicates, case mappers or slicers then act
 * on the result. Malformed bytes do not stop a walk: they decode as U+FFFD, while functions that
 * copy slices of the source keep the original bytes. Whole-byte searches and ASCII shortcuts are
 * used where they cannot cut a character. Nothing mutable is shared between calls.
 */
#include "core/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/errors.hpp"
#include "core/utf8_step.hpp"

namespace tolvek::core {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing it. Invalid input yields U+FFFD for the maximal
// subpart of an ill-formed sequence (the Unicode "best practice" that Python also follows).
char32_t next_cp(std::string_view s, std::size_t& i, bool* bad = nullptr) {
  // The caller must ensure i < s.size(), since the lead byte is read without a check. Every path
  // moves i forward by at least one, which is what makes the callers' loops end. The flag `bad` is
  // only ever set, not cleared, so one flag can cover several calls.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  // lo and hi bound the first continuation byte only. The narrowed ranges below reject overlong
  // forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4) before any
  // of the sequence is accepted.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence, so it is
    // consumed alone.
    ++i;
    if (bad) *bad = true;
    return kReplacement;
  }
  std::size_t k = i + 1;
  for (std::size_t n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      if (bad) *bad = true;
      return kReplacement;
    }
    const unsigned char b = byte(k);
    const unsigned char first_lo = n == 0 ? lo : 0x80, first_hi = n == 0 ? hi : 0xBF;
    if (b < first_lo || b > first_hi) {
      // The offending byte is left unread because it may start a character itself. For E2 82 78
      // the third byte fails, i ends at 2, and the next call returns 'x'.
      i = k;
      if (bad) *bad = true;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = k;
  return cp;
}

utf8proc_category_t category(char32_t cp) { return utf8proc_category(static_cast<utf8proc_int32_t>(cp)); }

bool is_cased(char32_t cp) {
  const auto c = category(cp);
  return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT;
}

bool is_line_break(char32_t cp) {
  switch (cp) {
    case '\n':
    case '\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

// Python's full (one-to-many) case mappings that utf8proc's simple mappings miss.
bool append_special_upper(std::string& out, char32_t cp, bool title) {
  // Returns false with `out` untouched when there is no special mapping, which tells the caller to
  // fall back to the one-to-one mapping. Title form capitalises just the first letter, so U+FB03
  // gives "Ffi" rather than "FFI".
  switch (cp) {
    case 0x00DF:
      out += title ? "Ss" : "SS";
      return true;
    case 0xFB00:
      out += title ? "Ff" : "FF";
      return true;
    case 0xFB01:
      out += title ? "Fi" : "FI";
      return true;
    case 0xFB02:
      out += title ? "Fl" : "FL";
      return true;
    case 0xFB03:
      out += title ? "Ffi" : "FFI";
      return true;
    case 0xFB04:
      out += title ? "Ffl" : "FFL";
      return true;
    case 0xFB05:
    case 0xFB06:
      out += title ? "St" : "ST";
      return true;
    case 0x0149:
      out += "\u02BCN";
      return true;
    default:
      return false;
  }
}

void append_lower(std::string& out, char32_t cp) {
  if (cp == 0x0130) {  // İ lowers to i + combining dot above
    out += "i\u0307";
    return;
  }
  append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
}

void append_upper(std::string& out, char32_t cp) {
  if (append_special_upper(out, cp, false)) return;
  append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
}

void append_title(std::string& out, char32_t cp) {
  if (append_special_upper(out, cp, true)) return;
  append_utf8(out, static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(cp))));
}

bool is_digit_cp(char32_t cp) {
  if (category(cp) == UTF8PROC_CATEGORY_ND) return true;
  // Characters with Numeric_Type=Digit that are not decimal digits (superscripts, circled...).
  static constexpr std::pair<char32_t, char32_t> kDigitRanges[] = {
      {0x00B2, 0x00B3}, {0x00B9, 0x00B9},   {0x1369, 0x1371},   {0x19DA, 0x19DA},   {0x2070, 0x2070},
      {0x2074, 0x2079}, {0x2080, 0x2089},   {0x2460, 0x2468},   {0x2474, 0x247C},   {0x2488, 0x2490},
      {0x24EA, 0x24EA}, {0x24F5, 0x24FD},   {0x24FF, 0x24FF},   {0x2776, 0x277E},   {0x2780, 0x2788},
      {0x278A, 0x2792}, {0x10A40, 0x10A43}, {0x10E60, 0x10E68}, {0x11052, 0x1105A}, {0x1F100, 0x1F10A},
  };
  // Both bounds are inclusive. U+00BD (one half) lies in none of the ranges, so it is not a digit
  // although is_alnum_cp accepts it through category NO.
  for (const auto& [lo, hi] : kDigitRanges)
    if (cp >= lo && cp <= hi) return true;
  return false;
}

bool is_alnum_cp(char32_t cp) {
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

template <typename Pred>
bool all_of_nonempty(std::string_view text, Pred pred) {
  // An empty text would pass the loop without a test, so it is refused here. A malformed sequence
  // reaches the predicate as U+FFFD.
  if (text.empty()) return false;
  std::size_t i = 0;
  while (i < text.size())
    if (!pred(next_cp(text, i))) return false;
  return true;
}

// The part of `text` left after dropping code points matching `drop` at the ends.
template <typename Pred>
std::string_view strip_if(std::string_view text, Pred drop, bool left, bool right) {
  // Both ends are byte offsets that stay on code point boundaries, and the result is a view into
  // the caller's storage. With `left` set, a text made up wholly of dropped characters leaves
  // begin == end and yields an empty view.
  std::size_t begin = 0, end = text.size();
  if (left) {
    while (begin < end) {
      std::size_t next = begin;
      if (!drop(next_cp(text, next))) break;
      begin = next;
    }
  }
  if (right) {
    // An ASCII byte is always a code point of its own, so a text that ends in ASCII is trimmed
    // from its end; only a trailing run that meets other characters needs the walk.
    std::size_t tail = end;
    while (tail > begin && static_cast<unsigned char>(text[tail - 1]) < 0x80 &&
           drop(static_cast<unsigned char>(text[tail - 1]))) {
      --tail;
    }
    // Stopping at an ASCII byte means a kept character was met, so the answer is final. Stopping
    // at a byte of 0x80 or more proves nothing, because that character may itself be droppable.
    if (tail == begin || static_cast<unsigned char>(text[tail - 1]) < 0x80) {
      return text.substr(begin, tail - begin);
    }
    // Walk forward remembering where the trailing run of dropped code points starts.
    std::size_t i = begin, run_start = end;
    // A kept character cancels the run, so only a run reaching the end counts. Stripping "x",
    // U+3000, space, tab sets run_start to 1 at U+3000 and nothing cancels it, leaving "x".
    bool in_run = false;
    while (i < end) {
      const std::size_t at = i;
      const bool d = drop(next_cp(text, i));
      if (d && !in_run) {
        run_start = at;
        in_run = true;
      } else if (!d) {
        in_run = false;
      }
    }
    if (in_run) end = run_start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values beyond U+10FFFF have no valid UTF-8 form, so they are replaced before
  // encoding. This matters for encode_utf8, whose input may hold any char32_t.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  put_utf8(out, cp);
}

bool is_lower_hex(std::string_view text) {
  // An empty text passes, so callers that need a certain length must check it themselves.
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  bool bad = false;
  while (i < bytes.size() && !bad) {
    // Runs of ASCII, most of any log, eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word;
      // memcpy permits a read at any alignment. The mask tests the top bit of all eight bytes at
      // once, so byte order does not matter; a hit only ends the fast run, and the code below then
      // advances by single characters.
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
    } else {
      next_cp(bytes, i, &bad);
    }
  }
  return !bad;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Replacing one bad byte takes three, so the output can outgrow this reservation; it saves
  // reallocations and is not a limit.
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) append_utf8(out, next_cp(bytes, i));
  return out;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out += next_cp(text, i);
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a CRLF pair, which would otherwise give two newlines. Working on bytes is
      // sound because CR and LF never occur inside a multibyte UTF-8 sequence.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::size_t cp_length(std::string_view text) {
  std::size_t n = 0, i = 0;
  while (i < text.size()) {
    // The ASCII branch is a shortcut with the same count next_cp would give. Each malformed
    // subpart counts as one, so the total matches the length of decode_utf8's result.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else {
      next_cp(text, i);
    }
    ++n;
  }
  return n;
}

std::string cp_slice(std::string_view text, std::size_t start, std::size_t count) {
  std::string out;
  std::size_t i = 0, index = 0;
  // npos is tested first because start + npos would wrap around and end the loop early. With start
  // 1 and count 2 the walk stops once index reaches 3; a start past the end gives an empty string.
  while (i < text.size() && (count == std::string::npos || index < start + count)) {
    const std::size_t at = i;
    bool bad = false;
    const char32_t cp = next_cp(text, i, &bad);
    if (index >= start) {
      // Well-formed characters are copied as they stand, while a malformed subpart is written as
      // U+FFFD, so the slice can hold more bytes than the source range.
      if (bad)
        append_utf8(out, cp);
      else
        out.append(text.substr(at, i - at));
    }
    ++index;
  }
  return out;
}

std::string cp_prefix(std::string_view text, std::size_t count) { return cp_slice(text, 0, count); }

bool is_space_cp(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case 0x0B:
    case 0x0C:
    case '\r':
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The view points into `text`, so it is valid only as long as the storage behind `text` is.
std::string_view strip_view(std::string_view text) { return strip_if(text, is_space_cp, true, true); }
std::string strip(std::string_view text) { return std::string(strip_view(text)); }
std::string lstrip(std::string_view text) { return std::string(strip_if(text, is_space_cp, true, false)); }
std::string rstrip(std::string_view text) { return std::string(strip_if(text, is_space_cp, false, true)); }

namespace {
auto in_set(std::string_view chars) {
  // The lambda owns its decoded set, so it does not depend on `chars` staying alive. An empty set
  // matches nothing and leaves the text unstripped.
  return [set = decode_utf8(chars)](char32_t cp) { return set.find(cp) != std::u32string::npos; };
}
}  // namespace

std::string strip_chars(std::string_view text, std::string_view chars) {
  return std::string(strip_if(text, in_set(chars), true, true));
}
std::string lstrip_chars(std::string_view text, std::string_view chars) {
  return std::string(strip_if(text, in_set(chars), true, false));
}
std::string rstrip_chars(std::string_view text, std::string_view chars) {
  return std::string(strip_if(text, in_set(chars), false, true));
}

std::vector<std::string> splitlines(std::string_view text, bool keepends) {
  std::vector<std::string> lines;
  std::size_t line_start = 0, i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t cp = next_cp(text, i);
    if (!is_line_break(cp)) continue;
    // CRLF is one boundary. After this step `at` is the offset before the break and `i` the offset
    // after it, which is how keepends chooses between the two.
    if (cp == '\r' && i < text.size() && text[i] == '\n') ++i;
    lines.emplace_back(text.substr(line_start, (keepends ? i : at) - line_start));
    line_start = i;
  }
  // A text that ends in a break adds no empty last line, so "a\n" gives one line, while "a\n\nb"
  // keeps the empty line in the middle.
  if (line_start < text.size()) lines.emplace_back(text.substr(line_start));
  return lines;
}

std::vector<std::string> split_whitespace(std::string_view text, int maxsplit) {
  std::vector<std::string> parts;
  std::size_t i = 0, word_start = std::string::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const bool space = is_space_cp(next_cp(text, i));
    if (space && word_start != std::string::npos) {
      parts.emplace_back(text.substr(word_start, at - word_start));
      word_start = std::string::npos;
    } else if (!space && word_start == std::string::npos) {
      // The limit is tested only where a new word starts, so trailing blanks after the last
      // permitted split add no piece. With maxsplit 2, "  a b  c d  " reaches 'c' holding two
      // parts and returns "c d  " as the third, trailing blanks included.
      if (maxsplit >= 0 && parts.size() == static_cast<std::size_t>(maxsplit)) {
        parts.emplace_back(text.substr(at));
        return parts;
      }
      word_start = at;
    }
  }
  if (word_start != std::string::npos) parts.emplace_back(text.substr(word_start));
  return parts;
}

std::vector<std::string> split(std::string_view text, std::string_view sep, int maxsplit) {
  // An empty separator would be found at `start` every time without moving it, so the loop could
  // not progress.
  if (sep.empty()) throw core::InvalidInput("empty separator");
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (maxsplit < 0 || static_cast<int>(parts.size()) < maxsplit) {
    const std::size_t found = text.find(sep, start);
    if (found == std::string_view::npos) break;
    parts.emplace_back(text.substr(start, found - start));
    start = found + sep.size();
  }
  // The rest is added even when empty, so the result has at least one piece: "" gives {""}, and
  // "a," would give "a" and "".
  parts.emplace_back(text.substr(start));
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    // Python inserts the replacement between every character and at both ends.
    std::size_t i = 0;
    out += to;
    while (i < text.size()) {
      const std::size_t at = i;
      next_cp(text, i);
      out.append(text.substr(at, i - at));
      out += to;
    }
    return out;
  }
  std::size_t start = 0;
  // The search resumes after the match in the source, so matches do not overlap and inserted text
  // is not searched again: "aaa" with "aa" to "b" gives "ba".
  for (std::size_t found; (found = text.find(from, start)) != std::string_view::npos; start = found + from.size()) {
    out.append(text.substr(start, found - start));
    out += to;
  }
  out.append(text.substr(start));
  return out;
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) append_lower(out, next_cp(text, i));
  return out;
}

std::string upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) append_upper(out, next_cp(text, i));
  return out;
}

std::string casefold(std::string_view text) {
  // utf8proc reports an error on malformed UTF-8, so the input is repaired first. The length is
  // passed explicitly, so an embedded NUL does not end the text.
  const std::string valid = to_valid_utf8(text);
  utf8proc_uint8_t* mapped = nullptr;
  const auto n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()), static_cast<utf8proc_ssize_t>(valid.size()),
                   &mapped, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD));
  if (n < 0) return lower(valid);
  std::string out(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
  // utf8proc_map allocates the buffer with malloc and hands it over, so it must be released with
  // free once copied.
  std::free(mapped);
  return out;
}

std::string title(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool previous_cased = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = next_cp(text, i);
    if (previous_cased)
      append_lower(out, cp);
    else
      append_title(out, cp);
    // The state comes from the source character, not its mapped form. An apostrophe or digit is
    // not cased, so the letter after it is titled: "they're" becomes "They'Re".
    previous_cased = is_cased(cp);
  }
  return out;
}

std::string capitalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // Uses the title mapping rather than upper, so a leading sharp s becomes "Ss" and not "SS".
  if (i < text.size()) append_title(out, next_cp(text, i));
  while (i < text.size()) append_lower(out, next_cp(text, i));
  return out;
}

bool isalnum(std::string_view text) { return all_of_nonempty(text, is_alnum_cp); }
bool isspace(std::string_view text) { return all_of_nonempty(text, is_space_cp); }
bool isdigit(std::string_view text) { return all_of_nonempty(text, is_digit_cp); }

}  // namespace tolvek::core
