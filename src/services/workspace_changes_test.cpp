/*
 * Runs the readers on git repositories in temporary folders and checks names, letters, diffs and
 * errors. One fixture builds a working tree with staged, unstaged and untracked changes for three
 * tests; the others use a repository without a commit, folders that are no repository, and a table
 * of paths for normalize_filepath. The expected values depend on the fixture's order of steps,
 * since the staged readers see only what had reached the index.
 */
#include "services/workspace_changes.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::workspace_changes {
namespace {

using testing::GitRepo;

// A repository with one commit, then: an unstaged edit, a staged edit, a staged rename, an
// unstaged deletion, untracked files with unusual names, and an ignored file.
class WorkspaceChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write(".gitignore", "*.log\n");
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.write("old.txt", "a file that is renamed\nwith enough lines\nto count as the same\n");
    repo.write("gone.txt", "g\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});
    repo.write("a.txt", "a\nmore\n");
    repo.write("b.txt", "b\nstaged\n");
    // Only this edit and the rename below reach the index; the a.txt edit stays out of it, which
    // lets the tests tell the two comparisons apart.
    repo.git({"add", "b.txt"});
    repo.git({"mv", "old.txt", "new name.txt"});
    // Removed from disk but not from the index, so it is "D" against HEAD and missing from the
    // staged list.
    std::filesystem::remove(repo.path() / "gone.txt");
    repo.write("\xc3\xa9.txt", "e\n");
    repo.write("dir/\"q\" \\b.txt", "q\n");
    repo.write("line\nbreak.txt", "l\n");
    repo.write("x.log", "ignored\n");
  }
  GitRepo repo;
};

TEST_F(WorkspaceChanges, ListsEveryChangedFileByItsRealName) {
  const auto files = get_uncommitted_files(repo.path());
  ASSERT_TRUE(files.ok()) << files.error;
  // Sorted by bytes, so the name starting with 0xC3 comes after the ASCII ones. old.txt is missing
  // because the rename counts under its new name, x.log because it is ignored.
  EXPECT_EQ(files.value, (FileList{"a.txt", "b.txt", "dir/\"q\" \\b.txt", "gone.txt", "line\nbreak.txt", "new name.txt",
                                   "\u00e9.txt"}));
}

TEST_F(WorkspaceChanges, StatusLettersFollowGitsListThenTheUntrackedFiles) {
  const auto all = get_uncommitted_files_with_status(repo.path());
  ASSERT_TRUE(all.ok()) << all.error;
  // git diff HEAD pairs the rename only when both sides are in the comparison: they are here.
  const Value expected = {{"a.txt", "M"},
                          {"b.txt", "M"},
                          {"gone.txt", "D"},
                          {"new name.txt", "M"},
                          {"dir/\"q\" \\b.txt", "A"},
                          {"line\nbreak.txt", "A"},
                          {"\u00e9.txt", "A"}};
  EXPECT_EQ(all.value, expected) << all.value.dump();

  const auto staged = get_staged_files_with_status(repo.path());
  ASSERT_TRUE(staged.ok()) << staged.error;
  EXPECT_EQ(staged.value, (Value{{"b.txt", "M"}, {"new name.txt", "M"}})) << staged.value.dump();
}

TEST_F(WorkspaceChanges, DiffsAreTrimmedAndTheStagedOneHoldsOnlyTheIndex) {
  // A user's settings must not change what is read.
  repo.git({"config", "color.diff", "always"});
  // With this setting git prints "+++ a.txt", so finding "+++ b/a.txt" below shows that it had no
  // effect.
  repo.git({"config", "diff.noprefix", "true"});
  // The program `false` exits with an error, so a diff handed to it would fail.
  repo.git({"config", "diff.external", "false"});

  const auto all = get_uncommitted_diff(repo.path());
  ASSERT_TRUE(all.ok()) << all.error;
  ASSERT_TRUE(all.value.has_value());
  EXPECT_NE(all.value->find("+++ b/a.txt\n"), std::string::npos) << *all.value;
  EXPECT_NE(all.value->find("+more"), std::string::npos);
  // Colour codes start with the escape byte 0x1B.
  EXPECT_EQ(all.value->find('\x1b'), std::string::npos);
  EXPECT_NE(all.value->back(), '\n');

  const auto staged = get_staged_diff(repo.path());
  ASSERT_TRUE(staged.ok()) << staged.error;
  ASSERT_TRUE(staged.value.has_value());
  EXPECT_NE(staged.value->find("+staged"), std::string::npos);
  EXPECT_EQ(staged.value->find("a.txt"), std::string::npos);

  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "all"});
  EXPECT_TRUE(get_staged_diff(repo.path()).ok());
  // A failed read has no value either, hence the ok() check before this one.
  EXPECT_FALSE(get_staged_diff(repo.path()).value.has_value());
  EXPECT_FALSE(get_uncommitted_diff(repo.path()).value.has_value());
}

TEST(WorkspaceChangesWithoutCommit, ReportTheUntrackedFilesAlone) {
  GitRepo repo(false);
  repo.write("z.txt", "z\n");
  repo.write("a/b.txt", "b\n");
  // git diff HEAD fails here because HEAD names no commit, yet the readers must succeed.
  const auto files = get_uncommitted_files(repo.path());
  ASSERT_TRUE(files.ok()) << files.error;
  EXPECT_EQ(files.value, (FileList{"a/b.txt", "z.txt"}));
  const auto status = get_uncommitted_files_with_status(repo.path());
  ASSERT_TRUE(status.ok()) << status.error;
  EXPECT_EQ(status.value, (Value{{"a/b.txt", "A"}, {"z.txt", "A"}}));
  const auto diff = get_uncommitted_diff(repo.path());
  EXPECT_TRUE(diff.ok()) << diff.error;
  EXPECT_FALSE(diff.value.has_value());
  // Nothing was added to the index, so the untracked files do not show up.
  EXPECT_TRUE(get_staged_files_with_status(repo.path()).value.empty());
}

TEST(WorkspaceChangesFailures, AreReportedNeverTakenForAnEmptyList) {
  // git looks for a repository in the parent folders too, so this works only where temporary
  // folders lie outside a working tree.
  testing::TempDir plain;
  const std::filesystem::path missing = plain.path() / "missing";
  for (const auto& root : {plain.path(), missing}) {
    const auto files = get_uncommitted_files(root);
    EXPECT_FALSE(files.ok()) << root;
    EXPECT_TRUE(files.value.empty());
    const auto status = get_uncommitted_files_with_status(root);
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(status.value.empty());
    EXPECT_FALSE(get_staged_files_with_status(root).ok());
    const auto diff = get_staged_diff(root);
    EXPECT_FALSE(diff.ok());
    EXPECT_FALSE(diff.value.has_value());
    EXPECT_FALSE(get_uncommitted_diff(root).ok());
  }
  const std::string why = get_uncommitted_files(plain.path()).error;
  // Lowered first, because git commands differ in how they capitalise this message.
  EXPECT_NE(core::lower(why).find("not a git repository"), std::string::npos) << why;
}

struct NormalizeCase {
  const char* path;
  const char* root;
  const char* expected;
};

class NormalizeFilepath : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeFilepath, IsLexical) {
  const NormalizeCase& c = GetParam();
  EXPECT_EQ(normalize_filepath(c.path, c.root), c.expected) << c.path << " under " << c.root;
}

// "/repo/../repo/a.py" fixes the order of steps: the root goes first and leaves "../repo/a.py",
// while resolving ".." first would give "a.py". "/repository/a.py" shows that whole components are
// compared, the root "repo" that a relative root matches no absolute path, and the last case that
// a backslash is an ordinary character.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeFilepath,
    ::testing::Values(NormalizeCase{"/repo/src/./a.py", "/repo", "src/a.py"},
                      NormalizeCase{"src//b/../c.py", "/repo", "src/c.py"},
                      NormalizeCase{"./src/a.py", "/repo", "src/a.py"}, NormalizeCase{"/repo", "/repo", "."},
                      NormalizeCase{"/repo/", "/repo/", "."}, NormalizeCase{"/other/x.py", "/repo", "/other/x.py"},
                      NormalizeCase{"/repo/../repo/a.py", "/repo", "../repo/a.py"},
                      NormalizeCase{"../x.py", "/repo", "../x.py"}, NormalizeCase{"", "/repo", "."},
                      NormalizeCase{"/repository/a.py", "/repo", "/repository/a.py"},
                      NormalizeCase{"/repo/a.py", "repo", "/repo/a.py"}, NormalizeCase{"/a/../../b", "/repo", "/b"},
                      NormalizeCase{"a\\b.py", "/repo", "a\\b.py"}));

}  // namespace
}  // namespace tolvek::services::workspace_changes
