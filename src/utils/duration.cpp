#include "utils/duration.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/value.hpp"

namespace tolvek::utils {

namespace {

constexpr long long kMaxDurationSeconds = 100LL * 366 * 86400;

long long unit_seconds(char unit) {
  switch (unit) {
    case 's':
      return 1;
    case 'm':
      return 60;
    case 'h':
      return 3600;
    case 'd':
      return 86400;
    case 'w':
      return 7 * 86400;
    default:
      return 0;
  }
}

}  // namespace

std::chrono::seconds parse_duration(std::string_view text) {
  const std::string trimmed = core::strip(text);
  auto invalid = [&] {
    return core::InvalidInput("invalid duration " + core::quoted_form(std::string(text)) +
                              ": use a whole number and a unit s, m, h, d or w (e.g. 7d, 24h, 2w)");
  };
  if (trimmed.size() < 2) throw invalid();
  const long long per_unit = unit_seconds(core::lower(trimmed.substr(trimmed.size() - 1))[0]);
  if (per_unit == 0) throw invalid();
  long long count = 0;
  for (std::size_t i = 0; i + 1 < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c < '0' || c > '9') throw invalid();
    count = count * 10 + (c - '0');
    if (count * per_unit > kMaxDurationSeconds) {
      throw core::InvalidInput("duration " + core::quoted_form(std::string(text)) + " is longer than 100 years");
    }
  }
  return std::chrono::seconds(count * per_unit);
}

}  // namespace tolvek::utils
