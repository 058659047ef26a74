#pragma once
// The `memory` command group: `show` lists the memories and `add` saves one, where the context
// target decision points (the linked project on the platform, else the personal store), the same
// way as the MCP server's memory tools.
#include "cli/cli.hpp"

namespace tolvek::commands::memory {

cli::Command memory_command();

}  // namespace tolvek::commands::memory
