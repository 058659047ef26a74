/*
 * Copies variables out of the environment, so a result stays valid after later changes to it.
 */
#include "core/env.hpp"

#include <cstdlib>

namespace tolvek::core {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> get_env_nonempty(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace tolvek::core
