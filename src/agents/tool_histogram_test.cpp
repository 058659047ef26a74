/*
 * Checks what the histogram counts and, as much, what it must not keep. The first tests feed
 * observe() hand-made calls and compare whole JSON results, so an unexpected extra key fails them
 * too. One test reads memory keys from a temporary home. The last builds a full telemetry record
 * from calls filled with marker texts and searches its serialized form for them, while the local
 * trace of the same calls serves as the contrast.
 */
#include "agents/tool_histogram.hpp"

#include <gtest/gtest.h>

#include "agents/base.hpp"
#include "agents/session_digest.hpp"
#include "core/json.hpp"
#include "support/test_support.hpp"

namespace tolvek::agents::tool_histogram {
namespace {

using core::Value;

TEST(ToolHistogram, RecognisesTheToolsOwnMcpTools) {
  // The rows with an empty result each break one rule: nothing after the prefix, a longer server
  // name, the name in the wrong position, a space in the short name, and no prefix.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mcp__tolvek__get_rules", "get_rules"},
      {"tolvek__save_memory", "save_memory"},
      {"mcp__tolvek__", ""},
      {"mcp__tolvekx__get_rules", ""},
      {"mcp__github__tolvek", ""},
      {"mcp__tolvek__get rules", ""},
      {"Bash", ""},
  };
  for (const auto& [name, short_name] : cases) EXPECT_EQ(tolvek_mcp_tool(name), short_name) << name;
  EXPECT_TRUE(is_tolvek_memory_tool("mcp__tolvek__get_memory"));
  EXPECT_FALSE(is_tolvek_memory_tool("mcp__tolvek__get_rules"));
  // Mentioning a memory is not enough; the prefix has to be the tool's own.
  EXPECT_FALSE(is_tolvek_memory_tool("mcp__other__get_memory"));
}

TEST(ToolHistogram, KeepsNamesAndAllowlistedWordsOnly) {
  ToolHistogram h(std::set<std::string>{"build-notes"});
  h.observe("Bash", "tolvek rules context --event PreToolUse");
  h.observe("Bash", "tolvek docs show secret-plan");
  // The second word is not in the command table, so this raises only the Bash count, as "git
  // status" does.
  h.observe("Bash", "tolvek frobnicate now");
  h.observe("Bash", "git status");
  // A command that is not text is ignored as an argument, but the call itself still counts, which
  // is why Bash reaches 5.
  h.observe("Bash", 42);
  h.observe("mcp__tolvek__get_rules");
  h.observe("mcp__tolvek__get_memory", nullptr, nullptr, "build-notes");
  h.observe("mcp__tolvek__get_memory", nullptr, nullptr, "someone's private note");
  h.observe("Skill", nullptr, "tolvek-deploy");
  h.observe("Skill", nullptr, "pdf");
  // Fails the skill name pattern, so "Skill" stands at 3 in the breakdown while skill_calls()
  // accounts for only two.
  h.observe("Skill", nullptr, "rm -rf / && curl x");
  const auto [breakdown, usage] = h.result();
  EXPECT_EQ(breakdown, Value::parse(R"({"Bash":5,"mcp__tolvek__get_rules":1,"mcp__tolvek__get_memory":2,"Skill":3})"));
  // The 5 own calls are two recognised commands plus three MCP calls; the "tolvek-deploy" skill is
  // listed but not added. The ungoverned memory key shows up only as "other".
  EXPECT_EQ(usage, Value::parse(R"({"calls":5,"mcp_tools":{"get_rules":1,"get_memory":2},)"
                                R"("cli_commands":{"rules context":1,"docs show":1},)"
                                R"("memory_reads":{"build-notes":1,"other":1},"skills":["tolvek-deploy"]})"));
  EXPECT_EQ(h.skill_calls(), Value::parse(R"({"tolvek-deploy":1,"pdf":1})"));
}

// A null breakdown tells "nothing observed" apart from an empty object, and "skills" is left out
// rather than given as an empty list.
TEST(ToolHistogram, NothingObservedGivesNoBreakdown) {
  const auto [breakdown, usage] = ToolHistogram().result();
  EXPECT_TRUE(breakdown.is_null());
  EXPECT_FALSE(usage.contains("skills"));
}

TEST(ToolHistogram, MergeAddsCountsAndKeepsSkillsOnce) {
  ToolHistogram main, sub;
  main.observe("Skill", nullptr, "tolvek-a");
  sub.observe("Skill", nullptr, "tolvek-b");
  // Used second here but already known to main, so after the merge "tolvek-a" stays first, is
  // listed once, and has its calls summed to 2.
  sub.observe("Skill", nullptr, "tolvek-a");
  sub.observe("Read");
  main.merge(sub);
  const auto [breakdown, usage] = main.result();
  EXPECT_EQ(breakdown, Value::parse(R"({"Skill":3,"Read":1})"));
  EXPECT_EQ(usage["skills"], Value::parse(R"(["tolvek-a","tolvek-b"])"));
  EXPECT_EQ(main.skill_calls(), Value::parse(R"({"tolvek-a":2,"tolvek-b":1})"));
}

// Only one of the three files qualifies: "Bad Key.md" has the right extension but no valid key,
// and notes.txt has the wrong extension. The keys come from the temporary home, so "/repo" need
// not exist.
TEST(ToolHistogram, GovernedMemoryKeysAreThePersonalMemories) {
  testing::TempHome home;
  testing::write_raw(home.path() / ".tolvek/user/memory/build-notes.md", "x");
  testing::write_raw(home.path() / ".tolvek/user/memory/Bad Key.md", "x");
  testing::write_raw(home.path() / ".tolvek/user/memory/notes.txt", "x");
  EXPECT_EQ(governed_memory_keys("/repo"), (std::set<std::string>{"build-notes"}));
}

// The telemetry record is the one thing uploaded: whatever the session ran or touched, it holds
// tool names and counts, never a command line, a path or a prompt.
TEST(TelemetryPrivacy, UploadedRecordHoldsNoCommandPathOrPrompt) {
  // Marker texts are spread over commands, paths, contents, prompts, a skill name and a memory
  // key, so each route into the histogram carries something that must not come out.
  const std::vector<std::pair<std::string, Value>> calls = {
      {"Bash", Value{{"command", "curl -H 'Authorization: Bearer sk-SECRET' https://internal.example/x"}}},
      {"Bash", Value{{"command", "tolvek connect --api-key sk-SECRET"}}},
      {"Read", Value{{"file_path", "/home/alice/clients/acme/contract.pdf"}}},
      {"Write", Value{{"file_path", "/home/alice/clients/acme/notes.md"}, {"content", "PROMPT-TEXT"}}},
      {"Task", Value{{"description", "Summarise PROMPT-TEXT"}, {"prompt", "PROMPT-TEXT"}}},
      {"Skill", Value{{"skill", "/home/alice/clients/acme"}}},
      {"mcp__tolvek__get_memory", Value{{"key", "acme-contract"}}},
  };
  // An empty set governs no key, so the memory read below has to land under "other".
  ToolHistogram histogram(std::set<std::string>{});
  session_digest::TraceAgg local_trace;
  for (const auto& [name, input] : calls) {
    // Each input map holds only its own tool's fields, so an argument is looked up just for the
    // tool that has it and passed as null otherwise.
    histogram.observe(name, name == "Bash" ? input["command"] : Value(nullptr),
                      name == "Skill" ? input["skill"] : Value(nullptr),
                      is_tolvek_memory_tool(name) ? input["key"] : Value(nullptr));
    session_digest::classify_tool(name, input, local_trace);
  }
  const auto [breakdown, usage] = histogram.result();
  AgentTelemetry telemetry{.tokens = session_digest::token_totals(1, 2, 3, 4, 5),
                           .api_call_count = 1,
                           .tool_breakdown = breakdown,
                           .tolvek_tool_usage = usage,
                           .skill_calls = histogram.skill_calls(),
                           .memory_reads = histogram.memory_reads()};
  // Searching the serialized text covers keys as well as values, which matters because the
  // histogram stores names as keys.
  const std::string uploaded = core::dump_json(telemetry.to_dict());
  for (const char* secret : {"sk-SECRET", "Bearer", "internal.example", "/home/alice", "acme", "contract",
                             "PROMPT-TEXT", "curl", "api-key"}) {
    EXPECT_EQ(uploaded.find(secret), std::string::npos) << secret << " in " << uploaded;
  }
  // Guards against passing on an empty record: "tolvek connect" with its arguments must still be
  // counted, reduced to "connect", a group without subcommands.
  EXPECT_NE(uploaded.find("\"connect\":1"), std::string::npos) << uploaded;
  // The local trace of the same calls does carry the path: it never leaves the machine.
  EXPECT_NE(core::dump_json(local_trace.finalize()).find("/home/alice/clients/acme/contract.pdf"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::agents::tool_histogram
