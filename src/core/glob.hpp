#pragma once
// The one glob matcher, over "/"-separated paths: `*` and `?` stay within one segment, `**`
// spans segments (and "**/" may match no folder at all), `[...]` is a character class with `!`
// for negation; every other character matches itself.
#include <optional>
#include <string>
#include <string_view>

#include "core/regex.hpp"

namespace tolvek::core {

class Glob {
 public:
  // nullopt when the pattern cannot be compiled (a malformed class).
  [[nodiscard]] static std::optional<Glob> try_compile(std::string_view pattern) noexcept;
  // The whole path must match.
  bool matches(std::string_view path) const { return regex_.full_match(path); }

 private:
  explicit Glob(Regex regex) : regex_(std::move(regex)) {}
  Regex regex_;
};

// The regular expression (PCRE2 syntax) a glob stands for.
std::string glob_to_regex(std::string_view glob);

}  // namespace tolvek::core
