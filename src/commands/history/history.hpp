#pragma once
// The `log` command: the platform's semantic change history of the linked project (or, with
// --system, of a system) as a timeline or as the platform's own JSON document, and with --fail-on
// a findings gate for continuous integration.
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "protocol/http_client.hpp"

namespace tolvek::commands::history {

cli::Command log_command();

}  // namespace tolvek::commands::history
