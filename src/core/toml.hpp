#pragma once
// toml++ for the agents' TOML configurations, with the library's internal assertions off in every
// build: some of its parser's assertions fire on malformed input (an unclosed "[[[" header), which
// in a build without NDEBUG would abort the program instead of reporting a parse error. Include
// this header, never <toml++/toml.h> itself, and parse through parse_toml.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_assert(true)
#endif
#include <toml++/toml.h>

#include <cstddef>
#include <string_view>

namespace tolvek::core {

// The parser recurses once for each level a value lies below the top: each part of a table
// header and of a dotted key, each inline table and array around it. A file nested deeper than
// this, or larger than TOML_SIZE_LIMIT, is refused before the parser sees it, so that a file a
// repository ships (one dotted key of thousands of parts) cannot exhaust the stack.
inline constexpr std::size_t TOML_DEPTH_LIMIT = 64;
inline constexpr std::size_t TOML_SIZE_LIMIT = std::size_t{16} << 20;

// The one way to parse TOML text: the document, or core::ParseError saying why it cannot be used
// (the parser's own description, or the bound it goes past).
[[nodiscard]] toml::table parse_toml(std::string_view text);

}  // namespace tolvek::core
