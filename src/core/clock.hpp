#pragma once
// UTC time in the formats the tool writes.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tolvek::core {

using TimePoint = std::chrono::system_clock::time_point;

TimePoint now();
// "%Y-%m-%dT%H:%M:%SZ"
std::string utc_stamp(TimePoint t);
std::string utc_stamp_now();
// Python datetime.now(timezone.utc).isoformat(): "2026-12-17T00:13:14.123456+00:00"
// (microseconds left out when zero, as Python does).
std::string iso_utc(TimePoint t);
std::string iso_utc_now();
// strftime-style formatting in UTC.
std::string format_utc(TimePoint t, const char* format);
// Reads ISO 8601 ("Z" or an offset, optional fraction, date only); nullopt when malformed.
[[nodiscard]] std::optional<TimePoint> parse_iso(std::string_view text);

}  // namespace tolvek::core
