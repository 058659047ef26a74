#pragma once
// The tools this build serves over MCP: the project's rules, memories, changes and the rest, read
// from the repository's caches, the personal store and the platform.
#include <string>

#include "mcp_server/server.hpp"

namespace tolvek::mcp_server {

// A ToolRunner: runs the tool `name` with `arguments`; throws ToolError for a failure the client
// is told about, std::out_of_range for an unknown tool.
Value run_tool(const std::string& name, const Value& arguments);

}  // namespace tolvek::mcp_server
