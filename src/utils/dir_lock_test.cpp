#include "utils/dir_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "support/test_support.hpp"

namespace tolvek::utils {
namespace {

namespace fs = std::filesystem;
using tolvek::testing::TempDir;

std::string read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_pid(const fs::path& dir, const std::string& text) {
  fs::create_directories(dir);
  std::ofstream(dir / "pid") << text;
}

pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(DirLock, HoldsTheFolderWithItsPidAndRemovesIt) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "x.lock";
  {
    auto lock = DirLock::acquire(dir);
    ASSERT_TRUE(lock);
    EXPECT_EQ(read_raw(dir / "pid"), std::to_string(::getpid()) + "\n");
    EXPECT_FALSE(DirLock::acquire(dir)) << "not re-entrant";
    EXPECT_TRUE(fs::is_directory(dir));
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST(DirLock, OwnersThatMayLiveKeepTheirLock) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "x.lock";
  for (const std::string& pid_text :
       {std::to_string(::getppid()), std::string(""), std::string("garbage"), std::string("0"), std::string("-5")}) {
    fs::remove_all(dir);
    write_pid(dir, pid_text);
    EXPECT_FALSE(DirLock::acquire(dir)) << pid_text;
    EXPECT_EQ(read_raw(dir / "pid"), pid_text);
  }
  fs::remove_all(dir);
  fs::create_directories(dir);  // no pid file at all
  EXPECT_FALSE(DirLock::acquire(dir));
}

TEST(DirLock, DeadOwnersLockIsTakenOver) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "x.lock";
  write_pid(dir, std::to_string(dead_pid()) + "\n");
  std::ofstream(dir / "leftover.tmp") << "x";
  auto lock = DirLock::acquire(dir);
  ASSERT_TRUE(lock);
  EXPECT_EQ(read_raw(dir / "pid"), std::to_string(::getpid()) + "\n");
  EXPECT_FALSE(fs::exists(dir / "leftover.tmp"));
}

TEST(DirLock, OtherCreationFailuresThrow) {
  TempDir tmp;
  EXPECT_THROW(DirLock::acquire(tmp.path() / "missing" / "x.lock"), fs::filesystem_error);
}

TEST(DirLock, TerminationRemovesTheFolder) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "x.lock";
  EXPECT_EXIT(
      {
        auto lock = DirLock::acquire(dir);
        if (lock) ::raise(SIGTERM);
        ::_exit(3);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(fs::exists(dir));
}

volatile std::sig_atomic_t g_previous_handler_ran = 0;
extern "C" void note_signal(int) { g_previous_handler_ran = 1; }

TEST(DirLock, SignalRemovesTheFolderThenReachesThePreviousHandler) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "x.lock";
  struct sigaction mine {
  }, saved{};
  mine.sa_handler = note_signal;
  sigemptyset(&mine.sa_mask);
  ::sigaction(SIGHUP, &mine, &saved);
  g_previous_handler_ran = 0;
  {
    auto lock = DirLock::acquire(dir);
    ASSERT_TRUE(lock);
    ::raise(SIGHUP);
    EXPECT_EQ(g_previous_handler_ran, 1);
    EXPECT_FALSE(fs::exists(dir));
  }
  struct sigaction after {};
  ::sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, note_signal);
  {
    auto lock = DirLock::acquire(dir);
    ASSERT_TRUE(lock);
  }
  ::sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, note_signal) << "released locks put the previous handlers back";
  ::sigaction(SIGHUP, &saved, nullptr);
}

}  // namespace
}  // namespace tolvek::utils
