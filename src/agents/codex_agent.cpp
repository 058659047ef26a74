#include "agents/codex_agent.hpp"

#include <string>
#include <system_error>

#include "agents/agent_table.hpp"
#include "core/files.hpp"
#include "core/glob.hpp"
#include "utils/skill_folder.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;

namespace {

constexpr const AgentRow& kCodexRow = *find_agent(CodexAgentAdapter::NAME);

bool has_rollout(const fs::path& sessions) {
  std::error_code ec;
  if (!fs::is_directory(sessions, ec)) return false;
  const std::optional<core::Glob> rollout = core::Glob::try_compile(kCodexRow.session_logs.pattern);
  if (!rollout) return false;
  for (fs::recursive_directory_iterator it(sessions, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (rollout->matches(it->path().filename().string())) return true;
  }
  return false;
}

}  // namespace

std::string_view CodexAgentAdapter::provider() const { return kCodexRow.provider; }

core::Value CodexAgentAdapter::session_context_capabilities() const {
  return core::Value{{"tokens", true}, {"trace", true}, {"writes", true}, {"steps", true}, {"makeup", false}};
}

AgentAdapter::FailureTexts CodexAgentAdapter::failure_texts() const {
  return {"codex_agent", "Failed to resolve Codex CLI session ID", "Codex CLI telemetry extraction failed",
          "Codex CLI session digest extraction failed", "Skill distribution to Codex CLI failed (best-effort)"};
}

bool CodexAgentAdapter::_detect_impl() const {
  // Always the home folder's .codex, whatever CODEX_HOME says.
  const fs::path codex_dir = core::home_dir() / kCodexRow.session_logs.folder;
  std::error_code ec;
  if (!fs::is_regular_file(codex_dir / "config.toml", ec)) return false;
  if (env_signals_agent(kCodexRow)) return true;
  if (fs::is_directory(fs::current_path() / kCodexRow.session_logs.folder, ec)) return true;
  return has_rollout(codex_dir / kCodexRow.session_logs.dir);
}

void CodexAgentAdapter::_write_skills_impl(const fs::path& repo_root, const core::Value& skills) const {
  utils::skill_folder::ensure_skill_dir(repo_root, fs::path(".agents") / "skills");
  utils::skill_folder::_write_skill_files_to_dir(repo_root / ".agents" / "skills", skills, "skill_md", {.prune = false});
}

}  // namespace tolvek::agents
