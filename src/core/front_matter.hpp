#pragma once
// The one reader and writer of front matter: a first line "---", a YAML block up to the next line
// that is "---" (trailing blanks allowed; a "---" inside a value does not end it), then the rest
// of the text. Readers differ in how lenient they are with a block that is missing or not a map,
// so the split reports what it found and each reader decides.
#include <optional>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::core {

struct FrontMatterSplit {
  bool found = false;          // the text begins with a "---" line and holds a second one
  std::optional<Value> block;  // the block as YAML; nullopt when it does not parse
  std::string rest;            // the text after the closing "---", untouched
};
// Never throws for any text.
FrontMatterSplit split_front_matter(std::string_view content);

// "---", the map in block style (insertion order, trimmed; an empty map as "{}"), "---", an empty
// line, the body trimmed and one final line feed. Throws core::ParseError for a value YAML cannot hold.
std::string emit_front_matter(const Value& metadata, std::string_view body);

}  // namespace tolvek::core
