#include "mcp_server/server.hpp"

#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "core/json.hpp"
#include "core/text.hpp"
#include "protocol/mcp_tool_list.hpp"

namespace tolvek::mcp_server {

namespace {

constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;

// A failure reported as a JSON-RPC error object.
struct RpcError : std::runtime_error {
  RpcError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

Value rpc_error(const Value& id, int code, const std::string& message) {
  return Value{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::string negotiated_version(const Value& params) {
  const Value* requested = core::find(params, "protocolVersion");
  if (requested && requested->is_string()) {
    for (std::string_view version : PROTOCOL_VERSIONS) {
      if (version == requested->get_ref<const std::string&>()) return std::string(version);
    }
  }
  return std::string(PROTOCOL_VERSIONS[0]);
}

Value tool_listing() {
  Value tools = Value::array();
  for (const protocol::ToolSchema& tool : protocol::list_tools()) {
    Value row = {{"name", tool.name}};
    if (tool.description) row["description"] = *tool.description;
    row["inputSchema"] = tool.parameters;
    tools.push_back(std::move(row));
  }
  return Value{{"tools", std::move(tools)}};
}

Value text_result(const std::string& text, bool is_error) {
  return Value{{"content", Value::array({Value{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
}

}  // namespace

Server::Server(ToolRunner runner, std::ostream* log) : runner_(std::move(runner)), log_(log) {}

Value Server::dispatch(const std::string& method, const Value& params) {
  if (method == "initialize") {
    return Value{{"protocolVersion", negotiated_version(params)},
                 {"capabilities", {{"tools", {{"listChanged", false}}}}},
                 {"serverInfo", {{"name", "tolvek"}, {"version", TOLVEK_VERSION}}}};
  }
  if (method == "ping") return Value::object();
  if (method == "tools/list") return tool_listing();
  if (method == "tools/call") {
    const Value* name = core::find(params, "name");
    if (!name || !name->is_string()) throw RpcError(kInvalidParams, "tools/call needs the tool's \"name\"");
    Value arguments = core::get(params, "arguments", Value::object());
    if (arguments.is_null()) arguments = Value::object();
    if (!arguments.is_object()) throw RpcError(kInvalidParams, "\"arguments\" must be an object");
    const std::string& tool = name->get_ref<const std::string&>();
    try {
      const Value result = runner_(tool, arguments);
      return text_result(
          result.is_string() ? result.get<std::string>() : core::dump_json(result, core::JsonStyle::Indent2), false);
    } catch (const ToolError& e) {
      if (log_) *log_ << "tolvek mcp: " << tool << ": " << e.what() << "\n";
      return text_result(e.what(), true);
    } catch (const std::out_of_range&) {
      throw RpcError(kInvalidParams, "Unknown tool: " + tool);
    }
  }
  throw RpcError(kMethodNotFound, "Method not found: " + method);
}

std::optional<Value> Server::handle(std::string_view line) {
  if (line.size() > kMaxMessageBytes) return rpc_error(nullptr, kParseError, "message too large");
  const std::optional<Value> message = core::try_parse_json(line);
  if (!message) return rpc_error(nullptr, kParseError, "Parse error");
  if (!message->is_object()) return rpc_error(nullptr, kInvalidRequest, "Invalid Request");

  const Value* id = core::find(*message, "id");
  const Value* method = core::find(*message, "method");
  const bool valid_id = id && (id->is_string() || id->is_number_integer() || id->is_number_unsigned());
  if (!method) return std::nullopt;  // a reply or an error from the client: nothing asked of us
  if (!method->is_string() || core::get(*message, "jsonrpc") != "2.0" || (id && !valid_id)) {
    return id ? std::optional<Value>(rpc_error(valid_id ? *id : Value(nullptr), kInvalidRequest, "Invalid Request"))
              : std::nullopt;
  }
  const bool notification = !id;
  Value params = core::get(*message, "params", Value::object());
  if (!params.is_object() && !params.is_array()) {
    return notification ? std::nullopt
                        : std::optional<Value>(rpc_error(*id, kInvalidParams, "\"params\" must be an object"));
  }
  if (notification) return std::nullopt;  // "notifications/initialized", "notifications/cancelled", …

  try {
    return Value{{"jsonrpc", "2.0"}, {"id", *id}, {"result", dispatch(method->get<std::string>(), params)}};
  } catch (const RpcError& e) {
    return rpc_error(*id, e.code, e.what());
  } catch (const std::exception& e) {
    if (log_) *log_ << "tolvek mcp: " << method->get<std::string>() << " failed: " << e.what() << "\n";
    return rpc_error(*id, kInternalError, std::string("Internal error: ") + e.what());
  }
}

namespace {

enum class LineRead { line, too_large, end };

// The next line of `in` (without its "\n") into `line`, holding at most `limit` bytes of it: a
// longer line is passed over to its end unheld. A last line without "\n" counts as a line.
LineRead read_line(std::istream& in, std::string& line, std::size_t limit) {
  line.clear();
  char chunk[65536];
  for (;;) {
    in.getline(chunk, sizeof chunk);
    const auto count = static_cast<std::size_t>(in.gcount());
    if (!in.fail()) {  // the line ended ("\n" taken and counted) or the input did
      const std::size_t stored = in.eof() ? count : count - 1;
      if (line.size() + stored > limit) return LineRead::too_large;
      line.append(chunk, stored);
      return LineRead::line;
    }
    if (in.bad() || in.eof()) return count > 0 || !line.empty() ? LineRead::line : LineRead::end;
    // The chunk filled before the line ended.
    in.clear();
    line.append(chunk, count);
    if (line.size() > limit) {
      line.clear();
      line.shrink_to_fit();
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      return LineRead::too_large;
    }
  }
}

}  // namespace

int serve(std::istream& in, std::ostream& out, std::ostream& log, const ToolRunner& runner) {
  Server server(runner, &log);
  const auto answer = [&out](const Value& reply) {
    out << core::dump_json(reply) << '\n';
    out.flush();
  };
  std::string line;
  for (;;) {
    const LineRead read = read_line(in, line, kMaxMessageBytes);
    if (read == LineRead::end) break;
    if (read == LineRead::too_large) {
      answer(rpc_error(nullptr, kParseError, "message too large"));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (core::strip(line).empty()) continue;
    if (const std::optional<Value> reply = server.handle(line)) answer(*reply);
  }
  log.flush();
  return 0;
}

}  // namespace tolvek::mcp_server
