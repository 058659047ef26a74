#include "core/repo_root.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tolvek::core
