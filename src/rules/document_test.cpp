#include "rules/document.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/yaml.hpp"
#include "support/test_support.hpp"

namespace tolvek::rules {
namespace {

namespace fs = std::filesystem;
using tolvek::testing::TempDir;

TEST(RulesInactive, StatusesAsWritten) {
  struct Case {
    const char* entry;
    bool inactive;
  };
  const Case cases[] = {
      {R"({"status": "deprecated"})", true},   {R"({"status": "Superseded"})", true},
      {R"({"status": "REJECTED"})", true},     {R"({"status": " deprecated"})", false},
      {R"({"status": "active"})", false},      {R"({})", false},
      {R"({"status": null})", false},          {R"({"status": 3})", false},
      {R"("deprecated")", false},              {R"(["status", "deprecated"])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_inactive(core::parse_json(c.entry)), c.inactive) << c.entry;
}

TEST(RulesDocumentReader, ReadsOrSaysWhy) {
  TempDir root;
  const fs::path file = root.path() / ".tolvek/.platform/tolvekrules.yaml";
  EXPECT_EQ(read_rules_document(root.path()), std::nullopt);
  root.write(".tolvek/.platform/tolvekrules.yaml", "");
  EXPECT_EQ(read_rules_document(root.path()), Value(nullptr));
  root.write(".tolvek/.platform/tolvekrules.yaml", "- a\n");
  EXPECT_EQ(read_rules_document(root.path()), core::parse_json(R"(["a"])"));
  EXPECT_EQ(read_rules_map(root.path()), std::nullopt);

  root.write(".tolvek/.platform/tolvekrules.yaml", "process: [unclosed\n");
  EXPECT_THROW(read_rules_document(root.path()), core::YamlError);
  EXPECT_EQ(load_rules_map(root.path()), std::nullopt);
  root.write(".tolvek/.platform/tolvekrules.yaml", "process: {a: \xff}\n");
  try {
    read_rules_document(root.path());
    ADD_FAILURE() << "read a document that is not UTF-8";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "not valid UTF-8");
  }
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_THROW(read_rules_document(root.path()), RuntimeError);
  EXPECT_EQ(load_rules_map(root.path()), std::nullopt);
}

TEST(RulesCachedDocument, LoadsOnlyMaps) {
  TempDir root;
  EXPECT_EQ(load_rules_map(root.path()), std::nullopt);
  root.write(".tolvek/.platform/tolvekrules.yaml", "- a\n- b\n");
  EXPECT_EQ(load_rules_map(root.path()), std::nullopt);
  root.write(".tolvek/.platform/tolvekrules.yaml", "process:\n  a: {title: A}\n");
  EXPECT_EQ(load_rules_map(root.path()), core::parse_json(R"({"process": {"a": {"title": "A"}}})"));
}

}  // namespace
}  // namespace tolvek::rules
