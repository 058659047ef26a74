#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::core {

// The variable's value, or nullopt when unset.
[[nodiscard]] std::optional<std::string> get_env(const char* name);
// The value when set and non-empty.
[[nodiscard]] std::optional<std::string> get_env_nonempty(const char* name);
// The names of the environment's variables that begin with `prefix`.
std::vector<std::string> env_names_with_prefix(std::string_view prefix);

}  // namespace tolvek::core
