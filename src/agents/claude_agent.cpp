#include "agents/claude_agent.hpp"

#include <exception>
#include <string>

#include "agents/agent_table.hpp"
#include "core/log.hpp"
#include "hooks/agent_briefing.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;

namespace {

constexpr const AgentRow& kClaudeRow = *find_agent(ClaudeAgentAdapter::NAME);

}  // namespace

bool ClaudeAgentAdapter::detect() const { return env_signals_agent(kClaudeRow); }

void ClaudeAgentAdapter::write_skills(const fs::path& repo_root, const core::Value& skills) const {
  namespace briefing = hooks::agent_briefing;
  try {
    briefing::ensure_skill_dir(repo_root, fs::path(".claude") / "skills");
    briefing::_write_skill_files_to_dir(repo_root / ".claude" / "skills", skills, "skill_md");
  } catch (const std::exception& e) {
    core::debug("claude_agent", std::string("Skill distribution to Claude Code failed (best-effort): ") + e.what());
  }
}

}  // namespace tolvek::agents
