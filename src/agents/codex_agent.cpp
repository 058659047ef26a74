#include "agents/codex_agent.hpp"

#include <exception>
#include <fnmatch.h>
#include <string>
#include <system_error>

#include "agents/agent_table.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "hooks/agent_briefing.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;

namespace {

constexpr const AgentRow& kCodexRow = *find_agent(CodexAgentAdapter::NAME);

bool has_rollout(const fs::path& sessions) {
  std::error_code ec;
  if (!fs::is_directory(sessions, ec)) return false;
  const std::string pattern(kCodexRow.session_logs.pattern);
  for (fs::recursive_directory_iterator it(sessions, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (::fnmatch(pattern.c_str(), it->path().filename().c_str(), 0) == 0) return true;
  }
  return false;
}

}  // namespace

bool CodexAgentAdapter::detect() const {
  try {
    // Always the home folder's .codex, whatever CODEX_HOME says.
    const fs::path codex_dir = core::home_dir() / kCodexRow.session_logs.folder;
    std::error_code ec;
    if (!fs::is_regular_file(codex_dir / "config.toml", ec)) return false;
    if (env_signals_agent(kCodexRow)) return true;
    if (fs::is_directory(fs::current_path() / kCodexRow.session_logs.folder, ec)) return true;
    return has_rollout(codex_dir / kCodexRow.session_logs.dir);
  } catch (const std::exception&) {
    return false;
  }
}

void CodexAgentAdapter::write_skills(const fs::path& repo_root, const core::Value& skills) const {
  namespace briefing = hooks::agent_briefing;
  try {
    briefing::ensure_skill_dir(repo_root, fs::path(".agents") / "skills");
    briefing::_write_skill_files_to_dir(repo_root / ".agents" / "skills", skills, "skill_md", {.prune = false});
  } catch (const std::exception& e) {
    core::debug("codex_agent", std::string("Skill distribution to Codex CLI failed (best-effort): ") + e.what());
  }
}

}  // namespace tolvek::agents
