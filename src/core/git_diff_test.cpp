/*
 * Exercises the patch and list parsers on literal text, and the diff hashes on real temporary
 * repositories. The parser tests pin down quoting, line numbers and the handling of NUL-separated
 * items. The hash test stages a change, hashes it, commits it and hashes the commit, in that
 * order, and expects equal digests. A last check asks for a commit the repository does not hold
 * and expects an error instead of a hash.
 */
#include "core/git_diff.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tolvek::core::diff {
namespace {

// One "+++ " header, without that marker, and the path expected from it.
struct HeaderCase {
  const char* header;
  const char* path;
};

class NewFilePath : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(NewFilePath, UndoesGitsQuoting) { EXPECT_EQ(new_file_path(GetParam().header), GetParam().path); }

// The octal pair \303\251 is the UTF-8 form of one accented letter. The byte \377 cannot occur in
// UTF-8, so the replacement character is expected for it.
INSTANTIATE_TEST_SUITE_P(Cases, NewFilePath,
                         ::testing::Values(HeaderCase{"b/src/app.py", "src/app.py"},
                                           HeaderCase{"b/with space.txt\t", "with space.txt"},
                                           HeaderCase{"\"b/caf\\303\\251.md\"", "caf\u00e9.md"},
                                           HeaderCase{"\"b/a\\\"q\\\\b\\tc\"", "a\"q\\b\tc"},
                                           HeaderCase{"\"b/line\\nbreak\"", "line\nbreak"}, HeaderCase{"/dev/null", ""},
                                           HeaderCase{"\"b/bad\\377\"", "bad\ufffd"}));

TEST(AddedLines, NumbersTheNewFileLinesOfEachHunk) {
  const std::string patch =
      "diff --git a/a.txt b/a.txt\n"
      "--- a/a.txt\n"
      "+++ b/a.txt\n"
      "@@ -1,2 +1,3 @@\n"
      " one\n"
      "-two\n"
      "+TWO\r\n"
      "+++ three\n"
      "@@ -10 +11,1 @@\n"
      "+eleven\n"
      "diff --git a/gone.txt b/gone.txt\n"
      "--- a/gone.txt\n"
      "+++ /dev/null\n"
      "@@ -1 +0,0 @@\n"
      "-bye\n";
  const auto lines = added_lines(patch);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].file, "a.txt");
  EXPECT_EQ(lines[0].line, 2);
  EXPECT_EQ(lines[0].text, "TWO");
  EXPECT_EQ(lines[1].line, 3);
  EXPECT_EQ(lines[1].text, "++ three");  // inside a hunk, "+++" is an added line, not a header
  EXPECT_EQ(lines[2].line, 11);
  EXPECT_EQ(lines[2].text, "eleven");
}

TEST(NulLists, KeepNamesAsTheyAre) {
  using namespace std::string_literals;
  // The s suffix builds a std::string of the literal's full length; a plain literal would end at
  // its first NUL.
  EXPECT_EQ(nul_items("a b\0\"q\"\0\0new\nline\0"s), (std::vector<std::string>{"a b", "\"q\"", "new\nline"}));
  EXPECT_TRUE(nul_items("").empty());

  // "R087" and "C100" each take two paths, "M" and "D" one.
  const auto entries = name_status_entries("M\0a.txt\0R087\0old name\0new\\name\0C100\0s\0d\0D\0x\0A\0"s);
  ASSERT_EQ(entries.size(), 4u);  // the last code has no path: dropped
  EXPECT_EQ(entries[0].code, "M");
  EXPECT_EQ(entries[0].paths, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(entries[1].code, "R087");
  EXPECT_EQ(entries[1].paths, (std::vector<std::string>{"old name", "new\\name"}));
  EXPECT_EQ(entries[2].paths, (std::vector<std::string>{"s", "d"}));
  EXPECT_EQ(entries[3].code, "D");
}

// What is attested before a commit is the hash of `git diff --staged`; what the commit holds is
// hashed after it. Both must agree for every kind of change, also for the first commit of a
// repository and for a merge, whatever the user's diff settings.
TEST(CommitDiffHash, EqualsTheStagedDiffHashTakenJustBeforeTheCommit) {
  using testing::GitRepo;
  // `stage` must leave its change in the index, uncommitted, since the loop below hashes it first
  // and commits it afterwards. `initial_commit` is false where the commit under test has to be the
  // repository's first.
  struct Case {
    const char* name;
    bool initial_commit;
    std::function<void(const GitRepo&)> stage;
  };
  const std::vector<Case> cases = {
      {"first commit of a repository", false,
       [](const GitRepo& repo) {
         repo.write("a.txt", "one\n");
         repo.git({"add", "a.txt"});
       }},
      {"modified, renamed, mode, binary, deleted", true,
       [](const GitRepo& repo) {
         repo.write("keep.txt", "one\ntwo\nthree\n");
         repo.write("old name.txt", "moved\nas\nit\nis\n");
         repo.write("gone.txt", "x\n");
         // The explicit length of 6 keeps the leading NUL, which would otherwise end the string at
         // once. The NUL also makes git treat the file as binary.
         repo.write("blob.bin", std::string("\0\1\2bin", 6));
         repo.git({"add", "."});
         repo.git({"commit", "-q", "-m", "base"});
         repo.write("keep.txt", "one\n2\nthree\n");
         repo.git({"mv", "old name.txt", "new name.txt"});
         repo.git({"update-index", "--chmod=+x", "blob.bin"});
         repo.git({"rm", "-q", "gone.txt"});
         // git mv and git rm update the index themselves, but the rewritten keep.txt needs this
         // add.
         repo.git({"add", "."});
       }},
      {"colour and prefix settings", true,
       [](const GitRepo& repo) {
         // "always" colours output even when it goes to a pipe, so the escape codes become part of
         // the hashed bytes. The settings stay in force for both hashes.
         repo.git({"config", "color.ui", "always"});
         repo.git({"config", "diff.noprefix", "true"});
         repo.write("a.txt", "coloured\n");
         repo.git({"add", "a.txt"});
       }},
      {"merge, against its first parent", true,
       [](const GitRepo& repo) {
         repo.git({"checkout", "-q", "-b", "side"});
         repo.write("side.txt", "side\n");
         repo.git({"add", "side.txt"});
         repo.git({"commit", "-q", "-m", "side"});
         repo.git({"checkout", "-q", "main"});
         repo.write("main.txt", "main\n");
         repo.git({"add", "main.txt"});
         repo.git({"commit", "-q", "-m", "main"});
         // --no-commit stops with the merge result staged, so it can be hashed first; the commit
         // in the loop then completes the merge with two parents. Against main, the staged change
         // is side.txt.
         repo.git({"merge", "-q", "--no-commit", "--no-ff", "side"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GitRepo repo(c.initial_commit);
    c.stage(repo);
    const DiffHash staged = staged_diff_hash(repo.path());
    // ASSERT rather than EXPECT: the digest is dereferenced further down, which needs a value.
    ASSERT_TRUE(staged.hash) << staged.error;
    repo.git({"commit", "-q", "--no-edit", "-m", c.name});
    // rev-parse prints a line end after the object name; strip removes it.
    const DiffHash made = commit_diff_hash(repo.path(), strip(repo.git({"rev-parse", "HEAD"})));
    ASSERT_TRUE(made.hash) << made.error;
    EXPECT_EQ(*made.hash, *staged.hash);
  }
  const GitRepo repo;
  // Forty hex digits form a well-shaped object name, so the failure comes from the lookup and not
  // from the syntax.
  const DiffHash unknown = commit_diff_hash(repo.path(), std::string(40, 'a'));
  EXPECT_FALSE(unknown.hash);
  EXPECT_NE(unknown.error.find("is not in this repository"), std::string::npos) << unknown.error;
}

}  // namespace
}  // namespace tolvek::core::diff
