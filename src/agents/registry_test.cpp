/*
 * Checks how agent names resolve to adapters, how the running agent is detected, and what the
 * adapters write as skills. Detection depends on the environment, HOME and the working folder, so
 * those tests share a fixture that clears all three before a test adds its own traces. Some tests
 * go on to the agent briefing, which combines the running agent with traces in a given home
 * folder. The adapter tests look only at the files left in temporary repositories.
 */
#include "agents/registry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"
#include "wiring/agent_briefing.hpp"

namespace tolvek::agents::registry {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(AgentRegistry, NormalizeAgentName) {
  // Names are trimmed, lower-cased and given "-" for "_" before the table is searched: " codex_cli
  // " becomes "codex-cli", while "CodexCLI" becomes "codexcli" and needs the alias. The empty name
  // must stay empty and not match an unused alias slot.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"claude-code", "claude-code"},
      {"Claude", "claude-code"},
      {"claude_code", "claude-code"},
      {"codex", "codex-cli"},
      {"codex-cli", "codex-cli"},
      {"CodexCLI", "codex-cli"},
      {" codex_cli ", "codex-cli"},
      {"gemini", "gemini-cli"},
      {"Cursor", "cursor"},
      {"windsurf", "windsurf"},
      {"aider", "aider"},
      {"opencode", "opencode"},
      {"github-copilot", "copilot"},
      {"Zed", "zed"},
      {"", ""},
  };
  for (const auto& [raw, canonical] : cases) EXPECT_EQ(normalize_agent_name(raw), canonical) << raw;
}

TEST(AgentRegistry, AdaptersByName) {
  // nullopt stands for a known agent name that has no adapter.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"claude-code", "claude-code"}, {"codex", "codex-cli"}, {"codex-cli", "codex-cli"}, {"aider", "aider"},
      {"cursor", std::nullopt},       {"zed", std::nullopt},
  };
  for (const auto& [name, adapter_name] : cases) {
    const auto adapter = get_adapter_by_name(name);
    // Stops the test on a mismatch, before the name of an adapter is compared.
    ASSERT_EQ(adapter != nullptr, adapter_name.has_value()) << name;
    if (adapter) {
      EXPECT_EQ(adapter->name(), *adapter_name) << name;
    }
  }
}

// A clean slate for detection: no agent variables, a temporary HOME and working folder.
class DetectionTest : public ::testing::Test {
 protected:
  // The variables are removed first because the tests may themselves run inside a coding agent,
  // whose environment would otherwise decide the result.
  void SetUp() override {
    for (const char* name : {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE", "AIDER_MODEL",
                             "AIDER_ANALYTICS_LOG", "CODEX_CLI_SESSION", "CODEX_HOME"}) {
      env_.unset(name);
    }
    // The working folder lies two levels down, so a case can put a trace in a folder above it as
    // well as in the folder itself.
    fs::create_directories(work_.path() / "a/b");
    cwd_.emplace(work_.path() / "a/b");
  }
  // Gives the adapter's name, or nullopt for no adapter, so that one comparison covers both
  // outcomes.
  std::optional<std::string> detected() {
    const auto adapter = detect_active_agent();
    return adapter ? std::optional<std::string>(adapter->name()) : std::nullopt;
  }

  testing::ScopedEnv env_;
  testing::TempHome home_;
  TempDir work_;
  // Optional because its folder exists only once SetUp has made it. Declared after work_, so it is
  // destroyed first, while the temporary folder object is still alive.
  std::optional<testing::ScopedCwd> cwd_;
};

struct DetectCase {
  const char* label;
  std::map<std::string, std::string> env;
  std::vector<std::string> home_files;  // relative to HOME; a trailing "/" makes a folder
  std::vector<std::string> work_files;  // relative to the folder above the working folder's parent
  std::optional<std::string> expected;
};

// Takes the fixture's SetUp along, so each case starts from the cleared state.
class DetectActiveAgentTest : public DetectionTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectActiveAgentTest, Detects) {
  const DetectCase& c = GetParam();
  for (const auto& [name, value] : c.env) env_.set(name, value);
  // Files get the content "x": the cases turn on which entries exist and of what kind, not on what
  // they hold.
  const auto make = [](const fs::path& base, const std::string& entry) {
    if (entry.ends_with("/")) {
      fs::create_directories(base / entry);
    } else {
      fs::create_directories((base / entry).parent_path());
      std::ofstream(base / entry) << "x";
    }
  };
  for (const auto& f : c.home_files) make(home_.path(), f);
  for (const auto& f : c.work_files) make(work_.path(), f);
  EXPECT_EQ(detected(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectActiveAgentTest,
    ::testing::Values(
        DetectCase{"nothing", {}, {}, {}, std::nullopt},
        DetectCase{"claudecode", {{"CLAUDECODE", "1"}}, {}, {}, "claude-code"},
        DetectCase{"claude_entrypoint_cli", {{"CLAUDE_CODE_ENTRYPOINT", "cli"}}, {}, {}, "claude-code"},
        DetectCase{"claude_entrypoint_other", {{"CLAUDE_CODE_ENTRYPOINT", "sdk-ts"}}, {}, {}, std::nullopt},
        DetectCase{"claude_code_padded", {{"CLAUDE_CODE", " 1"}}, {}, {}, std::nullopt},
        DetectCase{"claude_code_true_word", {{"CLAUDECODE", "true"}}, {}, {}, std::nullopt},
        DetectCase{"aider_model", {{"AIDER_MODEL", "gpt"}}, {}, {}, "aider"},
        DetectCase{"aider_log", {{"AIDER_ANALYTICS_LOG", "x"}}, {}, {}, "aider"},
        DetectCase{"aider_empty_variables", {{"AIDER_MODEL", ""}, {"AIDER_ANALYTICS_LOG", ""}}, {}, {}, std::nullopt},
        DetectCase{"aider_history_above", {}, {}, {".aider.chat.history.md"}, "aider"},
        DetectCase{"aider_history_folder_passed_over", {}, {}, {"a/b/.aider.chat.history.md/"}, std::nullopt},
        DetectCase{"codex_session_variable", {{"CODEX_CLI_SESSION", "1"}}, {".codex/config.toml"}, {}, "codex-cli"},
        DetectCase{"codex_folder_here", {}, {".codex/config.toml"}, {"a/b/.codex/"}, "codex-cli"},
        DetectCase{
            "codex_rollout", {}, {".codex/config.toml", ".codex/sessions/2025/01/rollout-1.jsonl"}, {}, "codex-cli"},
        DetectCase{"codex_rollout_named_folder",
                   {},
                   {".codex/config.toml", ".codex/sessions/rollout-x.jsonl/"},
                   {},
                   "codex-cli"},
        DetectCase{"codex_empty_sessions", {}, {".codex/config.toml", ".codex/sessions/"}, {}, std::nullopt},
        DetectCase{"codex_without_config",
                   {{"CODEX_CLI_SESSION", "1"}},
                   {".codex/sessions/rollout-1.jsonl"},
                   {},
                   std::nullopt},
        // A repository set up for Codex does not make a Claude Code process look like Codex.
        DetectCase{"claude_in_codex_repository",
                   {{"CLAUDECODE", "1"}},
                   {".codex/config.toml"},
                   {"a/b/.codex/"},
                   "claude-code"},
        DetectCase{"aider_before_codex", {{"AIDER_MODEL", "m"}}, {".codex/config.toml"}, {"a/b/.codex/"}, "aider"}),
    [](const auto& info) { return std::string(info.param.label); });

// The session variable is set and a config exists, but only in the folder CODEX_HOME names. HOME
// has none, so Codex CLI must not be detected.
TEST_F(DetectionTest, CodexHomeVariableDoesNotCount) {
  TempDir other_codex;
  other_codex.write("config.toml", "x");
  env_.set("CODEX_HOME", other_codex.path().string());
  env_.set("CODEX_CLI_SESSION", "1");
  EXPECT_EQ(detected(), std::nullopt);
}

TEST_F(DetectionTest, AgentsOnTheMachine) {
  namespace briefing = wiring::agent_briefing;
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> home_entries;
    std::vector<std::string> expected;
  };
  // The second case shows that a running Aider adds no entry. In the last, "claude-code" comes
  // from the environment alone and "codex" from the home folder. The expected names are the
  // briefing's own, so Codex CLI appears as "codex", not "codex-cli".
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{{"AIDER_MODEL", "m"}}, {}, {}},
      {{}, {".claude.json", ".claude/projects/"}, {"claude-code"}},
      {{}, {".gemini/tmp/", ".local/share/opencode/", ".cursor/chats/"}, {"cursor", "gemini-cli", "opencode"}},
      {{{"CLAUDECODE", "1"}}, {".codex/config.toml"}, {"claude-code", "codex"}},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so each case has its own variable scope and home folder.
    testing::ScopedEnv env;
    for (const auto& [name, value] : c.env) env.set(name, value);
    TempDir home;
    for (const auto& entry : c.home_entries) {
      if (entry.ends_with("/")) {
        fs::create_directories(home.path() / entry);
      } else {
        home.write(entry, "{}");
      }
    }
    EXPECT_EQ(briefing::detect_agents_global(home.path()), c.expected);
  }
}

TEST_F(DetectionTest, RunningAgentComesFromTheRegistry) {
  // Codex CLI detected through the user's HOME; the home folder looked at holds only Gemini's.
  fs::create_directories(home_.path() / ".codex");
  // An empty config file is enough; its presence is what counts.
  std::ofstream(home_.path() / ".codex/config.toml") << "";
  env_.set("CODEX_CLI_SESSION", "1");
  TempDir other_home;
  fs::create_directories(other_home.path() / ".gemini/tmp");
  // "codex" must come from the running agent, as other_home has no .codex folder; "gemini-cli"
  // comes from that folder.
  EXPECT_EQ(wiring::agent_briefing::detect_agents_global(other_home.path()),
            (std::vector<std::string>{"codex", "gemini-cli"}));
  // Without an argument other_home is not looked at, so Gemini's trace drops out.
  EXPECT_EQ(wiring::agent_briefing::detect_agents_global(), (std::vector<std::string>{"codex"}));
}

TEST(AgentAdapters, WriteSkillsIntoTheirOwnFolders) {
  const wiring::agent_briefing::Value skills =
      wiring::agent_briefing::Value::parse(R"([{"contextType": "skill:a", "content": "A"}])");
  TempDir repo;
  // tolvek-p is listed in the lock but not among the skills passed in, so only the lock can tell
  // the Codex CLI adapter to leave it alone.
  repo.write("skills-lock.json", R"({"skills": {"tolvek-p": {}}})");
  repo.write(".agents/skills/tolvek-p/SKILL.md", "platform");
  repo.write(".claude/skills/tolvek-stale/SKILL.md", "old");

  get_adapter_by_name("claude-code")->write_skills(repo.path(), skills);
  EXPECT_TRUE(fs::exists(repo.path() / ".claude/skills/tolvek-a/SKILL.md"));
  // No skill passed in has this slug, so the old folder must go.
  EXPECT_FALSE(fs::exists(repo.path() / ".claude/skills/tolvek-stale"));

  // Codex CLI's skills share .agents/skills with those of the npx tool, so writing and clearing
  // here must tell the two apart.
  get_adapter_by_name("codex")->write_skills(repo.path(), skills);
  EXPECT_TRUE(fs::exists(repo.path() / ".agents/skills/tolvek-a/SKILL.md"));
  EXPECT_EQ(repo.read(".agents/skills/tolvek-p/SKILL.md"), "platform");  // the npx tool's folder is never swept

  TempDir empty_repo;
  // An empty list still creates the skills folder.
  get_adapter_by_name("codex")->write_skills(empty_repo.path(), wiring::agent_briefing::Value::array());
  EXPECT_TRUE(fs::is_directory(empty_repo.path() / ".agents/skills"));

  TempDir aider_repo;
  // Aider's adapter must leave no trace in the repository.
  get_adapter_by_name("aider")->write_skills(aider_repo.path(), skills);
  EXPECT_TRUE(fs::is_empty(aider_repo.path()));
}

TEST(AgentAdapters, WriteSkillsIsBestEffort) {
  const wiring::agent_briefing::Value skills =
      wiring::agent_briefing::Value::parse(R"([{"contextType": "skill:a", "content": "A"}])");
  TempDir repo, elsewhere;
  // Both agents' folders are links that lead out of the repository.
  fs::create_symlink(elsewhere.path(), repo.path() / ".claude");
  fs::create_symlink(elsewhere.path(), repo.path() / ".agents");
  for (const char* agent : {"claude-code", "codex"}) {
    EXPECT_NO_THROW(get_adapter_by_name(agent)->write_skills(repo.path(), skills)) << agent;
  }
  // Not throwing is only half of the check: nothing may have been written through the links
  // either.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace tolvek::agents::registry
