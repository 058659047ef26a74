/*
 * Turns time points into UTC text and ISO 8601 text back into time points. The formatters go
 * through format_utc(), which takes the whole seconds from split(); iso_utc() adds the
 * microseconds itself because strftime has no field for them. parse_iso() moves one position
 * through the text, mostly by way of digits(), checks ranges before any date arithmetic and
 * subtracts the offset last. No state is kept between calls.
 */
#include "core/clock.hpp"

#include <cstdio>
#include <ctime>
#include <vector>

namespace tolvek::core {

namespace {

// Whole seconds (floored) and the microseconds left over.
std::pair<std::time_t, long> split(TimePoint t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  long long secs = us / 1000000;
  long long rest = us % 1000000;
  // Division truncates toward zero, so a time before 1970 can leave a negative rest: -1
  // microsecond gives 0 and -1, turned here into second -1 and 999999 microseconds.
  if (rest < 0) {
    rest += 1000000;
    secs -= 1;
  }
  return {static_cast<std::time_t>(secs), static_cast<long>(rest)};
}

std::tm utc_tm(std::time_t secs) {
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Fixed-width decimal field; false when a character is not a digit or the text is short.
bool digits(std::string_view text, std::size_t& pos, std::size_t width, int& value) {
  // The position moves only on success; on failure `value` may hold a partial number.
  if (pos + width > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return true;
}

}  // namespace

TimePoint now() { return std::chrono::system_clock::now(); }

std::string format_utc(TimePoint t, const char* format) {
  std::tm tm = utc_tm(split(t).first);
  std::vector<char> buf(128);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::size_t n = std::strftime(buf.data(), buf.size(), format, &tm);
    // strftime returns 0 both for a buffer that is too small and for empty output, so only an
    // empty format is accepted as empty at once. Otherwise the buffer grows fourfold, from 128
    // bytes to 2 MiB on the eighth try, and after that the result is an empty string.
    if (n > 0 || format[0] == '\0') return std::string(buf.data(), n);
    buf.resize(buf.size() * 4);
  }
  return std::string();
}

std::string utc_stamp(TimePoint t) { return format_utc(t, "%Y-%m-%dT%H:%M:%SZ"); }
std::string utc_stamp_now() { return utc_stamp(now()); }

std::string iso_utc(TimePoint t) {
  auto [secs, micros] = split(t);
  std::string out = format_utc(t, "%Y-%m-%dT%H:%M:%S");
  if (micros != 0) {
    // A point, six digits and the final NUL fill the eight bytes exactly, since split() keeps the
    // rest below 1000000.
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%06ld", micros);
    out += frac;
  }
  return out + "+00:00";
}

std::string iso_utc_now() { return iso_utc(now()); }

std::optional<TimePoint> parse_iso(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long micros = 0;
  int offset_minutes = 0;
  if (!digits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' || !digits(text, pos, 2, month) ||
      pos >= text.size() || text[pos++] != '-' || !digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  // The month is tested before the day because days_in_month() uses it as a table index.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (pos < text.size()) {
    char sep = text[pos++];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    if (!digits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' || !digits(text, pos, 2, minute)) {
      return std::nullopt;
    }
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!digits(text, pos, 2, second)) return std::nullopt;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        std::size_t start = pos;
        // Each digit is worth a tenth of the one before: "5" gives 500000. After six digits the
        // scale is 0 and further ones are read but dropped, so "1234567" gives 123456.
        long scale = 100000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          if (scale > 0) {
            micros += (text[pos] - '0') * scale;
            scale /= 10;
          }
          ++pos;
        }
        if (pos == start) return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (pos < text.size()) {
      char sign = text[pos++];
      if (sign == 'Z' || sign == 'z') {
        if (pos != text.size()) return std::nullopt;
      } else if (sign == '+' || sign == '-') {
        int oh = 0, om = 0;
        if (!digits(text, pos, 2, oh)) return std::nullopt;
        if (pos < text.size()) {
          if (text[pos] == ':') ++pos;
          if (!digits(text, pos, 2, om)) return std::nullopt;
        }
        if (pos != text.size() || oh > 23 || om > 59) return std::nullopt;
        offset_minutes = (oh * 60 + om) * (sign == '-' ? -1 : 1);
      } else {
        return std::nullopt;
      }
    }
  }
  // A time without an offset is taken as UTC: every stamp this tool writes is UTC.
  using namespace std::chrono;
  auto date = sys_days(year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                      std::chrono::day(static_cast<unsigned>(day))));
  // Local time minus its offset is UTC: 19:13:14 at -0500 has an offset of -300 minutes, so five
  // hours are added and it becomes 00:13:14 the next day.
  auto point = time_point_cast<system_clock::duration>(date) + hours(hour) + minutes(minute) + seconds(second) +
               microseconds(micros) - minutes(offset_minutes);
  return TimePoint(point);
}

}  // namespace tolvek::core
