#include "utils/duration.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace tolvek::utils {
namespace {

TEST(Duration, ReadsAWholeNumberAndAUnit) {
  const struct {
    const char* text;
    long long seconds;
  } cases[] = {
      {"7d", 7 * 86400}, {"24h", 24 * 3600},  {"2w", 14 * 86400}, {"30m", 1800},
      {"45s", 45},       {" 3D ", 3 * 86400}, {"0d", 0},          {"007h", 7 * 3600},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text).count(), c.seconds) << c.text;
}

TEST(Duration, RefusesOtherTextAndEndlessWindows) {
  for (const char* text : {"", "d", "7", "7x", "-7d", "1.5d", "7 d", "seven days", "99999999999999999999d", "40000w"}) {
    EXPECT_THROW(static_cast<void>(parse_duration(text)), core::InvalidInput) << text;
  }
}

}  // namespace
}  // namespace tolvek::utils
