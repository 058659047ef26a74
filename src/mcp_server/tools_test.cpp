#include <gtest/gtest.h>

#include "mcp_server/server.hpp"

namespace tolvek::mcp_server {
namespace {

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

}  // namespace
}  // namespace tolvek::mcp_server
