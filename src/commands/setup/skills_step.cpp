#include <string>

#include "agents/npx_skills.hpp"
#include "commands/setup/platform.hpp"
#include "commands/setup/setup.hpp"
#include "display/output.hpp"
#include "services/sync_service.hpp"

namespace tolvek::commands::setup {

void install_platform_skills(const std::filesystem::path& repo_path) {
  namespace sync = services::sync_service;
  const std::string failure = sync::ensure_platform_skills(repo_path);
  const std::string by_hand = "run `npx skills add " + std::string(sync::SKILLS_PACKAGE) + "`";
  // Reported from the workspace, so a package an earlier setup or sync installed counts too.
  if (!agents::npx_skills::installed_platform_slugs(repo_path).empty()) {
    step_done("Platform skills", "installed via npx");
  } else if (failure.empty() || failure == sync::NPX_MISSING) {
    step_skip("Platform skills", "needs Node — " + by_hand);
  } else if (failure.starts_with(sync::LOCK_NOT_MERGED)) {
    // Run by hand, the skills tool would merge into that lock as it is.
    step_skip("Platform skills", display::escape(failure));
  } else {
    step_skip("Platform skills", display::escape(failure) + " — " + by_hand);
  }
}

}  // namespace tolvek::commands::setup
