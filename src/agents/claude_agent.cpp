#include "agents/claude_agent.hpp"

#include "agents/agent_table.hpp"
#include "utils/skill_folder.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;

namespace {

constexpr const AgentRow& kClaudeRow = *find_agent(ClaudeAgentAdapter::NAME);

}  // namespace

std::string_view ClaudeAgentAdapter::provider() const { return kClaudeRow.provider; }

core::Value ClaudeAgentAdapter::session_context_capabilities() const {
  return core::Value{{"tokens", true}, {"trace", true}, {"writes", true}, {"steps", true}, {"makeup", true}};
}

AgentAdapter::FailureTexts ClaudeAgentAdapter::failure_texts() const {
  return {"claude_agent", "Failed to resolve Claude Code session ID", "Claude Code session telemetry extraction failed",
          "Claude Code session digest extraction failed", "Skill distribution to Claude Code failed (best-effort)"};
}

bool ClaudeAgentAdapter::_detect_impl() const { return env_signals_agent(kClaudeRow); }

void ClaudeAgentAdapter::_write_skills_impl(const fs::path& repo_root, const core::Value& skills) const {
  utils::skill_folder::ensure_skill_dir(repo_root, fs::path(".claude") / "skills");
  utils::skill_folder::_write_skill_files_to_dir(repo_root / ".claude" / "skills", skills, "skill_md");
}

}  // namespace tolvek::agents
