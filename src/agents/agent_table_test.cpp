#include "agents/agent_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agents/registry.hpp"
#include "agents/skill_files.hpp"
#include "agents/skill_folder.hpp"
#include "support/test_support.hpp"
#include "wiring/agent_briefing.hpp"
#include "wiring/agent_presence.hpp"

namespace tolvek::agents {
namespace {

// The table is edited by hand: a name claimed twice would silently send one agent's facts to
// another.
TEST(AgentTable, EveryNameAliasAndKeyDenotesOneAgent) {
  std::set<std::string> spellings;
  std::set<std::string> briefing_keys;
  for (const AgentRow& row : agent_table()) {
    EXPECT_TRUE(spellings.insert(std::string(row.name)).second) << row.name;
    EXPECT_EQ(registry::normalize_agent_name(row.name), row.name);
    for (std::string_view alias : row.aliases) {
      if (alias.empty()) continue;
      EXPECT_TRUE(spellings.insert(std::string(alias)).second) << alias;
      EXPECT_EQ(registry::normalize_agent_name(alias), row.name) << alias;
    }
    if (!row.briefing_key.empty()) {
      EXPECT_TRUE(briefing_keys.insert(std::string(row.briefing_key)).second) << row.briefing_key;
      EXPECT_EQ(registry::normalize_agent_name(row.briefing_key), row.name) << row.briefing_key;
      EXPECT_FALSE(row.instruction_file.empty()) << row.name;
      EXPECT_NE(row.instruction_form, InstructionForm::None) << row.name;
    }
    EXPECT_EQ(find_agent(row.name), &row);
  }
  EXPECT_EQ(find_agent("codex"), nullptr);
  EXPECT_EQ(find_briefing_agent("codex"), find_agent("codex-cli"));
  EXPECT_EQ(find_briefing_agent(""), nullptr);
}

TEST(AgentTable, AdaptersCarryTheirRowsName) {
  for (const AgentRow& row : agent_table()) {
    const auto adapter = registry::get_adapter_by_name(row.name);
    EXPECT_EQ(adapter != nullptr, row.adapter != Adapter::None) << row.name;
    if (adapter) {
      EXPECT_EQ(adapter->name(), row.name);
      EXPECT_EQ(adapter->provider(), row.provider);
      EXPECT_EQ(&adapter_agent(row.adapter), &row);
    }
  }
}

// An installed hook row that names no agent gets the hook commands' default shape, so only the
// default agent's rows may leave `--agent` out, and that agent must have a reply shape.
TEST(AgentTable, HookRowsWithoutAnAgentBelongToTheDefaultHookAgent) {
  int defaults = 0;
  for (const AgentRow& row : agent_table()) {
    if (row.default_hook_agent) ++defaults;
    for (const HookRow& hook : row.hook_rows) {
      if (std::string_view(hook.command).find("--agent") != std::string_view::npos) continue;
      if (!std::string_view(hook.command).starts_with("tolvek rules context")) continue;
      EXPECT_EQ(&default_hook_agent(), &row) << hook.command;
    }
  }
  EXPECT_EQ(defaults, 1);
  EXPECT_NE(default_hook_agent().hook_reply, HookReply::None);
}

// Each skills folder the table names is written, by the agent's adapter or by the mirror, in the
// row's layout and format: a folder that nothing writes would be a fact the tool ignores.
TEST(AgentTable, SkillsLandInEachRowsSkillsFolder) {
  const core::Value skills = core::Value::array({core::Value{{"contextType", "skill:a"}, {"content", "Body"}}});
  for (const AgentRow& row : agent_table()) {
    if (row.skills_dir.empty()) {
      EXPECT_EQ(row.skills_layout, SkillLayout::None) << row.name;
      continue;
    }
    testing::TempDir repo;
    std::filesystem::create_directories(repo.path() / std::filesystem::path(row.skills_dir).parent_path());
    if (const auto adapter = registry::get_adapter_by_name(row.name)) adapter->write_skills(repo.path(), skills);
    agents::skill_folder::write_mirrored_skills(repo.path(), skills);
    const std::string file = row.skills_layout == SkillLayout::Flat ? "tolvek-a.md" : "tolvek-a/SKILL.md";
    const std::filesystem::path written = repo.path() / row.skills_dir / file;
    ASSERT_TRUE(std::filesystem::is_regular_file(written)) << row.name;
    EXPECT_EQ(repo.read(std::string(row.skills_dir) + "/" + file),
              agents::skill_files::build_skill_file(skills[0], row.skills_format))
        << row.name;
  }
}

// The views other modules and messages rely on, in their fixed order.
TEST(AgentTableViews, InstructionFilesAndEnvironmentVariables) {
  std::vector<std::pair<std::string, std::string>> file_map;
  for (const auto& entry : wiring::agent_briefing::AGENT_FILE_MAP) file_map.emplace_back(entry.agent, entry.file);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"claude-code", "CLAUDE.md"},
      {"gemini-cli", "GEMINI.md"},
      {"cursor", ".cursor/rules/tolvek.mdc"},
      {"codex", "AGENTS.md"},
      {"opencode", "AGENTS.md"},
      {"windsurf", "AGENTS.md"},
      {"copilot", ".github/copilot-instructions.md"},
  };
  EXPECT_EQ(file_map, expected);

  const std::set<std::string_view> env_vars(wiring::agent_presence::AGENT_ENV_VARS.begin(),
                                            wiring::agent_presence::AGENT_ENV_VARS.end());
  const std::set<std::string_view> expected_vars = {"CLAUDE_CODE",       "CLAUDECODE",      "CLAUDE_CODE_ENTRYPOINT",
                                                    "CURSOR_SESSION_ID", "CURSOR_TRACE_ID", "AIDER_MODEL",
                                                    "CODEX_ENV",         "GEMINI_CLI"};
  EXPECT_EQ(env_vars, expected_vars);
  EXPECT_EQ(wiring::agent_presence::AGENT_ENV_VARS.size(), expected_vars.size());
}

}  // namespace
}  // namespace tolvek::agents
