#pragma once
// Whether this process runs inside a coding agent, judged from the agents' own environment
// variables only.
#include <array>
#include <cstddef>
#include <string_view>

#include "agents/agent_table.hpp"

namespace tolvek::wiring::agent_presence {

// The loops take the names by reference: GCC 12 refuses a copy of them in a constant expression.
namespace detail {
constexpr std::size_t count_agent_env_vars() {
  std::size_t n = 0;
  for (const agents::AgentRow& row : agents::agent_table()) {
    for (const std::string_view& name : row.presence_env) n += name.empty() ? 0 : 1;
  }
  return n;
}
[[nodiscard]] constexpr std::array<std::string_view, count_agent_env_vars()> build_agent_env_vars() {
  std::array<std::string_view, count_agent_env_vars()> names{};
  std::size_t i = 0;
  for (const agents::AgentRow& row : agents::agent_table()) {
    for (const std::string_view& name : row.presence_env) {
      if (!name.empty()) names[i++] = name;
    }
  }
  return names;
}
}  // namespace detail

// The agents' own variables: every row's presence_env, in table order.
inline constexpr auto AGENT_ENV_VARS = detail::build_agent_env_vars();

// True when any of AGENT_ENV_VARS is set to a non-empty value (any value counts, "0" too).
// Reads the environment on every call.
bool is_agent_environment();

}  // namespace tolvek::wiring::agent_presence
