/*
 * Checks the keys made from names, the exact match of categories and the order in which a row's
 * fields give its key.
 */
#include "config/memory_service.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/regex.hpp"

namespace tolvek::config::memory_service {
namespace {

TEST(MemoryService, KeysFromNamesAreAlwaysValid) {
  // In the third name the two accented letters and " & " each become one hyphen, and the leading
  // one is stripped. The last name shows the strip after the cut at 40.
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
  // Categories are compared exactly, so a capital letter is enough to fail.
  EXPECT_FALSE(is_valid_memory_category("Project"));
}

TEST(MemoryKey, FromTheRowOfEitherSide) {
  struct Case {
    const char* row;
    const char* key;
  };
  // An empty "key" or a bare "memory:" counts as absent and the next source is tried; a null row
  // gives an empty key.
  for (const Case& c : {Case{R"({"key":"deploys","contextType":"memory:other"})", "deploys"},
                        Case{R"({"key":"","contextType":"memory:deploys"})", "deploys"},
                        Case{R"({"contextType":"memory:","metadata":{"key":"meta"}})", "meta"},
                        Case{R"({"contextType":"skill:x"})", ""}, Case{"null", ""}}) {
    EXPECT_EQ(memory_key(core::parse_json(c.row)), c.key) << c.row;
  }
}

}  // namespace
}  // namespace tolvek::config::memory_service
