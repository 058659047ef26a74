#include "utils/filelock.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tolvek::utils {
namespace {

TEST(FileLockTest, SecondHolderTimesOutUntilReleased) {
  tolvek::testing::TempDir dir;
  auto lock_path = dir.path() / "missing" / "folder" / "store.lock";
  auto first = FileLock::acquire(lock_path, std::chrono::milliseconds(100));
  ASSERT_TRUE(first);  // the folder was created
  EXPECT_FALSE(FileLock::acquire(lock_path, std::chrono::milliseconds(100)));
  EXPECT_FALSE(FileLock::acquire(lock_path, std::chrono::milliseconds(0)));

  FileLock moved = std::move(*first);
  first.reset();  // the moved-from lock releases nothing
  EXPECT_FALSE(FileLock::acquire(lock_path, std::chrono::milliseconds(0)));

  { FileLock gone = std::move(moved); }
  EXPECT_TRUE(FileLock::acquire(lock_path, std::chrono::milliseconds(0)));
}

TEST(FileLockTest, UnopenableLockFileGivesNullopt) {
  tolvek::testing::TempDir dir;
  dir.write("blocker", "x");
  EXPECT_FALSE(FileLock::acquire(dir.path() / "blocker" / "x.lock", std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace tolvek::utils
