#pragma once
// Unicode-aware text helpers on UTF-8 std::string, with Python's str semantics.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::core {

// Bytes that are not valid UTF-8 become U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Only the digits 0-9 and a-f, as digests, commit names and random suffixes are written.
[[nodiscard]] bool is_lower_hex(std::string_view text);
[[nodiscard]] std::u32string decode_utf8(std::string_view text);  // with replacement
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// CRLF and lone CR become LF.
std::string normalize_newlines(std::string_view text);

// Lengths and cuts count code points.
std::size_t cp_length(std::string_view text);
std::string cp_slice(std::string_view text, std::size_t start, std::size_t count = std::string::npos);
std::string cp_prefix(std::string_view text, std::size_t count);

// Python str.strip()/lstrip()/rstrip(): Unicode whitespace, or the given characters.
std::string strip(std::string_view text);
// strip() as the part of `text` it keeps, without a copy.
std::string_view strip_view(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);
std::string strip_chars(std::string_view text, std::string_view chars);
std::string lstrip_chars(std::string_view text, std::string_view chars);
std::string rstrip_chars(std::string_view text, std::string_view chars);

// Python str.splitlines() (all of Python's line boundaries).
std::vector<std::string> splitlines(std::string_view text, bool keepends = false);
// Python str.split(None, maxsplit): on runs of whitespace, dropping empty pieces; after maxsplit
// splits (when it is not negative) the rest, from its first non-blank, is the last piece.
std::vector<std::string> split_whitespace(std::string_view text, int maxsplit = -1);
// Python str.split(sep) with a non-empty separator; maxsplit < 0 means all.
std::vector<std::string> split(std::string_view text, std::string_view sep, int maxsplit = -1);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

std::string lower(std::string_view text);
std::string upper(std::string_view text);
std::string casefold(std::string_view text);
std::string title(std::string_view text);           // Python str.title()
std::string capitalize(std::string_view text);      // Python str.capitalize()
[[nodiscard]] bool isalnum(std::string_view text);  // Python: non-empty and every char alphanumeric
[[nodiscard]] bool isspace(std::string_view text);
[[nodiscard]] bool isdigit(std::string_view text);
bool is_space_cp(char32_t cp);  // Python str.isspace() for one character

}  // namespace tolvek::core
