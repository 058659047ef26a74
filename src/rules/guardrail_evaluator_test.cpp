/*
 * Tests glob matching, constraint evaluation and the conversion of rule sections into entries. Two
 * parameterized suites run tables of cases, one for globs and one that puts each condition into an
 * otherwise identical entry and evaluates it against one fixed diff and file list. Separate tests
 * cover retired rules, the hint about a misplaced check_type, a pattern prone to heavy
 * backtracking, and the order and precedence that constraint_entries applies. The hint test runs
 * the full path from sections through entries to results.
 */
#include "rules/guardrail_evaluator.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace tolvek::rules::guardrail_evaluator {
namespace {

// One row of the glob table: `matches` is the expected answer for `path`, which is relative to the
// repository root.
struct GlobCase {
  const char* glob;
  const char* path;
  bool matches;
};

class GlobMatches : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatches, FollowsTheDocumentedRules) {
  const GlobCase& c = GetParam();
  EXPECT_EQ(glob_matches(c.glob, c.path), c.matches) << c.glob << " vs " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatches,
    ::testing::Values(GlobCase{".env", ".env", true}, GlobCase{".env", "config/.env", true},
                      GlobCase{".env", ".envrc", false}, GlobCase{"*.pem", "keys/a.pem", true},
                      GlobCase{"src/*.py", "src/a.py", true}, GlobCase{"src/*.py", "src/deep/a.py", false},
                      GlobCase{"src/**/*.py", "src/deep/er/a.py", true}, GlobCase{"src/**/*.py", "src/a.py", true},
                      GlobCase{"secrets/", "secrets/x/y.txt", true}, GlobCase{"secrets/", "other/secrets.txt", false},
                      GlobCase{"file?.txt", "file1.txt", true}, GlobCase{"[!a]*.c", "b.c", true},
                      GlobCase{"[!a]*.c", "a.c", false}, GlobCase{"café.txt", "docs/café.txt", true},
                      GlobCase{"a+b(1).txt", "a+b(1).txt", true}, GlobCase{"", "anything", false}));

// A staged diff of two files: one added line in src/app.py (line 3) and a new file with a
// space and a non-ASCII character in its name, which git quotes on its "+++ " line.
constexpr const char* kDiff =
    "diff --git a/src/app.py b/src/app.py\n"
    "index 1..2 100644\n"
    "--- a/src/app.py\n"
    "+++ b/src/app.py\n"
    "@@ -1,2 +1,3 @@\n"
    " import os\n"
    " x = 1\n"
    "+print(os.environ['TOKEN'])\n"
    "diff --git \"a/notes/caf\\303\\251 menu.md\" \"b/notes/caf\\303\\251 menu.md\"\n"
    "new file mode 100644\n"
    "--- /dev/null\n"
    "+++ \"b/notes/caf\\303\\251 menu.md\"\t\n"
    "@@ -0,0 +1,2 @@\n"
    "+++ heading\n"
    "+TODO: fix\n";

// The same two files as in kDiff, by their real names. The diff spells é as the octal bytes
// \303\251 inside quotes, so a case that expects "café" from a pattern check depends on the diff
// reader undoing that quoting.
const std::vector<std::string> kFiles = {"src/app.py", "notes/café menu.md"};

// One row of the condition table. `name` also becomes the test's name through the generator at the
// end of the suite, so it must be unique and hold only letters, digits and underscores.
struct ConditionCase {
  const char* name;
  const char* condition;  // JSON of the "invariantCondition" value
  bool passed;
  bool unevaluated;
  const char* severity;
  const char* message;  // a part of the message
};

class EvaluateGuardrails : public ::testing::TestWithParam<ConditionCase> {};

// Wraps the case's condition in an active entry and checks the result field by field. The path
// "/repo" need not exist, because the evaluator does not read its repo_root argument.
TEST_P(EvaluateGuardrails, GivesOneResultPerEntry) {
  const ConditionCase& c = GetParam();
  Value entry = {{"ruleType", "constraint"},
                 {"name", "rule-a"},
                 {"description", ""},
                 {"status", "active"},
                 {"invariantCondition", core::parse_json(c.condition)}};
  Value results = evaluate_guardrails(Value::array({entry}), kDiff, kFiles, "/repo");
  // ASSERT and not EXPECT, since the next line indexes the first result.
  ASSERT_EQ(results.size(), 1u);
  const Value& r = results[0];
  EXPECT_EQ(r["slug"], "rule-a");
  EXPECT_EQ(r["passed"], c.passed);
  EXPECT_EQ(r["unevaluated"], c.unevaluated);
  EXPECT_EQ(r["severity"], c.severity);
  EXPECT_NE(r["message"].get<std::string>().find(c.message), std::string::npos) << r["message"];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvaluateGuardrails,
    ::testing::Values(
        ConditionCase{"pattern_in_added_line",
                      R"({"check_type":"forbidden_pattern","params":{"pattern":"environ\\["}})", false, false, "error",
                      "src/app.py:3"},
        ConditionCase{"pattern_beside_check_type_as_warning",
                      R"({"check_type":"forbidden_pattern","pattern":"TODO","severity":"warning"})", false, false,
                      "warning", "notes/café menu.md:2"},
        ConditionCase{"pattern_counts_every_hit", R"({"check_type":"forbidden_pattern","pattern":"[oO]"})", false,
                      false, "error", "and 1 more"},
        ConditionCase{"header_lines_are_not_added_lines",
                      R"({"check_type":"forbidden_pattern","pattern":"^\\+\\+ b/"})", true, false, "error", ""},
        ConditionCase{"pattern_scoped_to_paths",
                      R"({"check_type":"forbidden_pattern","params":{"pattern":"TODO","paths":["src/**"]}})", true,
                      false, "error", ""},
        ConditionCase{"pattern_ignore_case",
                      R"({"check_type":"forbidden_pattern","pattern":"todo","ignore_case":true})", false, false,
                      "error", "café"},
        ConditionCase{"condition_as_yaml_text", R"("{check_type: forbidden_paths, paths: ['*.md']}")", false, false,
                      "error", "forbidden path staged: notes/café menu.md"},
        ConditionCase{"path_not_staged", R"({"check_type":"forbidden_paths","params":{"paths":".env"}})", true, false,
                      "error", ""},
        ConditionCase{"file_names_match",
                      R"({"check_type":"file_name_pattern","pattern":"[a-z_]+\\.py","paths":"*.py"})", true, false,
                      "error", ""},
        ConditionCase{"file_name_mismatch", R"({"check_type":"file_name_pattern","pattern":"[a-z_.]+"})", false, false,
                      "error", "notes/café menu.md"},
        ConditionCase{"default_empty_condition", R"("{}")", false, true, "error", "no evaluable condition"},
        ConditionCase{"map_without_check_type", R"({"pattern":"x"})", false, true, "error", "no check_type"},
        ConditionCase{"no_condition", "null", false, true, "error", "no evaluable condition"},
        ConditionCase{"check_type_alone", R"("forbidden_paths")", false, true, "error", "needs a parameter 'paths'"},
        ConditionCase{"unknown_check_type", R"({"check_type":"max_file_size","params":{"bytes":10}})", false, true,
                      "error", "unknown check_type 'max_file_size'"},
        ConditionCase{"bad_regex", R"({"check_type":"forbidden_pattern","pattern":"("})", false, true, "error",
                      "invalid pattern"},
        ConditionCase{"bad_paths", R"({"check_type":"forbidden_paths","paths":[1]})", false, true, "error",
                      "needs a parameter 'paths'"},
        ConditionCase{"free_text", R"("Never commit secrets.")", false, true, "error", "no evaluable condition"}),
    [](const auto& info) { return std::string(info.param.name); });

// No staged file matches "*.nothing", so this condition would pass if the rule were active. The
// unevaluated result can therefore come from the status alone, and its capital letter shows that
// case is ignored.
TEST(EvaluateGuardrailsStatus, RetiredConstraintIsUnevaluatedNotPassed) {
  Value entry = {{"name", "old"},
                 {"status", "Deprecated"},
                 {"invariantCondition", {{"check_type", "forbidden_paths"}, {"paths", "*.nothing"}}}};
  Value results = evaluate_guardrails(Value::array({entry}), kDiff, kFiles, "/repo");
  EXPECT_EQ(results[0]["unevaluated"], true);
  EXPECT_EQ(results[0]["passed"], false);
}

// A condition without check_type says what is missing; where the rule sets check_type beside its
// condition or config (where it is not read), the reason says so.
TEST(EvaluateGuardrailsReason, NamesACheckTypeSetBesideTheCondition) {
  struct Case {
    const char* rule;  // JSON of the rule as written
    const char* message;
  };
  // The first two rules set check_type outside the map that is read, once beside a condition and
  // once beside a config, and the message has to name the right one. The third sets none, so it
  // gets the general reason.
  const std::vector<Case> cases = {
      {R"({"check_type": "pattern", "condition": {"pattern": "x"}})",
       "check_type 'pattern' is set beside the rule's condition, where it is not read: put it inside condition (one "
       "of forbidden_pattern, forbidden_paths, file_name_pattern)"},
      {R"({"check_type": "file_size", "config": {"max_lines": 600}})",
       "check_type 'file_size' is set beside the rule's config, where it is not read: put it inside config"},
      {R"({"condition": {"pattern": "x"}})", "condition names no check_type (one of forbidden_pattern"},
  };
  for (const Case& c : cases) {
    const Value sections = {{"constraints", {{"rule-a", core::parse_json(c.rule)}}}};
    // constraint_entries leaves out the outer check_type once a condition or config is present.
    // The raw rules therefore go in as the last argument, built from the same sections so that the
    // slugs agree.
    const Value results =
        evaluate_guardrails(constraint_entries(sections), kDiff, kFiles, "/repo", constraint_rules(sections));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["unevaluated"], true);
    EXPECT_NE(results[0]["message"].get<std::string>().find(c.message), std::string::npos) << c.rule << "\n"
                                                                                           << results[0]["message"];
  }
}

// The nested repeats in (a+)+$ can split 40 letters in 2^39 ways, and the "!" after them keeps "$"
// from matching, so a plain backtracking search would try them all. The test needs the call to
// return and the entry to count as evaluated; it does not check `passed`.
TEST(EvaluateGuardrailsInput, CatastrophicPatternEndsAsNoMatch) {
  Value entry = {{"name", "evil"},
                 {"invariantCondition", {{"check_type", "forbidden_pattern"}, {"pattern", "(a+)+$"}}}};
  std::string diff = "diff --git a/x b/x\n+++ b/x\n@@ -0,0 +1 @@\n+";
  // The diff so far ends in "+", so the letters and the "!" become the text of its one added line.
  diff.append(40, 'a');
  diff += "!\n";
  Value results = evaluate_guardrails(Value::array({entry}), diff, {"x"}, "/repo");
  EXPECT_EQ(results[0]["unevaluated"], false);
}

// The sections list constraints before guardrails, yet the result starts with the guardrails, so
// the order comes from the code and not from the input. "both" keeps its guardrail place but has
// the description and config of the constraint. "first" uses its condition and ignores its config,
// "bare" is not a map and gets the defaults, and "named" is kept although it is deprecated. The
// principle is left out.
TEST(ConstraintEntries, GuardrailsThenConstraintsWithTheirConditions) {
  const Value sections = core::parse_json(R"({
    "principles": {"p": {"description": "not a constraint"}},
    "constraints": {"both": {"description": "from constraints", "config": {"check_type": "forbidden_paths"}},
                    "named": {"check_type": "file_name_pattern", "status": "deprecated"}},
    "guardrails": {"first": {"condition": "forbidden_pattern", "config": "ignored"},
                   "both": {"description": "from guardrails"},
                   "bare": "not a map"}
  })");
  EXPECT_EQ(constraint_entries(sections), core::parse_json(R"([
    {"ruleType": "constraint", "name": "first", "description": "", "status": "active",
     "invariantCondition": "forbidden_pattern"},
    {"ruleType": "constraint", "name": "both", "description": "from constraints", "status": "active",
     "invariantCondition": {"check_type": "forbidden_paths"}},
    {"ruleType": "constraint", "name": "bare", "description": "", "status": "active", "invariantCondition": "{}"},
    {"ruleType": "constraint", "name": "named", "description": "", "status": "deprecated",
     "invariantCondition": "file_name_pattern"}
  ])"));
  // A list in place of a section map has no sections to find, so the result is an empty list and
  // not an error.
  EXPECT_EQ(constraint_entries(core::parse_json("[]")), Value::array());
}

}  // namespace
}  // namespace tolvek::rules::guardrail_evaluator
