/*
 * Checks GitignoreMatcher against git itself: each table case holds the text of an ignore file and
 * some paths, git is asked about those paths in a temporary repository, and the matcher must
 * answer the same for each one. Paths listed as exceptions must come out opposite to git's answer.
 * A separate test covers malformed patterns without running git.
 */
#include "core/gitignore.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/git_diff.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

struct IgnoreCase {
  const char* name;
  const char* gitignore;
  std::vector<std::string> paths;               // a trailing "/" makes a folder
  // Looked up by the raw path, so an entry must be spelled as in `paths`, trailing "/" included.
  std::set<std::string> differs_from_git = {};  // paths where the last matching pattern wins here
};

// The paths that git itself ignores, asked of `git check-ignore --no-index` in a fresh repository,
// with no global or system ignore file.
std::set<std::string> ignored_by_git(const IgnoreCase& c) {
  testing::GitRepo repo(false);
  repo.write(".gitignore", c.gitignore);
  // With -z git reads and writes NUL-separated paths and leaves them unquoted; otherwise it would
  // by default print the non-ASCII names in quoted octal form, and they would not equal the case's
  // paths.
  std::vector<std::string> args = {"-c", "core.excludesFile=/dev/null", "check-ignore", "--no-index", "--stdin", "-z"};
  // A trailing "/" tells git that the path is a folder; nothing needs to exist.
  RunOptions options;
  options.stdin_data = std::string();
  // The NUL needs the counted constructor: appending the literal "\0" would add nothing, and the
  // paths would run together.
  for (const std::string& path : c.paths) *options.stdin_data += path + std::string(1, '\0');
  options.cwd = repo.path();
  options.env_set = {
      {"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", repo.path().string()}, {"XDG_CONFIG_HOME", repo.path().string()}};
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult run = run_process(argv, options);
  // check-ignore exits with 0 when some path is ignored and 1 when none is; other codes are real
  // failures.
  EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.err;
  std::set<std::string> ignored;
  for (const std::string& item : diff::nul_items(run.out)) ignored.insert(item);
  return ignored;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name for the parameter.
void PrintTo(const IgnoreCase& c, std::ostream* os) { *os << c.name; }

class GitignoreAgainstGit : public ::testing::TestWithParam<IgnoreCase> {};

TEST_P(GitignoreAgainstGit, AgreesPathByPath) {
  const IgnoreCase& c = GetParam();
  const GitignoreMatcher matcher(splitlines(c.gitignore));
  const std::set<std::string> by_git = ignored_by_git(c);
  for (const std::string& path : c.paths) {
    const bool is_dir = path.ends_with('/');
    // The matcher takes the folder mark as a flag, not as a slash: "x/out/" is asked as "x/out"
    // with is_dir true.
    const std::string plain = is_dir ? path.substr(0, path.size() - 1) : path;
    const bool git_ignores = by_git.contains(path);
    // An exception flips git's answer, so a listed path on which both agree fails too. For
    // build/keep.txt git says ignored, and false is expected here.
    const bool expected = c.differs_from_git.contains(path) ? !git_ignores : git_ignores;
    EXPECT_EQ(matcher.matches(plain, is_dir), expected)
        << c.name << ": " << path << (git_ignores ? " (git ignores it)" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GitignoreAgainstGit,
    ::testing::Values(
        IgnoreCase{"folders_and_suffixes",
                   "dist/\n*.log\n!keep.log\n",
                   {"dist/bundle.js", "logs/a.log", "keep.log", "logs/keep.log", "src/dist", "a/dist/x.js", "log"}},
        IgnoreCase{"comments_blanks_escapes",
                   "# comment\n\n\\#hash\n\\!bang\ntrail \nkept\\ \n",
                   {"#hash", "!bang", "trail", "trail ", "kept ", "kept", "# comment"}},
        IgnoreCase{"anchoring",
                   "/root.txt\nsub/file.txt\n/build\ndeep/*.o\n",
                   {"root.txt", "x/root.txt", "sub/file.txt", "a/sub/file.txt", "build/out", "src/build/out",
                    "deep/a.o", "deep/x/a.o", "x/deep/a.o"}},
        IgnoreCase{"double_star",
                   "**/cache\nlogs/**\na/**/b\nfoo**bar\n**/x/**/*.tmp\n",
                   {"cache", "p/q/cache", "cache/f", "logs/a", "logs/a/b/c", "logs", "a/b", "a/x/y/b", "ab", "foobar",
                    "foo-x-bar", "foo/bar", "x/1.tmp", "q/x/r/s/2.tmp", "q/y/3.tmp"}},
        IgnoreCase{"classes_and_wildcards",
                   "file?.txt\n[!a]*.c\n[a-c]x\n*.[oa]\n[[:digit:]]*.md\n[]]z\n",
                   {"file1.txt", "file/.txt", "file12.txt", "b.c", "a.c", "bx", "dx", "m.o", "m.a", "m.so", "9.md",
                    "x9.md", "]z", "sub/file2.txt"}},
        IgnoreCase{"negation_order",
                   "*.txt\n!important.txt\nimportant.txt\n!/docs/*.txt\n",
                   {"a.txt", "important.txt", "docs/readme.txt", "docs/sub/readme.txt"}},
        IgnoreCase{"dir_only", "out/\ntmp\n", {"out/", "out", "x/out/", "x/out/f", "tmp", "tmp/", "a/tmp/f"}},
        IgnoreCase{"reinclude_inside_excluded_folder",
                   "build/\n!build/keep.txt\ngen/*\n!gen/keep.txt\n",
                   {"build/keep.txt", "build/other.txt", "gen/keep.txt", "gen/other.txt"},
                   {"build/keep.txt"}},
        IgnoreCase{"non_ascii",
                   "caf\u00e9*\n*.\u00e9t\u00e9\n",
                   {"caf\u00e9.txt", "cafe.txt", "x/r\u00e9sum\u00e9.\u00e9t\u00e9"}}),
    [](const ::testing::TestParamInfo<IgnoreCase>& info) { return std::string(info.param.name); });

TEST(Wildmatch, MalformedPatternsNeverMatch) {
  EXPECT_FALSE(wildmatch("a\\", "a\\"));
  EXPECT_FALSE(wildmatch("[abc", "a"));
  // The brackets close, but the class name is unknown, which fails the whole pattern.
  EXPECT_FALSE(wildmatch("[[:nope:]]", "a"));
  EXPECT_TRUE(wildmatch("\\*", "*"));
  EXPECT_TRUE(GitignoreMatcher({"# only a comment", "", "   "}).empty());
}

}  // namespace
}  // namespace tolvek::core
