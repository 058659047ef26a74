#pragma once
// The `rules` command group: `context` (the agents' hook command), `show`, `add` and `check`. The
// rules themselves, and how a hook answer is computed, live in rules/ (rules/rules.hpp).
#include "cli/cli.hpp"

namespace tolvek::commands::rule_commands {

cli::Command rules_command();

cli::Command rules_context_command();
cli::Command rules_show_command();
cli::Command rules_add_command();
cli::Command rules_check_command();

}  // namespace tolvek::commands::rule_commands
