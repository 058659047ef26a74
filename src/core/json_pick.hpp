#pragma once
// Selected members of a large JSON file, read in one streaming pass: only the members asked for
// are built as values, so memory stays bounded however large the rest of the document is.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace tolvek::core {

// A member path: object keys from the top level down ({"projects", "/repo", "mcpServers"}).
using JsonMemberPath = std::vector<std::string>;

struct PickedJson {
  bool top_is_object = false;
  std::size_t top_member_count = 0;  // distinct or not: every key the top-level object holds
  // One entry per requested path, in request order: the member's value (a repeated key gives
  // its last value), or nullopt when the document has no such member.
  std::vector<std::optional<Value>> members;
};

inline constexpr std::size_t JSON_PICK_DEFAULT_LIMIT = 8u << 20;

// Reads `path` (a regular file only; never blocks on a FIFO or device) as UTF-8 JSON, bytes that
// are not UTF-8 read as U+FFFD. nullopt when the file cannot be read, is not valid JSON, nests
// deeper than 1000 levels, or when the picked members together hold more than `max_picked_bytes`
// of text (such a file counts as unreadable). Never throws for file or syntax errors.
[[nodiscard]] std::optional<PickedJson> pick_json_members(const std::filesystem::path& path,
                                                          const std::vector<JsonMemberPath>& member_paths,
                                                          std::size_t max_picked_bytes = JSON_PICK_DEFAULT_LIMIT);

}  // namespace tolvek::core
