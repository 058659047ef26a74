#pragma once
// JSON text in the three styles the tool writes, and a strict reader.
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::core {

enum class JsonStyle {
  Compact,  // separators "," and ":"
  Default,  // separators ", " and ": " on one line
  Indent2,  // indent 2, ", "-free line layout, final newline (agents' configuration files)
};

// ASCII-only by default: every character outside printable ASCII becomes \uXXXX (lower-case hex,
// surrogate pairs above U+FFFF). Key order kept. NaN and infinities are written as null. Floats
// are written as Python writes them (1.0, 1e+16). Bytes that are not UTF-8 are written as U+FFFD,
// so the output is always valid JSON text.
std::string dump_json(const Value& v, JsonStyle style = JsonStyle::Compact, bool ensure_ascii = true);

// JSON text laid out again in the Indent2 style of dump_json (ASCII-only, members in the order
// written), without going through a value: each integer is written exactly as the text has it,
// however many digits, where a parsed value would have rounded it to a double. For printing a
// document as it was received. A member whose key repeats is written each time it occurs. Throws
// core::ParseError for text that parse_json refuses.
std::string reindent_json(std::string_view text);

// Strict RFC 8259 reader; a leading UTF-8 BOM is skipped. Throws core::ParseError with a readable
// message ("line 3, column 7: ..." where reading stopped; columns count characters). A repeated
// key keeps its first position and its last value. Integers are exact within int64/uint64; a
// larger one becomes the nearest double, and a number no double holds (1e400) is refused. Nesting
// deeper than 1000 levels is refused, and so is a NUL byte anywhere.
[[nodiscard]] Value parse_json(std::string_view text);
[[nodiscard]] std::optional<Value> try_parse_json(std::string_view text) noexcept;

}  // namespace tolvek::core
