#pragma once
#include <optional>
#include <string>

namespace tolvek::core {

// The variable's value, or nullopt when unset.
[[nodiscard]] std::optional<std::string> get_env(const char* name);
// The value when set and non-empty.
[[nodiscard]] std::optional<std::string> get_env_nonempty(const char* name);

}  // namespace tolvek::core
