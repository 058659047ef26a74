// The command lines of Codex CLI's hook rows, run as Codex runs them: the real binary, in a
// repository with cached rules, with Codex's hook payloads (and broken ones) on stdin. Each prints
// one JSON object or nothing and exits 0.
#include <gtest/gtest.h>

#include "agents/codex_agent.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

TEST(CodexHookRowsEndToEnd, EveryRowAnswersWithOneJsonObjectOrNothing) {
  GitRepo repo;
  repo.write(".tolvek/.platform/tolvekrules.yaml",
             "process:\n  conventional-commits:\n    title: Conventional commits\n    applies_at: [pre_commit, "
             "session_start]\n");
  const std::vector<std::string> payloads = {
      R"({"session_id":"01a282c3-a796-7ef0-99f4-de284af6135c","hook_event_name":"SessionStart","source":"startup","cwd":"/r"})",
      R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"git commit -m wip"}})",
      R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"git push --no-verify"}})",
      R"({"session_id":"s","hook_event_name":"Stop","stop_hook_active":false})",
      "",
      "not json",
      "[1]",
      R"({"tool_input":{"command":7}})",
  };
  std::vector<std::string> not_built;
  for (const core::Value& row : agents::CodexAgentAdapter().get_hook_configs()) {
    std::vector<std::string> args = core::split_whitespace(row["command"].get<std::string>());
    ASSERT_EQ(args.front(), "tolvek");
    args.erase(args.begin());
    if (run_tolvek({args.front(), "--help"}, repo.path()).exit_code != 0) {
      not_built.push_back(row["command"].get<std::string>());
      continue;
    }
    for (const std::string& payload : payloads) {
      const TolvekRun run = run_tolvek(args, repo.path(), payload);
      EXPECT_EQ(run.exit_code, 0) << row["command"] << " <- " << payload;
      EXPECT_EQ(run.err, "") << row["command"] << " <- " << payload;
      if (run.out.empty()) continue;
      EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out.substr(0, 200);
      const auto value = core::try_parse_json(run.out);
      EXPECT_TRUE(value && value->is_object()) << row["command"] << ": " << run.out.substr(0, 200);
    }
  }
  // Command groups other work brings: their rows are tested here once the binary has them.
  if (!not_built.empty()) GTEST_SKIP() << "not in the binary yet: " << core::join(not_built, "; ");
}

}  // namespace
}  // namespace tolvek::testing
