/*
 * Checks memory categories and settles memory keys, either built from a display name or read from
 * a stored row.
 */
#include "config/memory_service.hpp"

#include <algorithm>

#include "core/regex.hpp"
#include "core/text.hpp"

namespace tolvek::config::memory_service {

bool is_valid_memory_category(std::string_view category) {
  return std::find(VALID_MEMORY_CATEGORIES.begin(), VALID_MEMORY_CATEGORIES.end(), category) !=
         VALID_MEMORY_CATEGORIES.end();
}

std::string slugify_memory_key(std::string_view name) {
  static const core::Regex outside_key("[^a-z0-9_-]+");
  std::string key = core::strip_chars(outside_key.replace_literal(core::lower(core::strip(name)), "-"), "-");
  // The cut can leave a hyphen at the end: 39 letters plus " tail" is cut right after the hyphen,
  // so it is stripped again.
  key = core::strip_chars(core::cp_prefix(key, 40), "-");
  return key.empty() ? "memory" : key;
}

std::string memory_key(const core::Value& row) {
  std::string key = core::get_string(row, "key");
  if (!key.empty()) return key;
  const std::string type = core::get_string(row, "contextType");
  // 7 is the length of "memory:", so a bare prefix falls through to the metadata.
  if (type.starts_with("memory:") && type.size() > 7) return type.substr(7);
  const core::Value* metadata = core::find(row, "metadata");
  return metadata ? core::get_string(*metadata, "key") : std::string();
}

}  // namespace tolvek::config::memory_service
