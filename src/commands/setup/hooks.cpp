/*
 * Refreshes the git hooks, their scripts and the agent guidance of a repository that already has a
 * tolvek configuration. The handler finds the root, checks the local configuration, leaves the
 * work to install_guardrails and turns the note that returns into a warning or a success line.
 */
#include "commands/common/repo.hpp"
#include "commands/setup/install.hpp"
#include "commands/setup/setup.hpp"
#include "config/local_config.hpp"
#include "display/output.hpp"

namespace tolvek::commands::setup {

namespace {

int setup_hooks_run(const cli::Args&) {
  const fs::path root = get_repo_root();
  const core::Value config = config::load_local_config(root);
  // A value that is not an object and an object without keys both count as not set up, and nothing
  // is installed.
  if (!config.is_object() || config.empty()) {
    display::error("No .tolvek config found — run [bold]tolvek setup[/bold] first");
    return 1;
  }
  // Passing yes as true makes this a refresh: scripts already on disk are rewritten, not kept.
  const std::string left = setup::install_guardrails(root, /*hooks=*/true, /*yes=*/true);
  if (!left.empty()) {
    // The scripts and the guidance are in place; a hook that did not get its block is not "installed".
    display::warning(display::escape(left));
    return 0;
  }
  display::success("Hooks installed");
  return 0;
}

}  // namespace

cli::Command setup_hooks_command() {
  cli::Command command;
  command.name = "hooks";
  command.help =
      "Install/refresh git hooks, attestation scripts, and agent guidance.\n"
      "\n"
      "\b\n"
      "Safe to re-run after upgrading tolvek — picks up new hook scripts,\n"
      "guidance content, and formats. Reads existing project config, no prompts.\n"
      "\n"
      "\b\n"
      "Example:\n"
      "    git pull && ./scripts/build.sh && tolvek setup hooks";
  command.handler = setup_hooks_run;
  return command;
}

}  // namespace tolvek::commands::setup
