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

TEST(FileLockTest, ForFileGoesAheadWithoutTheLockWhenItIsHeld) {
  tolvek::testing::TempDir dir;
  const auto target = dir.path() / "attention.jsonl";
  EXPECT_EQ(FileLock::lock_path_for(target), dir.path() / "attention.jsonl.lock");
  std::optional<FileLock> held = FileLock::for_file(target);
  ASSERT_TRUE(held);
  EXPECT_FALSE(FileLock::for_file(target, std::chrono::milliseconds(20)));
  held.reset();
  EXPECT_TRUE(FileLock::for_file(target, std::chrono::milliseconds(20)));

  dir.write("blocker", "a file where a folder should be");
  EXPECT_FALSE(FileLock::for_file(dir.path() / "blocker" / "log.jsonl", std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace tolvek::utils
