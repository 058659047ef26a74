/*
 * Matches one row's signs against the process environment and stops at the first that holds.
 */
#include "agents/agent_table.hpp"

#include <string>

#include "core/env.hpp"

namespace tolvek::agents {

bool env_signals_agent(const AgentRow& row) {
  for (const EnvSign& sign : row.detect_env) {
    // Unused slots of the fixed-size array have empty names.
    if (sign.name.empty()) continue;
    const auto value = core::get_env(std::string(sign.name).c_str());
    if (!value) continue;
    if (sign.value.empty() ? !value->empty() : *value == sign.value) return true;
  }
  return false;
}

}  // namespace tolvek::agents
