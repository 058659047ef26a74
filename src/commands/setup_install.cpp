/*
 * Defines the guardrail installation entry point, which throws std::logic_error whatever the
 * arguments.
 */
#include "commands/setup_install.hpp"

#include <stdexcept>

namespace tolvek::commands::setup {

void install_guardrails(const fs::path&, bool, bool) { throw std::logic_error("install_guardrails not built yet"); }

}  // namespace tolvek::commands::setup
