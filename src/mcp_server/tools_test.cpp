#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json.hpp"
#include "mcp_server/tools.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::mcp_server {
namespace {

namespace fs = std::filesystem;

// Arguments of the wrong JSON type or shape are refused as tool errors before anything is read.
TEST(McpTools, ArgumentsRefused) {
  struct Case {
    const char* tool;
    Value arguments;
    const char* message;
  };
  const Case cases[] = {
      {"get_changes", {{"since", 3}}, "\"since\" must be a string"},
      {"get_changes", {{"since", "soon"}}, "Invalid \"since\""},
      {"get_changes", {{"limit", 0}}, "\"limit\" must be a positive integer"},
      {"get_changes", {{"limit", 2.5}}, "\"limit\" must be a positive integer"},
      {"get_changes", {{"source", "live"}}, "\"source\" must be a list of strings"},
      {"get_changes", {{"category", Value::array({1})}}, "\"category\" must be a list of strings"},
      {"get_changes", {{"include_attestations", "yes"}}, "\"include_attestations\" must be a boolean"},
      {"get_rules", {{"phase", 1}}, "\"phase\" must be a string"},
      {"get_memory", Value::object(), "\"key\" is required"},
      {"get_memory", {{"key", "../etc"}}, "key"},
      {"save_memory", {{"key", "notes"}}, "\"content\" is required"},
      {"save_memory", {{"key", "notes"}, {"content", "x"}, {"category", "gossip"}}, "\"category\" must be one of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    try {
      run_tool(c.tool, c.arguments);
      ADD_FAILURE() << "no error";
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(run_tool("get_everything", Value::object()), std::out_of_range);
}

// A memory file that cannot be read is the client's tool error, naming the file, when it is the
// one asked for; another key is answered as if it were not there.
TEST(McpTools, AnUnreadableMemoryFileFailsOnlyTheCallThatNeedsIt) {
  testing::TempHome home;
  testing::TempDir outside_any_repository;
  testing::ScopedCwd cwd(outside_any_repository.path());
  const fs::path memory = home.path() / ".tolvek/user/memory";
  testing::write_raw(memory / "good.md", "---\nname: Good\n---\nKept fact\n");
  testing::write_raw(memory / "latin1.md", "caf\xe9\n");
  ASSERT_EQ(::mkfifo((memory / "pipe.md").c_str(), 0600), 0);

  const struct {
    const char* key;
    const char* text;  // in the single text content
    bool is_error;
  } cases[] = {
      {"good", "Kept fact", false},
      {"latin1", "latin1.md is not valid UTF-8", true},
      {"pipe", "pipe.md is a FIFO", true},
      {"absent", "No memory with the key 'absent'.", true},
  };
  Server server(run_tool);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_memory",)"
                             R"("arguments":{"key":")" +
                             std::string(c.key) + R"("}}})";
    const std::optional<Value> reply = server.handle(call);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->contains("result")) << core::dump_json(*reply);
    EXPECT_EQ((*reply)["result"]["isError"], c.is_error);
    const std::string text = (*reply)["result"]["content"][0]["text"].get<std::string>();
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tolvek::mcp_server
