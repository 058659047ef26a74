#include "commands/setup/install.hpp"

#include "wiring/workspace_wiring.hpp"

#include <string>
#include <vector>

#include "config/local_config.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "wiring/agent_briefing.hpp"
#include "wiring/installer.hpp"
#include "wiring/scripts.hpp"
#include "wiring/setup_record.hpp"

namespace tolvek::commands::setup {

namespace {

namespace briefing = wiring::agent_briefing;
namespace wire = ::tolvek::wiring::workspace_wiring;
namespace installer = wiring::installer;

struct GuardScript {
  std::string_view name;
  std::string (*text)();
};
constexpr GuardScript kGuardScripts[] = {
    {wire::PRE_COMMIT_SCRIPT, &wiring::scripts::attestation_pre_commit_script},
    {wire::POST_COMMIT_SCRIPT, &wiring::scripts::post_commit_upload_script},
};

}  // namespace

std::string install_guardrails(const fs::path& repo_path, bool hooks, bool yes) {
  const core::Value config = config::load_local_config(repo_path);
  const std::vector<std::string> agents = wire::infer_agents(repo_path);

  std::string hooks_note;
  if (hooks) {
    const fs::path scripts = core::resolve_in_workspace(repo_path, std::string(wire::SCRIPTS_DIR));
    core::ensure_dir(scripts);
    for (const GuardScript& script : kGuardScripts) {
      const fs::path path = core::safe_join(scripts, script.name);
      std::error_code ec;
      // A refresh brings the scripts up to date; a first install keeps scripts already there.
      if (!yes && fs::exists(fs::symlink_status(path, ec))) continue;
      installer::write_shell_script(path, script.text());
      installer::make_executable(path);
    }
    wiring::setup_record::ensure_gitignore(repo_path);
    hooks_note = installer::install_hooks(repo_path, std::string(wire::PRE_COMMIT_COMMAND),
                                          std::string(wire::POST_COMMIT_COMMAND), {})
                     .note();
  }

  // Guidance: the agents' hook rows first (the local block leaves out its reminder to fetch the
  // rules once the session-start rows are in), then the instruction block. A settings file the
  // installer must leave alone does not keep the other agents from their guidance.
  const core::Value* project_id = core::find(config, "project_id");
  std::vector<std::string> failures;
  for (const std::string& agent : agents) {
    try {
      installer::install_session_start_hooks(repo_path, {agent});
    } catch (const installer::HookSettingsError& e) {
      failures.emplace_back(e.what());
    }
    if (project_id && core::truthy(*project_id)) {
      briefing::write_agent_briefing(repo_path, agent, core::text_form(*project_id));
    } else {
      try {
        wire::seed_local_block(repo_path, agent);
      } catch (const core::Failure& e) {
        failures.emplace_back(e.what());
      }
    }
  }
  if (!failures.empty()) throw core::Failure(core::join(failures, "; "));
  return hooks_note;
}

}  // namespace tolvek::commands::setup
