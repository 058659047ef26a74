/*
 * Exercises Aider detection through real environment variables, working folders and links. The
 * fixture clears both of the row's signs before each test, so a result depends on what the test
 * sets up; the history cases then reach the folder walk because no variable answers first.
 */
#include "agents/aider.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::agents {
namespace {

namespace fs = std::filesystem;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;

class AiderDetect : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.unset("AIDER_MODEL");
    env_.unset("AIDER_ANALYTICS_LOG");
  }
  ScopedEnv env_;
  TempDir dir_;
  AiderAdapter aider_;
};

TEST_F(AiderDetect, EnvironmentFirst) {
  ScopedCwd cwd(dir_.path());
  EXPECT_FALSE(aider_.detect());
  // Set but empty is not a sign: the row gives no required value, so any non-empty text counts and
  // "" does not.
  env_.set("AIDER_MODEL", "");
  env_.set("AIDER_ANALYTICS_LOG", "");
  EXPECT_FALSE(aider_.detect());
  env_.set("AIDER_ANALYTICS_LOG", "/tmp/a.jsonl");
  EXPECT_TRUE(aider_.detect());
  env_.unset("AIDER_ANALYTICS_LOG");
  env_.set("AIDER_MODEL", "gpt-x");
  EXPECT_TRUE(aider_.detect());
}

TEST_F(AiderDetect, NearestHistoryFromTheRealWorkingFolder) {
  dir_.write("a/.aider.chat.history.md", "# chat");
  fs::create_directories(dir_.path() / "a/b/c/.aider.chat.history.md");  // a folder: passed over
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "a/b/c", dir_.path() / "elsewhere/link");
  {
    // The walk starts at the real a/b/c, passes over the folder named like the history there,
    // finds nothing in b and stops at the file in a. Climbing by the link's own path would go
    // through elsewhere and miss it.
    ScopedCwd cwd(dir_.path() / "elsewhere/link");
    EXPECT_TRUE(aider_.detect());
    EXPECT_EQ(detail::find_aider_history(), fs::canonical(dir_.path()) / "a/.aider.chat.history.md");
  }
  ScopedCwd cwd(dir_.path() / "elsewhere");
  EXPECT_FALSE(detail::find_aider_history());
}

TEST_F(AiderDetect, HistoryThatIsALinkToAFileCounts) {
  dir_.write("real.md", "x");
  fs::create_directories(dir_.path() / "w");
  fs::create_symlink(dir_.path() / "real.md", dir_.path() / "w/.aider.chat.history.md");
  ScopedCwd cwd(dir_.path() / "w");
  EXPECT_TRUE(aider_.detect());
}

TEST_F(AiderDetect, DeletedWorkingFolderGivesFalse) {
  // In a child, so the test process never sits in a folder that is gone.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports by exit code: 0 for not detected, 1 for detected, 2 when it could not enter
  // the folder. _exit skips the destructors and exit handlers it shares with the parent, such as
  // the removal of temporary files.
  if (pid == 0) {
    const fs::path gone = dir_.path() / "gone";
    fs::create_directories(gone);
    if (::chdir(gone.c_str()) != 0) ::_exit(2);
    fs::remove(gone);
    ::_exit(aider_.detect() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(AiderDetect, NoSessionIdEvenBesideAHistory) {
  dir_.write(".aider.chat.history.md", "x");
  EXPECT_EQ(aider_.get_session_id(dir_.path()), std::nullopt);
  EXPECT_EQ(aider_.list_sessions(dir_.path()), core::Value::array());
}

}  // namespace
}  // namespace tolvek::agents
