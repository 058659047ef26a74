#pragma once
// The `ledger` command group: `ledger mark <kind>` records a milestone in the change's ledger.
#include "cli/cli.hpp"

namespace tolvek::commands::ledger {

cli::Command ledger_command();

}  // namespace tolvek::commands::ledger
