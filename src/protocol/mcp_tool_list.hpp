#pragma once
// The tools the tool's MCP server registers, as the context breakdown sizes their schemas.
#include <optional>
#include <string>
#include <vector>

#include "core/value.hpp"

namespace tolvek::protocol {

struct ToolSchema {
  std::string name;
  std::optional<std::string> description;
  core::Value parameters;  // the map that describes the tool's input
};

// The registered tools, in registration order. Starts no transport and does no input or output.
// Throws std::runtime_error when the server's tools cannot be listed.
std::vector<ToolSchema> list_tools();

}  // namespace tolvek::protocol
