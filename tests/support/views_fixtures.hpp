/*
 * Loads YAML documents and expected texts for view tests from the source tree, so results don't
 * depend on the working directory. An unreadable document becomes a default Value instead of an
 * error.
 */
#pragma once
// Test-only helpers for the view tests: the shipped sample documents and golden texts.
#include <string>

#include "core/files.hpp"
#include "core/value.hpp"
#include "core/yaml.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands::views::fixtures {

inline core::Value sample_document(const std::string& name) {
  const auto text = core::read_text(testing::source_dir() / "samples/repo/.tolvek/.platform" / name);
  return text ? core::load_yaml(*text) : core::Value();
}

inline core::Value fixture_document(const std::string& name) {
  const auto text = core::read_text(testing::source_dir() / "tests/fixtures/views" / name);
  return text ? core::load_yaml(*text) : core::Value();
}

// The marker keeps a missing golden from matching a view that printed nothing.
inline std::string golden(const std::string& name) {
  return core::read_text(testing::source_dir() / "tests/fixtures/views" / name).value_or("<missing golden>");
}

inline core::Value yaml(const std::string& text) { return core::load_yaml(text); }

}  // namespace tolvek::commands::views::fixtures
