#include <string>

#include "agents/npx_skills.hpp"
#include "commands/setup/platform.hpp"
#include "commands/setup/setup.hpp"
#include "services/sync_service.hpp"

namespace tolvek::commands::setup {

void install_platform_skills(const std::filesystem::path& repo_path) {
  services::sync_service::ensure_platform_skills(repo_path);
  // Reported from the workspace, so a package an earlier setup or sync installed counts too.
  if (!agents::npx_skills::installed_platform_slugs(repo_path).empty()) {
    step_done("Platform skills", "installed via npx");
  } else {
    step_skip("Platform skills",
              "needs Node — run `npx skills add " + std::string(services::sync_service::SKILLS_PACKAGE) + "`");
  }
}

}  // namespace tolvek::commands::setup
