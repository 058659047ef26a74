#include "config/memory_service.hpp"

#include <gtest/gtest.h>

#include "core/regex.hpp"

namespace tolvek::config::memory_service {
namespace {

TEST(MemoryService, KeysFromNamesAreAlwaysValid) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Build Steps ", "build-steps"},
      {"snake_case_name", "snake_case_name"},
      {"Ünïcode & more", "n-code-more"},
      {"???", "memory"},
      {"", "memory"},
      {std::string(39, 'a') + " tail", std::string(39, 'a')},
  };
  const core::Regex key_form("^[a-z0-9_-]{1,40}$");
  for (const auto& [name, key] : cases) {
    EXPECT_EQ(slugify_memory_key(name), key) << name;
    EXPECT_TRUE(key_form.full_match(slugify_memory_key(name))) << name;
  }
}

TEST(MemoryService, DefaultCategoryIsAccepted) {
  EXPECT_EQ(VALID_MEMORY_CATEGORIES.front(), "project");
  EXPECT_TRUE(is_valid_memory_category("project"));
  EXPECT_FALSE(is_valid_memory_category("Project"));
}

}  // namespace
}  // namespace tolvek::config::memory_service
