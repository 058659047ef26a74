#include "utils/locked.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tolvek::utils {
namespace {

TEST(LockedTest, GoesAheadWithoutTheLockWhenItIsHeld) {
  testing::TempDir dir;
  const auto target = dir.path() / "attention.jsonl";
  EXPECT_EQ(lock_path_for(target), dir.path() / "attention.jsonl.lock");
  std::optional<FileLock> held = locked(target);
  ASSERT_TRUE(held);
  EXPECT_FALSE(locked(target, std::chrono::milliseconds(20)));
  held.reset();
  EXPECT_TRUE(locked(target, std::chrono::milliseconds(20)));
}

TEST(LockedTest, AnUnopenableLockFileIsNoError) {
  testing::TempDir dir;
  dir.write("blocker", "a file where a folder should be");
  EXPECT_FALSE(locked(dir.path() / "blocker" / "log.jsonl", std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace tolvek::utils
