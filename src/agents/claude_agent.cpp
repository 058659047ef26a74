#include "agents/claude_agent.hpp"

#include <exception>
#include <string>

#include "core/env.hpp"
#include "core/log.hpp"
#include "utils/skill_folder.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;

bool ClaudeAgentAdapter::detect() const {
  const auto equals = [](const char* name, std::string_view expected) {
    const auto value = core::get_env(name);
    return value && *value == expected;
  };
  return equals("CLAUDECODE", "1") || equals("CLAUDE_CODE_ENTRYPOINT", "cli") || equals("CLAUDE_CODE", "1");
}

void ClaudeAgentAdapter::write_skills(const fs::path& repo_root, const core::Value& skills) const {
  try {
    utils::skill_folder::ensure_skill_dir(repo_root, fs::path(".claude") / "skills");
    utils::skill_folder::_write_skill_files_to_dir(repo_root / ".claude" / "skills", skills, "skill_md");
  } catch (const std::exception& e) {
    core::debug("claude_agent", std::string("Skill distribution to Claude Code failed (best-effort): ") + e.what());
  }
}

}  // namespace tolvek::agents
