#include "agents/codex_agent.hpp"

#include <exception>
#include <string>
#include <system_error>

#include "core/env.hpp"
#include "core/files.hpp"
#include "core/glob.hpp"
#include "core/log.hpp"
#include "utils/skill_folder.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;

namespace {

bool has_rollout(const fs::path& sessions) {
  std::error_code ec;
  if (!fs::is_directory(sessions, ec)) return false;
  const std::optional<core::Glob> rollout = core::Glob::try_compile("rollout-*.jsonl");
  if (!rollout) return false;
  for (fs::recursive_directory_iterator it(sessions, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (rollout->matches(it->path().filename().string())) return true;
  }
  return false;
}

}  // namespace

bool CodexAgentAdapter::detect() const {
  try {
    // Always the home folder's .codex, whatever CODEX_HOME says.
    const fs::path codex_dir = core::home_dir() / ".codex";
    std::error_code ec;
    if (!fs::is_regular_file(codex_dir / "config.toml", ec)) return false;
    if (core::get_env_nonempty("CODEX_CLI_SESSION")) return true;
    if (fs::is_directory(fs::current_path() / ".codex", ec)) return true;
    return has_rollout(codex_dir / "sessions");
  } catch (const std::exception&) {
    return false;
  }
}

void CodexAgentAdapter::write_skills(const fs::path& repo_root, const core::Value& skills) const {
  try {
    utils::skill_folder::ensure_skill_dir(repo_root, fs::path(".agents") / "skills");
    utils::skill_folder::_write_skill_files_to_dir(repo_root / ".agents" / "skills", skills, "skill_md", {.prune = false});
  } catch (const std::exception& e) {
    core::debug("codex_agent", std::string("Skill distribution to Codex CLI failed (best-effort): ") + e.what());
  }
}

}  // namespace tolvek::agents
