/*
 * Checks that a descriptor is closed when its holder goes, is reset or is assigned over, and stays
 * open through moves and release. The tests keep the raw number and ask the kernel about it after
 * the holder has let go.
 */
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

namespace tolvek::core {
namespace {

// EBADF is the one error that means closed. A number can be reused, so the tests open nothing
// between a close and this check.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd> && std::is_nothrow_move_assignable_v<UniqueFd>);
// The bool conversion is explicit, so a holder cannot slip into an int or arithmetic by accident.
static_assert(!std::is_convertible_v<UniqueFd, bool>);

TEST(UniqueFd, ClosesWhenTheHolderGoes) {
  int raw = -1;
  {
    const UniqueFd fd(open_null());
    ASSERT_TRUE(fd);
    raw = fd.get();
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
  EXPECT_FALSE(UniqueFd());
  EXPECT_EQ(UniqueFd().get(), -1);
}

TEST(UniqueFd, MovesOwnershipAndClosesWhatItReplaces) {
  UniqueFd first(open_null());
  UniqueFd second(open_null());
  const int first_raw = first.get();
  const int second_raw = second.get();

  second = std::move(first);
  EXPECT_FALSE(is_open(second_raw));
  EXPECT_EQ(second.get(), first_raw);
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from holder is empty by contract

  UniqueFd third(std::move(second));
  EXPECT_EQ(third.get(), first_raw);
  auto& self = third;
  // self is third, so operator= returns before release and the descriptor stays put.
  third = std::move(self);
  EXPECT_TRUE(is_open(first_raw));
  EXPECT_EQ(third.get(), first_raw);
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOverAndResetClosesIt) {
  UniqueFd fd(open_null());
  const int raw = fd.release();
  EXPECT_FALSE(fd);
  EXPECT_TRUE(is_open(raw));

  fd.reset(raw);
  EXPECT_EQ(fd.get(), raw);
  fd.reset(raw);  // the same descriptor again is kept, not closed
  EXPECT_TRUE(is_open(raw));
  fd.reset();
  EXPECT_FALSE(fd);
  EXPECT_FALSE(is_open(raw));
}

}  // namespace
}  // namespace tolvek::core
