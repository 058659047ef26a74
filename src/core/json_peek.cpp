/*
 * Scans JSON text with a single forward-moving pointer and hands out views into that text, so no
 * value is copied. The entry point at the bottom skips leading space and lets `object` walk the
 * top-level members; `object` calls itself for the nested member, passing no further nested
 * target, so the look goes one level down. Members nobody asked for are passed over by
 * `skip_value`. A failed scan, or an escape where a plain string is needed, comes back as nullopt.
 */
#include "core/json_peek.hpp"

#include <cstring>

namespace tolvek::core {

namespace {

struct PeekScan {
  const char* p;
  const char* end;
  // Set by `string` and `skip_value` and not cleared again, so `object` has to test it after
  // calling either.
  bool failed = false;

  void skip_space() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }

  // At an opening quote: moves past the closing one and gives the content, or fails. `escaped`
  // reports a backslash anywhere in the content; it costs a second look, so only when asked.
  std::string_view string(bool* escaped) {
    const char* const start = p + 1;
    const char* from = start;
    bool saw_escape = false;
    for (;;) {
      const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
      if (!quote) {
        failed = true;
        return {};
      }
      // Counts the backslashes right before the quote, stopping at the start of the content. An
      // even run is made of escaped backslashes and the quote closes the string; an odd run
      // escapes the quote, and the search resumes behind it. So x\\" ends here and x\" does not.
      const char* b = quote;
      while (b > start && b[-1] == '\\') --b;
      if ((quote - b) % 2 == 0) {
        p = quote + 1;
        const std::string_view content(start, static_cast<std::size_t>(quote - start));
        if (escaped) *escaped = saw_escape || content.find('\\') != std::string_view::npos;
        return content;
      }
      saw_escape = true;
      from = quote + 1;
    }
  }

  void skip_value() {
    if (p >= end) {
      failed = true;
      return;
    }
    if (*p == '"') {
      string(nullptr);
      return;
    }
    if (*p == '{' || *p == '[') {
      // One counter serves both kinds of bracket, so a mismatched pair goes unnoticed. Strings are
      // jumped over whole because a bracket inside one must not count: in [{"a":"}"}] the depth
      // runs 1, 2, 1, 0.
      int depth = 0;
      while (p < end) {
        const char c = *p;
        if (c == '"') {
          string(nullptr);
          if (failed) return;
          continue;
        }
        if (c == '{' || c == '[') {
          ++depth;
        } else if (c == '}' || c == ']') {
          if (--depth == 0) {
            ++p;
            return;
          }
        }
        ++p;
      }
      failed = true;
      return;
    }
    const char* const start = p;
    while (p < end && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    // Nothing stood where a value was due, as in {"a":,}.
    if (p == start) failed = true;
  }

  static int key_index(std::span<const std::string_view> keys, std::string_view key) {
    for (std::size_t i = 0; i < keys.size() && i < JSON_PEEK_MAX_KEYS; ++i) {
      if (keys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

  // At '{': reads the members, filling `values` for `keys`; descends into `nested_key` when
  // `nested` is given. False when the look cannot answer.
  bool object(std::span<const std::string_view> keys, std::array<std::optional<std::string_view>, JSON_PEEK_MAX_KEYS>& values,
              std::string_view nested_key, std::span<const std::string_view> nested_keys, JsonPeek* nested) {
    ++p;
    skip_space();
    if (p < end && *p == '}') {
      ++p;
      return true;
    }
    for (;;) {
      skip_space();
      if (p >= end || *p != '"') return false;
      bool escaped = false;
      const std::string_view key = string(&escaped);
      if (failed || escaped) return false;
      skip_space();
      if (p >= end || *p != ':') return false;
      ++p;
      skip_space();
      if (p >= end) return false;
      if (nested && !nested_key.empty() && key == nested_key) {
        // A repeated member starts afresh, so nothing found in an earlier occurrence survives:
        // after {"payload":{"type":"x"},"payload":7} the nested slots are empty.
        nested->nested = {};
        nested->nested_is_object = *p == '{';
        if (nested->nested_is_object) {
          if (!object(nested_keys, nested->nested, {}, {}, nullptr)) return false;
        } else {
          skip_value();
        }
      } else if (const int index = key_index(keys, key); index >= 0) {
        if (*p == '"') {
          const std::string_view value = string(&escaped);
          if (failed || escaped) return false;
          values[static_cast<std::size_t>(index)] = value;
        } else {
          // A later value that is not a string must also erase an earlier string, as the last
          // member counts.
          values[static_cast<std::size_t>(index)].reset();
          skip_value();
        }
      } else {
        skip_value();
      }
      if (failed) return false;
      skip_space();
      if (p >= end) return false;
      if (*p == ',') {
        ++p;
        continue;
      }
      if (*p == '}') {
        ++p;
        return true;
      }
      return false;
    }
  }
};

}  // namespace

std::optional<JsonPeek> peek_json_object(std::string_view text, std::span<const std::string_view> top_keys,
                                         std::string_view nested_key, std::span<const std::string_view> nested_keys) {
  PeekScan scan{text.data(), text.data() + text.size()};
  scan.skip_space();
  JsonPeek peek;
  if (scan.p >= scan.end) return std::nullopt;
  if (*scan.p != '{') return peek;
  peek.is_object = true;
  if (!scan.object(top_keys, peek.top, nested_key, nested_keys, &peek)) return std::nullopt;
  scan.skip_space();
  // Only whitespace may follow the closing brace.
  if (scan.p != scan.end) return std::nullopt;
  return peek;
}

}  // namespace tolvek::core
