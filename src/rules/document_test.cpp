/*
 * Tests the rules document's readers on real files in a temporary folder, and the retirement check
 * and the semantic rule collection on values parsed from text. The reader tests rewrite one file
 * step by step, so each expectation depends on the write just before it. The collection tests
 * compare whole vectors, which checks the order of the rules as well as their slug, type and
 * label.
 */
#include "rules/document.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/yaml.hpp"
#include "support/test_support.hpp"
#include "support/views_fixtures.hpp"

namespace tolvek::rules {
namespace {

namespace fs = std::filesystem;
using tolvek::testing::TempDir;

TEST(RulesInactive, StatusesAsWritten) {
  struct Case {
    const char* entry;
    bool inactive;
  };
  // Besides letter case, the table pins that a leading space, a null or a number leaves a rule
  // active, and that a text or list holding "deprecated" has no status to read.
  const Case cases[] = {
      {R"({"status": "deprecated"})", true},
      {R"({"status": "Superseded"})", true},
      {R"({"status": "REJECTED"})", true},
      {R"({"status": " deprecated"})", false},
      {R"({"status": "active"})", false},
      {R"({})", false},
      {R"({"status": null})", false},
      {R"({"status": 3})", false},
      {R"("deprecated")", false},
      {R"(["status", "deprecated"])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_inactive(core::parse_json(c.entry)), c.inactive) << c.entry;
}

TEST(RulesDocumentReader, ReadsOrSaysWhy) {
  TempDir root;
  const fs::path file = root.path() / ".tolvek/.platform/tolvekrules.yaml";
  // No file gives nullopt, while the empty file written next gives a null value: callers can tell
  // the two apart.
  EXPECT_EQ(read_rules_document(root.path()), std::nullopt);
  root.write(".tolvek/.platform/tolvekrules.yaml", "");
  EXPECT_EQ(read_rules_document(root.path()), Value(nullptr));
  root.write(".tolvek/.platform/tolvekrules.yaml", "- a\n");
  EXPECT_EQ(read_rules_document(root.path()), core::parse_json(R"(["a"])"));
  // The same list that read_rules_document has just returned is turned away here because it is not
  // a map.
  EXPECT_EQ(read_rules_map(root.path()), std::nullopt);

  root.write(".tolvek/.platform/tolvekrules.yaml", "process: [unclosed\n");
  EXPECT_THROW(read_rules_document(root.path()), core::ParseError);
  EXPECT_EQ(load_rules_map(root.path()), std::nullopt);
  // The byte 0xff cannot occur in UTF-8, so the read has to stop at the encoding check before any
  // YAML is parsed.
  root.write(".tolvek/.platform/tolvekrules.yaml", "process: {a: \xff}\n");
  // Caught by hand and not with EXPECT_THROW, because the message is checked as well as the type.
  try {
    static_cast<void>(read_rules_document(root.path()));
    ADD_FAILURE() << "read a document that is not UTF-8";
  } catch (const core::Failure& e) {
    EXPECT_STREQ(e.what(), "not valid UTF-8");
  }
  // The file has to go first so that a directory can take its path; a path that exists but is no
  // regular file is a Failure, not a missing document.
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_THROW(read_rules_document(root.path()), core::Failure);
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

// The expected rows run through principles, process, adrs and checks in the order of the section
// table. Rows of type "check" can come from either of two sections, since "checks" and
// "invariants" share that rule type.
TEST(RulesSemantic, SampleDocument) {
  const std::vector<SemanticRule> expected = {
      {"small-modules", "principle", "A module holds one concept and stays under 400 lines."},
      {"explicit-errors", "principle", "Failures are returned or raised, never swallowed."},
      {"run-tests-before-commit", "process", "Run the full test suite and see it pass before every commit."},
      {"no-force-push", "process", "Force-pushing rewrites history that others have pulled."},
      {"confirm-migrations", "process", "Applying a migration changes the shared database; confirm it first."},
      {"changelog-entry", "process", "Add a changelog line for every user-visible change."},
      {"adr-001-postgres", "adr", "Use PostgreSQL for the ledger store"},
      {"adr-002-event-bus", "adr", "Publish domain events on a bus"},
      {"balanced-entries", "check", "Every journal posting sums to zero across its lines."},
      {"idempotent-handlers", "check", "Event handlers can run twice without a second effect."},
      {"audit-trail", "check", "Every change to an account leaves an audit record."},
  };
  EXPECT_EQ(collect_semantic_rules(commands::views::fixtures::sample_document("tolvekrules.yaml")), expected);
}

TEST(RulesSemantic, EdgeCases) {
  // The slug x is retired under principles and active under process. The retired entry does not
  // take the slug, so the process entry is the one returned.
  EXPECT_EQ(collect_semantic_rules(core::load_yaml("{principles: {x: {status: Deprecated, description: old}}, "
                                                   "process: {x: {description: new}}}")),
            (std::vector<SemanticRule>{{"x", "process", "new"}}));
  // Entry a is active because its status starts with a space, and b falls through to its name. The
  // number c and the empty map d both give an empty label. The principles list is skipped as it is
  // not a map, and constraints are not a semantic section.
  EXPECT_EQ(
      collect_semantic_rules(core::load_yaml("{checks: {a: {status: ' deprecated', description: '', title: T}, "
                                             "b: {name: N}, c: 5, d: {}}, principles: [x], constraints: {e: {}}}")),
      (std::vector<SemanticRule>{{"a", "check", "T"}, {"b", "check", "N"}, {"c", "check", ""}, {"d", "check", ""}}));
  EXPECT_TRUE(collect_semantic_rules(nullptr).empty());
}

}  // namespace
}  // namespace tolvek::rules
