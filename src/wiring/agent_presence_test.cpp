/*
 * Checks is_agent_environment against a known environment. Both tests first unset every name in
 * AGENT_ENV_VARS, so a run started inside a coding agent gives the same answers.
 */
#include "wiring/agent_presence.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/scoped_env.hpp"

namespace tolvek::wiring::agent_presence {
namespace {

struct Case {
  const char* label;
  std::map<std::string, std::string> env;
  bool expected;
};

class AgentPresenceTest : public ::testing::TestWithParam<Case> {};

TEST_P(AgentPresenceTest, JudgesTheEnvironment) {
  testing::ScopedEnv env;
  for (std::string_view name : AGENT_ENV_VARS) env.unset(std::string(name));
  // Set after the clearing loop, which would otherwise remove the case's own variables.
  for (const auto& [name, value] : GetParam().env) env.set(name, value);
  EXPECT_EQ(is_agent_environment(), GetParam().expected);
}

// An empty CLAUDECODE counts as unset, while "0" is a non-empty value and counts. CODEX_HOME and
// its neighbours show that an agent's other variables do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentPresenceTest,
    ::testing::Values(Case{"none", {}, false}, Case{"gemini", {{"GEMINI_CLI", "1"}}, true},
                      Case{"empty_value", {{"CLAUDECODE", ""}}, false}, Case{"zero_counts", {{"CODEX_ENV", "0"}}, true},
                      Case{"cursor_trace", {{"CURSOR_TRACE_ID", "abc"}}, true},
                      Case{"other_agent_variables",
                           {{"CODEX_HOME", "/x"}, {"CODEX_THREAD_ID", "t"}, {"AIDER_ANALYTICS_LOG", "l"}},
                           false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AgentPresence, ChangesShowOnTheNextCall) {
  testing::ScopedEnv env;
  for (std::string_view name : AGENT_ENV_VARS) env.unset(std::string(name));
  EXPECT_FALSE(is_agent_environment());
  // Set after a first false answer: a result cached by that call would fail the next check.
  env.set("AIDER_MODEL", "gpt");
  EXPECT_TRUE(is_agent_environment());
}

}  // namespace
}  // namespace tolvek::wiring::agent_presence
