/*
 * Checks formatting and parsing against fixed instants, mostly variations of second 1797466394, so
 * that the results do not depend on the current time. The two directions are tested apart and then
 * together by a round trip.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

namespace tolvek::core {
namespace {

TimePoint at(long long seconds, long long micros = 0) {
  const auto since_epoch = std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
  return TimePoint(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

TEST(ClockFormat, StampsAndIso) {
  const auto t = at(1797466394);  // 2026-12-17T00:13:14Z
  EXPECT_EQ(utc_stamp(t), "2026-12-17T00:13:14Z");
  EXPECT_EQ(iso_utc(t), "2026-12-17T00:13:14+00:00");
  EXPECT_EQ(iso_utc(at(1797466394, 123456)), "2026-12-17T00:13:14.123456+00:00");
  EXPECT_EQ(iso_utc(at(1797466394, 5)), "2026-12-17T00:13:14.000005+00:00");
  EXPECT_EQ(format_utc(t, "%Y/%m/%d %H:%M"), "2026/12/17 00:13");
  EXPECT_EQ(utc_stamp(at(-1)), "1969-12-31T23:59:59Z");
}

TEST(ClockParse, Accepted) {
  struct Case {
    const char* text;
    long long seconds;
    long long micros;
  };
  const std::vector<Case> cases = {
      {"2026-12-17T00:13:14Z", 1797466394, 0},
      {"2026-12-17T00:13:14+00:00", 1797466394, 0},
      {"2026-12-17T00:13:14.123456+00:00", 1797466394, 123456},
      {"2026-12-17T00:13:14.5Z", 1797466394, 500000},
      {"2026-12-17T00:13:14.1234567Z", 1797466394, 123456},
      {"2026-12-17T02:13:14+02:00", 1797466394, 0},
      {"2026-12-16T19:13:14-0500", 1797466394, 0},
      {"2026-12-17 00:13:14", 1797466394, 0},
      {"2026-12-17T00:13", 1797466380, 0},
      {"2026-12-17", 1797465600, 0},
      {"2024-02-29", 1709164800, 0},
  };
  // The shorter texts count what they leave out as zero: without seconds the result is 14 less,
  // 1797466380, and without a time it is midnight, another 780 seconds less.
  for (const auto& c : cases) {
    auto t = parse_iso(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(*t, at(c.seconds, c.micros)) << c.text;
  }
}

TEST(ClockParse, Rejected) {
  // "2023-02-29" fails because 2023 is no leap year, "14.Z" for a fraction without digits, and
  // "+2" for an offset hour of one digit.
  for (const char* text :
       {"", "yesterday", "2026-13-01", "2026-02-30", "2023-02-29", "2026-12-17T25:00:00Z", "2026-12-17T00:13:14Q",
        "2026-12-17T00:13:14Zjunk", "2026-12-17T00:13:14.Z", "26-12-17", "2026-12-17T", "2026-12-17T00:13:14+2"}) {
    EXPECT_EQ(parse_iso(text), std::nullopt) << text;
  }
}

TEST(ClockParse, RoundTripsOwnFormats) {
  const auto t = at(1797466394, 987654);
  EXPECT_EQ(parse_iso(iso_utc(t)), t);
  // utc_stamp() writes no fraction, so the 987654 microseconds do not come back.
  EXPECT_EQ(parse_iso(utc_stamp(t)), at(1797466394));
}

}  // namespace
}  // namespace tolvek::core
