#include "core/repo_root.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

namespace fs = std::filesystem;
using tolvek::testing::GitRepo;
using tolvek::testing::ScopedCwd;
using tolvek::testing::TempDir;

TEST(RepoRoot, InsideAndOutsideRepository) {
  GitRepo repo;
  fs::create_directories(repo.path() / "sub" / "dir");
  {
    ScopedCwd here(repo.path() / "sub" / "dir");
    EXPECT_EQ(find_repo_root(), repo.path());
  }
  EXPECT_EQ(find_repo_root_from(repo.path() / "sub"), repo.path());

  TempDir outside;
  ScopedCwd here(outside.path());
  EXPECT_EQ(find_repo_root(), std::nullopt);
  EXPECT_EQ(find_repo_root_from(outside.path() / "missing"), std::nullopt);
}

TEST(RepoRoot, FastLookupAgreesWithGit) {
  GitRepo repo;
  fs::create_directories(repo.path() / "sub" / "dir");
  {
    ScopedCwd here(repo.path() / "sub" / "dir");
    EXPECT_EQ(find_repo_root_fast(), find_repo_root());
  }
  EXPECT_EQ(find_repo_root_fast_from(repo.path() / "sub"), repo.path());

  // A linked worktree has a `.git` file; a `.git` folder without HEAD is no repository.
  TempDir outside;
  outside.write("tree/.git", "gitdir: /elsewhere\n");
  fs::create_directories(outside.path() / "tree" / "deep");
  EXPECT_EQ(find_repo_root_fast_from(outside.path() / "tree" / "deep"), outside.path() / "tree");
  fs::create_directories(outside.path() / "fake" / ".git");
  EXPECT_EQ(find_repo_root_fast_from(outside.path() / "fake"), std::nullopt);
  ScopedCwd here(outside.path());
  EXPECT_EQ(find_repo_root_fast(), std::nullopt);
}

// Only the working tree's own git folder is one: a `.git` an archive ships that names another
// repository's folder (its main one, a worktree's or a submodule's), or is a link to one, gives
// none, since whatever the tool keeps or removes there is that repository's.
TEST(RepoRoot, TheGitFolderIsOnlyTheWorkingTreesOwn) {
  GitRepo repo;
  const TempDir elsewhere;
  const fs::path tree = elsewhere.path() / "tree";
  repo.git({"worktree", "add", "-q", "-b", "side", tree.string()});
  tolvek::testing::add_submodule(repo, "sub", {{"a.txt", "a\n"}});
  const auto same = [](const std::optional<fs::path>& found, const fs::path& expected) {
    std::error_code ec;
    return found && fs::equivalent(*found, expected, ec);
  };
  EXPECT_TRUE(same(find_git_dir(repo.path()), repo.path() / ".git"));
  EXPECT_TRUE(same(read_git_dir(repo.path()), repo.path() / ".git"));
  EXPECT_TRUE(same(find_git_dir(tree), repo.path() / ".git/worktrees/tree"));
  EXPECT_TRUE(same(read_git_dir(tree), repo.path() / ".git/worktrees/tree"));
  EXPECT_TRUE(same(find_git_dir(repo.path() / "sub"), repo.path() / ".git/modules/sub"));
  EXPECT_TRUE(same(read_git_dir(repo.path() / "sub"), repo.path() / ".git/modules/sub"));

  struct Case {
    const char* name;
    std::function<void(const fs::path& archive)> place;
  };
  const std::vector<Case> cases = {
      {"a .git file naming another repository's git folder",
       [&](const fs::path& archive) {
         tolvek::testing::write_raw(archive / ".git", "gitdir: " + (repo.path() / ".git").string() + "\n");
       }},
      {"a .git file naming another worktree's",
       [&](const fs::path& archive) {
         tolvek::testing::write_raw(archive / ".git",
                                    "gitdir: " + (repo.path() / ".git/worktrees/tree").string() + "\n");
       }},
      {"a .git file naming another submodule's",
       [&](const fs::path& archive) {
         tolvek::testing::write_raw(archive / ".git", "gitdir: " + (repo.path() / ".git/modules/sub").string() + "\n");
       }},
      {"a .git link to another repository's git folder",
       [&](const fs::path& archive) { fs::create_directory_symlink(repo.path() / ".git", archive / ".git"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir archive;
    c.place(archive.path());
    EXPECT_EQ(find_git_dir(archive.path()), std::nullopt);
    EXPECT_EQ(read_git_dir(archive.path()), std::nullopt);
    // As in a hook of that repository, which git runs with GIT_DIR set to it.
    tolvek::testing::ScopedEnv hook;
    hook.set("GIT_DIR", (repo.path() / ".git").string());
    EXPECT_EQ(find_git_dir(archive.path()), std::nullopt);
  }
}

}  // namespace
}  // namespace tolvek::core
