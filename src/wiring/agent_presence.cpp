/*
 * Scans AGENT_ENV_VARS in table order and stops at the first non-empty variable.
 */
#include "wiring/agent_presence.hpp"

#include <string>

#include "core/env.hpp"

namespace tolvek::wiring::agent_presence {

bool is_agent_environment() {
  for (std::string_view name : AGENT_ENV_VARS) {
    // The copy supplies the terminating null that c_str() needs and a string_view does not
    // promise.
    if (core::get_env_nonempty(std::string(name).c_str())) return true;
  }
  return false;
}

}  // namespace tolvek::wiring::agent_presence
