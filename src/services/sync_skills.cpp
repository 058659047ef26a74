#include <chrono>

#include "core/process.hpp"
#include "services/sync_service.hpp"
#include "utils/npx_skills.hpp"

namespace tolvek::services::sync_service {

namespace {

// npx may first download the `skills` tool itself; past this the install is abandoned.
constexpr std::chrono::seconds kSkillsInstallTimeout{180};

}  // namespace

void ensure_platform_skills(const fs::path& repo_path) noexcept {
  try {
    if (!utils::npx_skills::installed_platform_slugs(repo_path).empty()) return;
    if (!core::which("npx")) return;
    core::RunOptions options;
    options.cwd = repo_path;
    options.timeout = kSkillsInstallTimeout;
    // Standard input stays /dev/null, so a question the tool might still ask ends at once.
    (void)core::run_process({"npx", "--yes", "skills", "add", std::string(SKILLS_PACKAGE), "--yes"}, options);
  } catch (...) {
    // Best effort: the caller reports what is on disk afterwards.
  }
}

}  // namespace tolvek::services::sync_service
