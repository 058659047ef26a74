#include "mcp_server/tool_list.hpp"

#include <stdexcept>

namespace tolvek::mcp_server {

// This build registers no MCP tools yet. Failing (rather than listing none) keeps a size of zero
// out of the schema cache, which is keyed by version alone and would otherwise outlive the server.
std::vector<ToolSchema> list_tools() { throw std::runtime_error("the MCP server's tools are not available in this build"); }

}  // namespace tolvek::mcp_server
