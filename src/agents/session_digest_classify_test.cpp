/*
 * Checks the session digest's classifiers mostly with tables of inputs and exact expected results,
 * each table walked by a loop that streams the input into the failure message. The string
 * classifiers are compared by return value. The tool classifiers write into a TraceAgg instead, so
 * their tests feed it calls and compare what finalize() gives back. Calls that pass no vocabulary
 * use the default one, and two tests build their own to turn on cd stripping or a delete tool.
 * Only the classify_write test needs files, which it puts in a temporary working directory.
 */
#include <gtest/gtest.h>

#include "agents/session_digest.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::agents::session_digest {
namespace {

using core::Value;

// The command is trimmed first, then at most one "cd <dir> &&" is removed, so "cd a && cd b &&
// make" keeps its second cd. The directory may be quoted, which lets it hold spaces. In "cd foo;
// make" the unquoted directory takes "foo;" and no "&&" follows, so the command comes back whole.
TEST(Classifiers, StripLeadingCd) {
  const std::pair<std::optional<std::string_view>, std::string> cases[] = {
      {"cd '/a b' && npm test", "npm test"},
      {"cd \"/a b\" &&ls", "ls"},
      {"  cd foo  &&  make  ", "make"},
      {"cd foo; make", "cd foo; make"},
      {"cd foo &&", ""},
      {"cd a && cd b && make", "cd b && make"},
      {std::nullopt, ""},
  };
  // An absent command has no text to print, so the failure message needs a stand-by word.
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_leading_cd(in), out) << in.value_or("<absent>");
}

// For npm, pnpm and yarn a "run" keeps the script name, but only when a third word exists: "npm
// run" has two and gives "npm". A byte beyond ASCII within the words needed sends the command from
// the quick ASCII scan to core::split_whitespace, and the last cases hold both routes to the same
// answers.
TEST(Classifiers, BasenameAndFirstTokens) {
  EXPECT_EQ(basename("src/app/main.ts"), "main.ts");
  // Nothing follows the last slash here, and an empty label would say nothing, so the whole text
  // is kept.
  EXPECT_EQ(basename("src/app/"), "src/app/");
  EXPECT_EQ(basename("main.ts"), "main.ts");
  EXPECT_EQ(basename("a\\b.ts"), "a\\b.ts");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"git   push  origin", "git"},
      {"pnpm run lint --fix", "pnpm run lint"},
      {"npm run build", "npm run build"},
      {"npm run", "npm"},
      {"yarn install", "yarn"},
      {" \t ", ""},
      // Whitespace is Python's: ASCII separators beyond space and tab, and Unicode's.
      {"npm\x1frun\vtest -- -x", "npm run test"},
      {"yarn\u00a0run build", "yarn run build"},
      {"npm run caf\u00e9 x", "npm run caf\u00e9"},
      {"caf\u00e9\u2003run", "caf\u00e9"},
      {"ls", "ls"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(bash_first_tokens(in), out) << in;
}

// Keys are tried in the order given, and a value that is not a string or is empty counts as
// missing: 7 and "" are passed over before "*.py" is taken. Input that is not an object yields
// nothing.
TEST(Classifiers, FirstStrSkipsOtherTypes) {
  const Value input = {{"file_path", 7}, {"path", ""}, {"pattern", "*.py"}, {"x", true}};
  constexpr std::array<std::string_view, 3> keys = {"file_path", "path", "pattern"};
  EXPECT_EQ(detail::first_str(input, keys), "*.py");
  EXPECT_EQ(detail::first_str(Value::array(), keys), std::nullopt);
}

struct ToolCase {
  const char* name;
  const char* input;
  const char* row;  // expected finalized row, exact
};

// Covers the fallbacks as well as the routes. A label of the wrong type, such as the pattern 3,
// gives way to the tool's name, and a call without a path has no fullPath. The command "  tolvek
// " is trimmed to "tolvek", which lacks the space the own-command prefix ends with, so it stays
// under Bash. The default vocabulary leaves a leading cd in place, hence the label "cd".
TEST(Classifiers, ClassifyToolRoutesEachRole) {
  const ToolCase cases[] = {
      {"Read", R"({"file_path": "/r/src/a.py"})",
       R"({"tool":"Read","count":1,"children":[{"label":"a.py","count":1,"fullPath":"/r/src/a.py"}]})"},
      {"Grep", R"({"pattern": "TODO"})", R"({"tool":"Grep","count":1,"children":[{"label":"TODO","count":1}]})"},
      {"Glob", R"({"pattern": 3})", R"({"tool":"Glob","count":1,"children":[{"label":"Glob","count":1}]})"},
      {"Write", R"({"file_path": "/r/b.md"})",
       R"({"tool":"Write","count":1,"children":[{"label":"b.md","count":1,"fullPath":"/r/b.md"}]})"},
      {"NotebookEdit", R"({"file_path": 1, "notebook_path": "n.ipynb"})",
       R"({"tool":"NotebookEdit","count":1,"children":[{"label":"n.ipynb","count":1,"fullPath":"n.ipynb"}]})"},
      {"Edit", R"({})", R"({"tool":"Edit","count":1,"children":[{"label":"Edit","count":1}]})"},
      {"Task", R"({"description": "Find callers"})",
       R"({"tool":"Agent","count":1,"children":[{"label":"Find callers","count":1}]})"},
      {"WebFetch", R"({"url": "https://x.test/a"})",
       R"({"tool":"WebFetch","count":1,"children":[{"label":"https://x.test/a","count":1}]})"},
      {"mcp__tolvek__get_rules", R"({"q": "x"})",
       R"({"tool":"tolvek","count":1,"children":[{"label":"get_rules","count":1}]})"},
      {"Bash", R"({"command": "tolvek loop status"})",
       R"({"tool":"tolvek","count":1,"children":[{"label":"loop","count":1}]})"},
      {"Bash", R"({"command": "  tolvek  "})",
       R"({"tool":"Bash","count":1,"children":[{"label":"tolvek","count":1}]})"},
      {"Bash", R"({"command": "tolvekx rules"})",
       R"({"tool":"Bash","count":1,"children":[{"label":"tolvekx","count":1}]})"},
      {"Bash", R"({})", R"({"tool":"Bash","count":1,"children":[{"label":"Bash","count":1}]})"},
      {"Bash", R"({"command": "cd repo && tolvek sync"})",
       R"({"tool":"Bash","count":1,"children":[{"label":"cd","count":1}]})"},
      {"mcp__github__create_issue", R"({})",
       R"({"tool":"Other","count":1,"children":[{"label":"mcp__github__create_issue","count":1}]})"},
  };
  // A fresh aggregate for each case keeps counts from adding up across cases. The size is
  // asserted, not just expected, because the next check reads the first row.
  for (const ToolCase& c : cases) {
    TraceAgg agg;
    classify_tool(c.name, Value::parse(c.input), agg);
    const Value rows = agg.finalize();
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0], Value::parse(c.row)) << c.name << " " << c.input;
  }
}

// The same command that is labelled "cd" under the default vocabulary becomes "tolvek sync" once
// stripped, then loses its prefix and leaves "sync".
TEST(Classifiers, StripCdOnlyForVocabulariesThatAskForIt) {
  const ToolVocabulary stripping{.name = "other", .strip_cd = true};
  TraceAgg agg;
  classify_tool("Bash", Value{{"command", "cd repo && tolvek sync"}}, agg, stripping);
  EXPECT_EQ(agg.finalize()[0]["tool"], "tolvek");
  EXPECT_EQ(agg.finalize()[0]["children"][0]["label"], "sync");
}

// A generic call passes no input, so the tool name serves as both row and label, unless it is one
// of tolvek's own tools, which share the "tolvek" row.
TEST(Classifiers, GenericToolHasNoPath) {
  TraceAgg agg;
  classify_generic_tool("tolvek__get_rules", agg);
  classify_generic_tool("read_file", agg);
  EXPECT_EQ(agg.finalize(),
            Value::parse(R"([{"tool":"tolvek","count":1,"children":[{"label":"get_rules","count":1}]},)"
                         R"({"tool":"read_file","count":1,"children":[{"label":"read_file","count":1}]}])"));
}

// Edit gives "modified" whether or not the file exists. Write gives "added" if the file is there
// now and "deleted" if it has gone. A delete tool is recognised before either check, so Remove
// gives "deleted" even for exists.py. The paths are relative, so the working directory must be the
// temporary one.
TEST(Classifiers, ClassifyWriteLooksAtTheDiskOnlyForWrite) {
  testing::TempDir dir;
  testing::ScopedCwd cwd(dir.path());
  dir.write("exists.py", "x");
  constexpr std::array<std::string_view, 1> deleters = {"Remove"};
  const ToolVocabulary with_delete{.name = "d", .delete_tools = deleters};
  EXPECT_EQ(classify_write("Edit", "gone.py"), "modified");
  EXPECT_EQ(classify_write("Edit", "exists.py"), "modified");
  EXPECT_EQ(classify_write("Write", "exists.py"), "added");
  EXPECT_EQ(classify_write("Write", "gone.py"), "deleted");
  EXPECT_EQ(classify_write("Remove", "exists.py", with_delete), "deleted");
}

// When several patterns match, the order test, commit, push, install, lint decides, not the
// position in the command: "git push && npm test" is a test. Test and lint words are searched for
// anywhere, even inside a quoted commit message, while the other three must start the trimmed
// command, so "cd app && npm install" has no kind. The tsc pattern cannot cross "&", "|" or ";",
// which is why "tsc && echo --noemit" fails.
TEST(Classifiers, MilestoneCommands) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"git commit -m 'run pytest'", "test"},
      {"GIT PUSH", "push"},
      {"npx tsc --noEmit", "test"},
      {"tsc && echo --noemit", std::nullopt},
      {"cd app && npm install", std::nullopt},
      {"yarn add x", std::nullopt},
      {"uv add x", "install"},
      {"uv pip install x", "install"},
      {"npx eslint .", "lint"},
      {"  \t ", std::nullopt},
      {"npm run test", "test"},
      {"  git commit -am x", "commit"},
      {"pip install -r r.txt", "install"},
      {"git status", std::nullopt},
      // Most commands name none of the patterns' words and are told apart before any pattern runs.
      {"sed -n '1,160p' src/payments/retry.py", std::nullopt},
      {"rg -n \"RETRIES\" src tests", std::nullopt},
      {"Vitest run", "test"},
      {"JEST --ci", "test"},
      {"python -m PyTest -q", "test"},
      {"NPM Test", "test"},
      {"pnpm install", "install"},
      {"YARN INSTALL", "install"},
      {"PIP install x", "install"},
      {"Uv Add x", "install"},
      {"RUFF check .", "lint"},
      {"npx Prettier --check .", "lint"},
      {"\u00a0git commit -m x", "commit"},
      {"gIT Push", "push"},
      {"echo ok; jest", "test"},
      {"t", std::nullopt},
      // Each pattern runs for its own words, in the patterns' order.
      {"yarn install && eslint .", "install"},
      {"ruff check . && git commit -m x", "lint"},
      {"git push && npm test", "test"},
      {"pip install x; git commit", "install"},
      // A word counts only whole: the patterns start and end theirs at word boundaries.
      {"pnpm install", "install"},
      {"PNPM install", "install"},
      {"xgit commit", std::nullopt},
      {"pytest3 -q", std::nullopt},
      {"my_ruff check", std::nullopt},
      {"./node_modules/.bin/jest", "test"},
      // Text beyond ASCII always goes to the patterns, which fold case by Unicode's rules.
      {"python -m pyte\u017ft", "test"},
      {"git pu\u017fh", "push"},
      {"caf\u00e9 && ls", std::nullopt},
  };
  for (const auto& [cmd, kind] : cases) EXPECT_EQ(classify_milestone_command(cmd), kind) << cmd;
}

// The test pattern is tried before the migration one, so a file under both folders is a test.
// Matching is case-sensitive, and a plain "tests/" folder does not count.
TEST(Classifiers, WrittenFileKinds) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"src/a.test.ts", "test"},
      {"web/x.spec.jsx", "test"},
      {"pkg/__tests__/util.py", "test"},
      {"tests/test_a.py", std::nullopt},
      {"db/migrations/001.sql", "migration"},
      {"migrations/__tests__/a.ts", "test"},
      {"A.TEST.TS", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(classify_written_file_kind(path), kind) << path;
}

}  // namespace
}  // namespace tolvek::agents::session_digest
