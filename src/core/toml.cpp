#include "core/toml.hpp"

#include <string>
#include <vector>

#include "core/errors.hpp"

namespace tolvek::core {

namespace {

// Past the string whose opening quote is at `i`: a basic or literal string, on one line or over
// several. One that does not close ends at its line's end (the parser reports it).
std::size_t skip_string(std::string_view text, std::size_t i) {
  const char quote = text[i];
  const bool basic = quote == '"';
  const std::string triple(3, quote);
  if (text.substr(i, 3) == triple) {
    for (std::size_t j = i + 3; j < text.size(); ++j) {
      if (basic && text[j] == '\\') {
        ++j;
      } else if (text.substr(j, 3) == triple) {
        j += 3;
        // Up to two quotes more belong to the string ("""a"""" ends in a quote).
        for (int extra = 0; extra < 2 && j < text.size() && text[j] == quote; ++extra) ++j;
        return j;
      }
    }
    return text.size();
  }
  std::size_t j = i + 1;
  for (; j < text.size() && text[j] != '\n'; ++j) {
    if (basic && text[j] == '\\' && j + 1 < text.size() && text[j + 1] != '\n') {
      ++j;
    } else if (text[j] == quote) {
      return j + 1;
    }
  }
  return j;
}

// Whether no value of the text lies more than `limit` levels below the top, counted as the
// parser recurses: each part of a table header (one more for an array of tables), each dotted
// part of a key, each array and inline table. Strings and comments are passed over; text that is
// no TOML is left to the parser, which stops at its first fault. Stops at the first level too
// deep, so a file of any nesting costs one pass.
bool within_depth(std::string_view text, std::size_t limit) {
  struct Frame {
    char open;
    std::size_t depth;  // the level of the values inside it
  };
  std::vector<Frame> frames;
  std::size_t table = 0;  // the level the current table's keys start at
  bool in_key = true;     // reading a key, else a value
  bool line_start = true;
  std::size_t key_base = 0;
  std::size_t key_parts = 1;
  std::size_t depth = 0;
  const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '\n') {
      if (frames.empty()) {
        in_key = true;
        line_start = true;
        key_base = table;
        key_parts = 1;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      i = skip_string(text, i) - 1;
      line_start = false;
      continue;
    }
    if (in_key) {
      if (line_start && frames.empty() && c == '[') {
        std::size_t parts = 1;
        std::size_t j = i + 1;
        if (j < text.size() && text[j] == '[') {
          ++parts;
          ++j;
        }
        for (; j < text.size() && text[j] != ']' && text[j] != '\n'; ++j) {
          if (text[j] == '"' || text[j] == '\'') {
            j = skip_string(text, j) - 1;
          } else if (text[j] == '.' && ++parts > limit) {
            return false;
          }
        }
        if (parts > limit) return false;
        table = key_base = parts;
        key_parts = 1;
        while (j < text.size() && text[j] == ']') ++j;
        i = j - 1;
        line_start = false;
        continue;
      }
      line_start = false;
      if (c == '.') {
        if (key_base + ++key_parts > limit) return false;
      } else if (c == '=') {
        in_key = false;
        depth = key_base + key_parts;
      } else if (c == '}' && !frames.empty()) {
        // An inline table closed where a key could start: `{}`, or after a trailing comma.
        depth = frames.back().depth - 1;
        frames.pop_back();
        in_key = false;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > limit) return false;
      frames.push_back({c, depth});
      if (c == '{') {
        in_key = true;
        key_base = depth;
        key_parts = 1;
      }
    } else if (c == ',' && !frames.empty()) {
      depth = frames.back().depth;
      if (frames.back().open == '{') {
        in_key = true;
        key_base = depth;
        key_parts = 1;
      }
    } else if ((c == ']' || c == '}') && !frames.empty()) {
      depth = frames.back().depth - 1;
      frames.pop_back();
    }
  }
  return true;
}

}  // namespace

toml::table parse_toml(std::string_view text) {
  if (text.size() > TOML_SIZE_LIMIT) {
    throw ParseError("larger than " + std::to_string(TOML_SIZE_LIMIT >> 20) + " MiB");
  }
  if (!within_depth(text, TOML_DEPTH_LIMIT)) {
    throw ParseError("nested more than " + std::to_string(TOML_DEPTH_LIMIT) + " levels deep");
  }
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    throw ParseError(std::string(e.description()) + " (line " + std::to_string(at.line) + ", column " +
                     std::to_string(at.column) + ")");
  }
}

}  // namespace tolvek::core
