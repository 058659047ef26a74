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
  key = core::strip_chars(core::cp_prefix(key, 40), "-");
  return key.empty() ? "memory" : key;
}

}  // namespace tolvek::config::memory_service
