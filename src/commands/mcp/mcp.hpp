#pragma once
// The `mcp` command group: `serve` runs the tool's MCP server on standard input and output (what
// every registered entry launches); `install` registers it in the repository's `.mcp.json`.
#include "cli/cli.hpp"

namespace tolvek::commands::mcp {

cli::Command mcp_command();

}  // namespace tolvek::commands::mcp
