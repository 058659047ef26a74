/*
 * Checks that the root is found from a subfolder and that a folder outside a repository raises the
 * command error.
 */
#include "commands/common/repo.hpp"

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands {
namespace {

namespace fs = std::filesystem;
using tolvek::testing::GitRepo;
using tolvek::testing::ScopedCwd;
using tolvek::testing::TempDir;

TEST(RepoRoot, StrictLookupFailsOutsideARepository) {
  GitRepo repo;
  fs::create_directories(repo.path() / "sub");
  {
    // The inner block restores the working folder before the second half moves to one outside the
    // repository.
    ScopedCwd here(repo.path() / "sub");
    EXPECT_EQ(get_repo_root(), repo.path());
  }
  TempDir outside;
  ScopedCwd here(outside.path());
  try {
    get_repo_root();
    FAIL() << "expected a command error";
  } catch (const cli::CommandError& e) {
    EXPECT_NE(std::string(e.what()).find("git repository"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvek::commands
