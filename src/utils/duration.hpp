#pragma once
// Lengths of time written the short way: a whole number and a unit, "45s", "30m", "24h", "7d",
// "2w" (unit letters in either case, blanks around the text allowed).
#include <chrono>
#include <string_view>

namespace tolvek::utils {

// Throws core::InvalidInput for any other text, and for a length over 100 years (a window that long would
// leave the range the clock can subtract from now).
[[nodiscard]] std::chrono::seconds parse_duration(std::string_view text);

}  // namespace tolvek::utils
