#include "mcp_server/server.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/json.hpp"

namespace tolvek::mcp_server {
namespace {

Value stub_tool(const std::string& name, const Value& arguments) {
  if (name == "echo") return arguments;
  if (name == "fail") throw ToolError("it failed");
  if (name == "crash") throw std::runtime_error("bad state");
  throw std::out_of_range(name);
}

TEST(McpServer, Messages) {
  struct Case {
    const char* message;
    const char* reply;  // nullptr: no reply
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{}}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":false}},)"
       R"("serverInfo":{"name":"tolvek","version":")" TOLVEK_VERSION R"("}}})"},
      {R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
       R"({"jsonrpc":"2.0","id":"a","result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},)"
       R"("serverInfo":{"name":"tolvek","version":")" TOLVEK_VERSION R"("}}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
      {R"({"jsonrpc":"2.0","id":2,"method":"ping"})", R"({"jsonrpc":"2.0","id":2,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"k":"v"}}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\n  \"k\": \"v\"\n}\n"}],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"fail"}})",
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"it failed"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"nope"}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Unknown tool: nope"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo","arguments":[1]}})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"\"arguments\" must be an object"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"crash"}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"Internal error: bad state"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
      {R"({"jsonrpc":"1.0","id":9,"method":"ping"})", R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":10,"result":{}})", nullptr},
      {"{not json", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
  };
  std::ostringstream log;
  Server server(stub_tool, &log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::optional<Value> reply = server.handle(c.message);
    if (!c.reply) {
      EXPECT_FALSE(reply);
    } else {
      ASSERT_TRUE(reply);
      EXPECT_EQ(core::dump_json(*reply), c.reply);
    }
  }
  EXPECT_NE(log.str().find("fail: it failed"), std::string::npos);
}

TEST(McpServer, ServesLinesUntilEndOfInput) {
  std::istringstream in("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n\n  \n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}");
  std::ostringstream out;
  std::ostringstream log;
  EXPECT_EQ(serve(in, out, log, stub_tool), 0);
  EXPECT_EQ(out.str(), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
  EXPECT_EQ(log.str(), "");
}

TEST(McpServer, ToolListHasASchemaPerTool) {
  Server server(stub_tool);
  const auto reply = server.handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  ASSERT_TRUE(reply);
  std::vector<std::string> names;
  for (const Value& tool : (*reply)["result"]["tools"]) {
    names.push_back(tool["name"].get<std::string>());
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_TRUE(tool["description"].is_string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"get_changes", "get_rules", "get_memory", "save_memory"}));
}

}  // namespace
}  // namespace tolvek::mcp_server
