#pragma once
// The tool's MCP server: JSON-RPC 2.0 over a byte stream, one message per line, as coding agents
// speak it to a stdio server. It answers `initialize` (negotiating the protocol version), `ping`,
// `tools/list` and `tools/call`, ignores notifications, and returns at the end of input. Only
// protocol messages go to `out`; log lines go to `log`.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::mcp_server {

using core::Value;

// The protocol versions this server speaks, newest first.
inline constexpr std::string_view PROTOCOL_VERSIONS[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// A failed tool call the client should see as a tool result with "isError" (not a protocol error).
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs one tool with its arguments (an object) and gives the tool's result as JSON; throws
// ToolError for a failure the client is told about, std::out_of_range for an unknown tool.
using ToolRunner = std::function<Value(const std::string& name, const Value& arguments)>;

class Server {
 public:
  explicit Server(ToolRunner runner, std::ostream* log = nullptr);
  // The reply to one message's text, or nullopt for a notification (and for replies a client sends).
  [[nodiscard]] std::optional<Value> handle(std::string_view line);

 private:
  Value dispatch(const std::string& method, const Value& params);
  ToolRunner runner_;
  std::ostream* log_;
};

// Serves until the end of `in`; returns the exit status (0).
int serve(std::istream& in, std::ostream& out, std::ostream& log, const ToolRunner& runner);

}  // namespace tolvek::mcp_server
