#include "mcp_server/server.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/hook_budget.hpp"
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
      {R"({"jsonrpc":"1.0","id":9,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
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
  std::istringstream in(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n\n  \n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}");
  std::ostringstream out;
  std::ostringstream log;
  EXPECT_EQ(serve(in, out, log, stub_tool), 0);
  EXPECT_EQ(out.str(), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
  EXPECT_EQ(log.str(), "");
}

// An input stream of `size` bytes of 'a' without a line end, then `tail`; nothing of it is held.
class LongLineInput : public std::streambuf {
 public:
  LongLineInput(std::size_t size, std::string tail) : left_(size), tail_(std::move(tail)) {
    chunk_.assign(1 << 16, 'a');
  }

 protected:
  int_type underflow() override {
    if (left_ > 0) {
      const std::size_t n = std::min(left_, chunk_.size());
      left_ -= n;
      setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
    } else if (!tail_sent_) {
      tail_sent_ = true;
      setg(tail_.data(), tail_.data(), tail_.data() + tail_.size());
    } else {
      return traits_type::eof();
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::size_t left_;
  std::string tail_;
  std::string chunk_;
  bool tail_sent_ = false;
};

// Pages of address space the process has mapped now.
std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A line far over the limit costs no more memory than the limit: in a child whose address space
// allows a few hundred MiB more than it has, a 1.5 GB line is answered as too large and the next
// message is served.
TEST(McpServer, OverlongLineIsSkippedWithinBoundedMemory) {
  if (!core::memory_ceiling_applies()) GTEST_SKIP() << "the sanitizers need the address space the ceiling takes away";
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 3;
    try {
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = mapped_bytes() + (std::size_t{256} << 20);
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
      LongLineInput source(std::size_t{1536} << 20, "\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
      std::istream in(&source);
      std::ostringstream out;
      std::ostringstream log;
      serve(in, out, log, stub_tool);
      code = out.str() ==
                     "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"message too large\"}}\n"
                     "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n"
                 ? 0
                 : 1;
    } catch (const std::bad_alloc&) {
      code = 2;
    }
    ::_exit(code);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong answers, 2: out of memory";
}

TEST(McpServer, LinesAroundTheLimit) {
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
  const std::string padded = ping + std::string((std::size_t{16} << 20) - ping.size(), ' ');
  std::istringstream in(padded + "\n" + padded + " \n" + ping);
  std::ostringstream out;
  std::ostringstream log;
  serve(in, out, log, stub_tool);
  const std::string ok = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";
  EXPECT_EQ(
      out.str(),
      ok + "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"message too large\"}}\n" + ok);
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
