/*
 * Runs the check command in a real temporary git repository with files actually staged, and
 * compares its exit status and output. Most situations are rows of one table: a rules cache, the
 * files to stage, the expected status and the text expected on each stream. The separate tests
 * cover what a table row can't set up, such as a committed file being deleted, a broken index, a
 * foreign owner or a directory outside any repository.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/rules/rules_test_support.hpp"

namespace tolvek::commands::rule_commands::test {
namespace {

// Two constraints and one rule that needs judgment. The constraints name their check under
// different keys, condition and config, and both must be evaluated. One forbidden path is outside
// ASCII.
constexpr const char* kConstraints = R"(principles:
  keep-it-simple:
    description: Prefer the plain solution
guardrails:
  no-print:
    condition: {check_type: forbidden_pattern, params: {pattern: "print\\("}}
  no-env:
    config: {check_type: forbidden_paths, params: {paths: [".env", "café.txt"]}}
)";

// Mixes the outcomes: no-env can pass, lower-names is only a warning and has its pattern beside
// check_type instead of under params, and be-nice has nothing to evaluate. The rules are also
// spread over the two constraint sections.
constexpr const char* kWithWarningAndUnevaluated = R"(guardrails:
  no-env:
    config: {check_type: forbidden_paths, params: {paths: [".env"]}}
constraints:
  lower-names:
    condition: {check_type: file_name_pattern, pattern: "[a-z0-9_.]+", severity: warning}
  be-nice:
    description: Be nice in code review
)";

// The staged list may be empty, which stands for a repository with no staged changes.
struct CheckCase {
  const char* name;
  const char* cache;
  std::vector<std::pair<std::string, std::string>> staged;  // path, content
  int code;
  std::vector<std::string> in_out;  // stdout substrings; "!" prefix: stderr
};

class RulesCheck : public RulesFixture, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(RulesCheck, EvaluatesStagedChanges) {
  const CheckCase& c = GetParam();
  write_cache(c.cache);
  for (const auto& [path, content] : c.staged) {
    repo().write(path, content);
    // The literal prefix stops git from reading a name like [b]x.txt as a pattern, and -- keeps a
    // name from being taken for an option.
    repo().git({"add", "--", ":(literal)" + path});
  }
  Ran ran = run_rules({"check"});
  // Both streams are printed on a mismatch, because the failed rules are on stderr and the summary
  // is on stdout.
  EXPECT_EQ(ran.code, c.code) << ran.out << ran.err;
  expect_parts(ran, c.in_out);
}

// In the error case the forbidden print is in the second line added to src/app.py, hence the :2 in
// the message. Bad Name.txt has capitals and a space that the pattern doesn't allow, while
// good_name.txt fits. In the last case x.txt would break the guardrails entry *.txt, so passing
// shows that the constraints entry *.md replaced it, and the total of 1 shows that the slug was
// evaluated once.
INSTANTIATE_TEST_SUITE_P(
    Cases, RulesCheck,
    ::testing::Values(
        CheckCase{"all_pass",
                  kConstraints,
                  {{"src/app.py", "x = 1\n"}},
                  0,
                  {"\u2713 no-print\n\u2713 no-env\n\u2713 All 2 constraints passed\n",
                   "!These rules need judgment in your attestation (not covered by constraint checks):",
                   "    \u00b7 keep-it-simple (principle) \u00b7 Prefer the plain solution\n"}},
        CheckCase{"error_fails_the_check",
                  kConstraints,
                  {{"src/app.py", "x = 1\nprint(x)\n"}},
                  1,
                  {"!no-print \u00b7 forbidden pattern in added line src/app.py:2", "\u2713 no-env",
                   "\n  1 error(s) \u00b7 0 warning(s) \u00b7 1 passed\n"}},
        CheckCase{"non_ascii_name_is_a_real_path",
                  kConstraints,
                  {{"docs/café.txt", "menu\n"}},
                  1,
                  {"!no-env \u00b7 forbidden path staged: docs/café.txt"}},
        CheckCase{"pattern_found_in_file_with_unusual_name",
                  kConstraints,
                  {{"docs/my café.py", "print(1)\n"}},
                  1,
                  {"!no-print \u00b7 forbidden pattern in added line docs/my café.py:1"}},
        CheckCase{"warnings_and_unevaluated",
                  kWithWarningAndUnevaluated,
                  {{"Bad Name.txt", "x\n"}},
                  0,
                  {"\u2713 no-env", "!lower-names \u00b7 file name does not match [a-z0-9_.]+: Bad Name.txt",
                   "!be-nice \u00b7 unevaluated \u00b7 no evaluable condition",
                   "  1 unevaluated \u2014 not counted as passed\n\n  1 warning(s) \u00b7 1 passed\n"}},
        CheckCase{"unevaluated_never_counts_as_passed",
                  kWithWarningAndUnevaluated,
                  {{"good_name.txt", "x\n"}},
                  0,
                  {"\u2713 no-env\n\u2713 lower-names\n", "2 constraint(s) passed; 1 unevaluated (see above)"}},
        CheckCase{"nothing_staged", kConstraints, {}, 0, {"No staged changes to check.", "!These rules need judgment"}},
        CheckCase{"no_constraints",
                  "principles: {a: {title: A}}\n",
                  {{"x.txt", "x\n"}},
                  0,
                  {"No constraints configured.", "    \u00b7 a (principle) \u00b7 A\n"}},
        CheckCase{"markup_in_data_is_shown_as_text",
                  "guardrails:\n  \"[red]odd\":\n    condition: {check_type: forbidden_paths, paths: ['*.txt']}\n",
                  {{"[b]x.txt", "x\n"}},
                  1,
                  {"![red]odd \u00b7 forbidden path staged: [b]x.txt"}},
        CheckCase{"slug_in_both_sections_once_with_constraint_entry",
                  "guardrails:\n  dup: {condition: {check_type: forbidden_paths, paths: ['*.txt']}}\n"
                  "constraints:\n  dup: {condition: {check_type: forbidden_paths, paths: ['*.md']}}\n",
                  {{"x.txt", "x\n"}},
                  0,
                  {"\u2713 dup\n\u2713 All 1 constraints passed\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is committed first so that its removal can be staged. Taking a forbidden file out is
// what the rule wants, so no-env must pass.
TEST_F(RulesFixture, CheckIgnoresAStagedDeletionOfAForbiddenPath) {
  write_cache(kConstraints);
  repo().write(".env", "SECRET=1\n");
  repo().git({"add", ".env"});
  repo().git({"commit", "-q", "-m", "oops"});
  repo().git({"rm", "-q", ".env"});
  Ran ran = run_rules({"check"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_NE(ran.out.find("All 2 constraints passed"), std::string::npos) << ran.out;
}

// Something is staged, so the failure can only come from the lack of rules. The complete stderr is
// compared, and stdout must stay empty.
TEST_F(RulesFixture, CheckWithoutRulesFails) {
  repo().write("x.txt", "x\n");
  repo().git({"add", "x.txt"});
  Ran ran = run_rules({"check"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "Error: No rules cached. Run tolvek sync first, or add one with tolvek rules add.\n");
  EXPECT_EQ(ran.out, "");
}

// Status 1 here means that the personal constraint was evaluated and broken by x.txt; the rule's
// slug on stderr tells this apart from the failure for having no rules.
TEST_F(RulesFixture, CheckUsesPersonalRulesWhenCacheIsMissing) {
  write_personal_rules("constraints:\n  no-txt:\n    condition: {check_type: forbidden_paths, paths: ['*.txt']}\n");
  repo().write("x.txt", "x\n");
  repo().git({"add", "x.txt"});
  Ran ran = run_rules({"check"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("no-txt"), std::string::npos) << ran.err;
}

// Ten rules with labels of 61 characters test both limits at once: 8 rules are listed and each
// label is cut to 60.
TEST_F(RulesFixture, CheckReminderListsEightThenCounts) {
  std::string cache = "principles:\n";
  for (int i = 1; i <= 10; ++i)
    cache += "  rule-" + std::to_string(i) + ": {description: " + std::string(61, 'x') + "}\n";
  write_cache(cache);
  Ran ran = run_rules({"check"});
  EXPECT_EQ(ran.code, 0);
  // Expecting rule-8 as the last one also pins the order of the cache. Sorted as text, rule-10
  // would follow rule-1 and the eighth would be rule-7. The newline right after the 60 characters
  // shows that the label was really cut.
  EXPECT_NE(ran.out.find("    \u00b7 rule-8 (principle) \u00b7 " + std::string(60, 'x') +
                         "\n    \u2026 and 2 more (tolvek rules show)\n"),
            std::string::npos)
      << ran.out;
  EXPECT_EQ(ran.out.find("rule-9"), std::string::npos);
}

// The directory is declared before the change into it, so it is destroyed after it.
TEST_F(RulesFixture, CheckOutsideRepositoryFails) {
  testing::TempDir outside;
  testing::ScopedCwd cwd(outside.path());
  Ran ran = run_rules({"check"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("Not inside a git repository"), std::string::npos) << ran.err;
  EXPECT_EQ(ran.out.find("No staged changes"), std::string::npos);
}

// An unreadable index makes git fail even though a file was staged. The check must report that
// failure and not an empty diff.
TEST_F(RulesFixture, CheckReportsFailingGitInsteadOfNoChanges) {
  write_cache(kConstraints);
  repo().write("x.txt", "x\n");
  repo().git({"add", "x.txt"});
  // Has to follow the git add, which needs a working index itself.
  repo().write(".git/index", "not an index");
  Ran ran = run_rules({"check"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("Failed to get staged diff."), std::string::npos) << ran.err;
  EXPECT_EQ(ran.out.find("No staged changes"), std::string::npos) << ran.out;
}

// Git refuses to work in a repository owned by another user, and that refusal must fail the check
// and not look like an empty diff.
TEST_F(RulesFixture, CheckInRepositoryOfAnotherOwnerFails) {
  // Only root may give files away, so for other users the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the repository to another user";
  write_cache(kConstraints);
  repo().write("x.txt", "x\n");
  repo().git({"add", "x.txt"});
  for (const auto& entry : fs::recursive_directory_iterator(repo().path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  // The iterator visits what is inside the directory but not the directory itself, so its owner is
  // changed separately. lchown changes a symbolic link itself and not its target.
  ASSERT_EQ(::lchown(repo().path().c_str(), 65534, 65534), 0);
  Ran ran = run_rules({"check"});
  EXPECT_EQ(ran.code, 1) << ran.out << ran.err;
  EXPECT_EQ(ran.out.find("No staged changes"), std::string::npos) << ran.out;
}

// Help ends with status 0 and needs neither a cache nor staged files.
TEST_F(RulesFixture, CheckHelp) {
  Ran ran = run_rules({"check", "--help"});
  EXPECT_EQ(ran.code, 0);
  EXPECT_NE(ran.out.find("Evaluate rules against staged changes (local, no network)."), std::string::npos);
}

}  // namespace
}  // namespace tolvek::commands::rule_commands::test
