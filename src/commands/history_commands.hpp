#pragma once
// The `log` command: the platform's semantic change history of the linked project (or, with
// --system, of a system) as a timeline or as the platform's own JSON document, and with --fail-on
// a findings gate for continuous integration.
#include "cli/cli.hpp"

namespace tolvek::commands::history_commands {

cli::Command log_command();

}  // namespace tolvek::commands::history_commands
