// `tolvek mcp serve` as coding agents reach it: the official MCP TypeScript SDK client starts the
// real binary over stdio, lists its tools and calls each of them, one call failing on purpose.
#include <gtest/gtest.h>

#include <mutex>

#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

using core::Value;

// Drives `tolvek mcp serve` through a Node client script and compares what the client saw with a
// loopback platform's replies and with the command line's own output. The test first makes sure
// that node and the SDK are there, then prepares one repository linked to project 42 and one
// without a link. Both go to the client as a JSON list of sessions, and its standard output comes
// back as a JSON array in the same order, checked call by call.
constexpr const char* kMcpChangesReply =
    R"({"project_id": 42, "changes": [{"id": 7, "summary": "caf\u00e9 added"}], "findings": []})";

// Only the check names a phase; the principle has no `applies_at`. A query for the commit phase
// must therefore return exactly one rule.
constexpr const char* kMcpCachedRules =
    "principles:\n"
    "  small: {title: Keep it small, description: One change at a time}\n"
    "checks:\n"
    "  tests: {title: Tests pass, description: Run the suite, applies_at: [pre_commit]}\n";

TEST(McpSdkEndToEnd, OfficialClientListsAndCallsEveryTool) {
  const fs::path npm_dir = source_dir() / "build/npm";
  if (!core::which("node") || !core::which("npm"))
    GTEST_SKIP() << "node and npm are not installed: the MCP SDK client cannot run";
  // The package file marks a finished setup, so the install script runs only when it is absent.
  if (!fs::exists(npm_dir / "node_modules/@modelcontextprotocol/sdk/package.json")) {
    core::RunOptions options;
    options.timeout = std::chrono::minutes(5);
    const core::RunResult setup = core::run_process({(source_dir() / "scripts/mcp_sdk_setup.sh").string()}, options);
    ASSERT_TRUE(setup.ok()) << "installing the MCP SDK failed: " << setup.err;
  }

  // The upload handler runs on the server's threads, so it takes this lock before it appends.
  std::mutex mutex;
  std::vector<std::string> uploads;
  LoopbackServer platform([&](httplib::Server& server) {
    server.Get("/api/agent/projects/42/changes", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kMcpChangesReply, "application/json");
    });
    server.Get("/api/agent/memories", [](const httplib::Request& req, httplib::Response& res) {
      // Any other scope or id gets an empty list, so a query for the wrong project shows up below
      // as a missing memory.
      const bool project = req.get_param_value("scope") == "project" && req.get_param_value("scope_id") == "42";
      res.set_content(
          project ? R"({"memories": [{"key": "deploy", "content": "Use the pipeline."}]})" : R"({"memories": []})",
          "application/json");
    });
    server.Post("/api/agent/memories", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      uploads.push_back(req.body);
      res.set_content("{}", "application/json");
    });
  });
  TempDir home;
  GitRepo linked;
  // The id must be the 42 that the routes and the scope check above expect.
  config::save_local_config(linked.path(), Value{{"project_id", 42}});
  write_raw(paths::rules_yaml(linked.path()), kMcpCachedRules);
  GitRepo local;

  const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                  {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                                                  {"TOLVEK_API_URL", platform.url()},
                                                  {"NO_COLOR", "1"}};
  // Each call is a pair of tool name and arguments, run in list order. The explicit `Value::array`
  // matters: a plain brace list of pairs that start with a string becomes an object, which would
  // lose the repeated get_changes.
  const Value sessions = Value::array({
      Value{{"cwd", linked.path().string()},
            {"env", {{"TOLVEK_API_KEY", "secret-key"}}},
            {"calls", Value::array({Value::array({"get_changes", {{"since", "3d"}, {"limit", 5}}}),
                                    Value::array({"get_rules", {{"phase", "pre-commit"}}}),
                                    Value::array({"get_changes", {{"limit", "five"}}}),
                                    Value::array({"get_memory", {{"key", "deploy"}}}),
                                    Value::array({"save_memory", {{"key", "ci"}, {"content", "Green first."}}})})}},
      Value{{"cwd", local.path().string()},
            {"env", {{"TOLVEK_API_KEY", nullptr}}},
            {"calls", Value::array({Value::array({"save_memory", {{"key", "build-cmd"}, {"content", "Run ninja."}}}),
                                    Value::array({"get_memory", {{"key", "build-cmd"}}}),
                                    Value::array({"get_memory", {{"key", "missing"}}}),
                                    Value::array({"no_such_tool", Value::object()})})}},
  });
  core::RunOptions options;
  options.env_set = env;
  // Two minutes cover the whole client run, both sessions together.
  options.timeout = std::chrono::minutes(2);
  const core::RunResult run = core::run_process({"node", (source_dir() / "tests/e2e/mcp_sdk_client.cjs").string(),
                                                 npm_dir.string(), tolvek_binary(), core::dump_json(sessions)},
                                                options);
  // The calls that fail on purpose are reported as data, so the client itself must still succeed.
  ASSERT_TRUE(run.ok()) << run.err;
  const Value seen = core::parse_json(run.out);
  ASSERT_EQ(seen.size(), 2u);

  const Value& first = seen[0];
  EXPECT_EQ(first["server"]["name"], "tolvek");
  EXPECT_EQ(first["server"]["version"], TOLVEK_VERSION);
  std::vector<std::string> names;
  for (const Value& tool : first["tools"]) {
    names.push_back(tool["name"].get<std::string>());
    EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool["name"];
  }
  // Compares the order as well as the names, so adding or moving a tool needs a change here.
  EXPECT_EQ(names, (std::vector<std::string>{"get_changes", "get_rules", "get_memory", "save_memory"}));

  // get_changes returns what `log --json` prints for the same platform reply.
  const TolvekRun log = run_tolvek({"log", "--json"}, linked.path(), std::nullopt,
                                   {{"HOME", home.path().string()},
                                    {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                                    {"TOLVEK_API_KEY", "secret-key"},
                                    {"TOLVEK_API_URL", platform.url()}});
  ASSERT_EQ(log.exit_code, 0) << log.err;
  // The text must equal the command's whole standard output. The loopback route ignores the query,
  // so the tool's `since` and `limit` make no difference to the reply.
  EXPECT_EQ(first["calls"][0], (Value{{"name", "get_changes"}, {"isError", false}, {"text", log.out}}));

  const Value rules = core::parse_json(first["calls"][1]["text"].get<std::string>());
  // The call asked for "pre-commit" while the file says "pre_commit": both spellings must name the
  // same phase.
  ASSERT_EQ(rules["rules"].size(), 1u) << rules;
  EXPECT_EQ(rules["rules"][0]["name"], "tests");
  // The same row `rules show --json` gives.
  const TolvekRun show =
      run_tolvek({"rules", "show", "--json"}, linked.path(), std::nullopt,
                 {{"HOME", home.path().string()}, {"TOLVEK_HOME", (home.path() / ".tolvek").string()}});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  const Value shown = core::parse_json(show.out)["data"]["rules"];
  // The listing may hold further rows, so the test searches it for one that is equal in every
  // field.
  EXPECT_NE(std::find(shown.begin(), shown.end(), rules["rules"][0]), shown.end()) << shown;
  EXPECT_EQ(first["calls"][2]["isError"], true);
  EXPECT_EQ(first["calls"][2]["text"], "\"limit\" must be a positive integer");

  // In a linked repository the memories are the project's, on the platform.
  const Value hosted = core::parse_json(first["calls"][3]["text"].get<std::string>());
  // The platform's reply has neither metadata nor scope; the tool adds an empty object and
  // "project".
  EXPECT_EQ(
      hosted,
      (Value{
          {"key", "deploy"}, {"content", "Use the pipeline."}, {"metadata", Value::object()}, {"scope", "project"}}));
  EXPECT_EQ(first["calls"][4]["isError"], false) << first["calls"][4];
  // The uploads are read below without the lock, so the server has to stop first.
  platform.stop();
  // Both sessions save a memory, but only the linked one may reach the platform.
  ASSERT_EQ(uploads.size(), 1u);
  const Value uploaded = core::parse_json(uploads[0]);
  EXPECT_EQ(uploaded["scope"], "project");
  EXPECT_EQ(uploaded["key"], "ci");
  EXPECT_EQ(uploaded["content"], "Green first.");

  const Value& second = seen[1];
  EXPECT_EQ(second["calls"][0]["isError"], false) << second["calls"][0];
  // Reads back what the call before it saved, so the order of the two calls matters.
  const Value memory = core::parse_json(second["calls"][1]["text"].get<std::string>());
  EXPECT_EQ(memory["key"], "build-cmd");
  EXPECT_EQ(memory["content"], "Run ninja.");
  EXPECT_EQ(memory["scope"], "personal");
  EXPECT_EQ(second["calls"][2],
            (Value{{"name", "get_memory"}, {"isError", true}, {"text", "No memory with the key 'missing'."}}));
  // An unknown tool is a JSON-RPC error, -32602 for invalid params, whereas a missing key is an
  // ordinary result with `isError` set.
  EXPECT_EQ(second["calls"][3]["protocolError"]["code"], -32602);
  EXPECT_NE(second["stderr"].get<std::string>().find("get_memory: No memory"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::testing
