/*
 * Builds the `setup` command group and prints the status lines its steps report with.
 * `setup_command` joins the help text, the `--no-hooks` flag, a handler for the bare command and
 * the list from `setup_subcommands`. The line helpers share no state: each composes one markup
 * string and hands it to the display layer, so a label or detail taken from data has to be escaped
 * before it arrives.
 */
#include "commands/setup/setup.hpp"

#include "wiring/workspace_wiring.hpp"

#include <unistd.h>

#include "display/output.hpp"

namespace tolvek::commands::setup {

namespace {

// The subcommand list in this text is written by hand, apart from `setup_subcommands`, so a
// subcommand added, renamed or dropped there has to be changed here too.
constexpr const char* kSetupHelp =
    "Set up tolvek — works inside a git repository or standalone.\n"
    "\n"
    "\b\n"
    "Running ``tolvek setup`` with no subcommand launches the interactive wizard.\n"
    "Inside a git repo it configures hooks, MCP, and project linking.\n"
    "Outside a repo it saves your API key for remote project browsing.\n"
    "\n"
    "\b\n"
    "Subcommands for non-interactive use:\n"
    "    tolvek setup auth <api-key>         Save and verify an API key\n"
    "    tolvek setup project <pid>          Link this repo to a project\n"
    "    tolvek setup project --check-access List accessible projects\n"
    "    tolvek setup ensure [--agent <a>]   Wire agents up promptlessly (local, idempotent)\n"
    "    tolvek setup hooks                  Install git hooks\n"
    "    tolvek setup mcp                    Install MCP server entry\n"
    "    tolvek setup doctor                 Read-only install health check\n"
    "    tolvek setup remove                 Uninstall tolvek from this repo\n"
    "\n"
    "\b\n"
    "Upgrading: ``git pull && ./scripts/build.sh`` only replaces the CLI\n"
    "binary — it does not touch any repo. Re-run ``tolvek setup`` in each repo\n"
    "afterward to refresh that repo's hooks/config to the new version (an\n"
    "existing ``.tolvek/.platform/config.yaml`` is detected and this becomes a refresh,\n"
    "not a fresh setup). Pass --no-hooks on that re-run to keep your existing\n"
    "(pre-upgrade) hook behavior instead of picking up the new hooks.\n"
    "\n"
    "\b\n"
    "Note: without hooks installed, tolvek runs in advisory mode — commands like\n"
    "``tolvek sync``, ``tolvek state show``, ``tolvek rules show`` all work normally,\n"
    "you just lose the pre-commit attestation gate and auto-sync-after-commit.";

// The subcommands, in the order the group declares them (help lists them alphabetically). Each
// owner adds its one line in its own slot; the blank lines between the slots keep them apart.
std::vector<cli::Command> setup_subcommands() {
  std::vector<cli::Command> list;
  // slot: auth
  list.push_back(setup_auth_command());

  // slot: project
  list.push_back(setup_project_command());

  // slot: doctor
  list.push_back(setup_doctor_command());

  // slot: hooks
  list.push_back(setup_hooks_command());

  // slot: ensure
  list.push_back(setup_ensure_command());

  // slot: remove
  list.push_back(setup_remove_command());

  // slot: mcp
  list.push_back(setup_mcp_command());

  return list;
}

}  // namespace

// Label "API key" with detail "from config" prints as "  ● API key · from config"; an empty detail
// leaves out the separator as well, so the line ends right after the label.
void step_done(std::string_view label, std::string_view detail) {
  std::string line = "  [green]●[/green] ";
  line += label;
  if (!detail.empty()) {
    line += " [dim]";
    line += display::GLINT;
    line += " ";
    line += detail;
    line += "[/dim]";
  }
  display::console().print(line);
}

// The three checks are independent, so one agent can get several warnings, or none. Each message
// is escaped as a whole because the agent name and the reasons are plain text, not markup.
void warn_unfinished(std::string_view agent, const wiring::workspace_wiring::EnsureResult& result) {
  const std::string name(agent);
  if (!result.hooks_error.empty()) {
    display::warning(display::escape(name + ": hooks not installed: " + result.hooks_error));
  }
  if (!result.hooks_review.empty()) {
    display::warning(display::escape(name + ": hooks not run until you trust them: " + result.hooks_review));
  }
  // The flag decides here, not the text: a failure without a reason still warns, with nothing
  // after the colon.
  if (!result.mcp_done) display::warning(display::escape(name + ": MCP registration failed: " + result.mcp_error));
}

void step_skip(std::string_view label, std::string_view detail) {
  // The second dim tag stays open across label and detail and closes at the end, so the whole line
  // is dimmed, where `step_done` dims only the detail.
  std::string line = "  [dim]○[/dim] [dim]";
  line += label;
  if (!detail.empty()) {
    line += " — ";
    line += detail;
  }
  line += "[/dim]";
  display::console().print(line);
}

// `isatty` returns 0 on errors too, so a closed standard input counts as no terminal and
// `interactive_wizard` takes the promptless path.
bool stdin_is_tty() { return ::isatty(STDIN_FILENO) == 1; }

cli::Command setup_command() {
  cli::Command group;
  group.name = "setup";
  group.is_group = true;
  group.invoke_without_command = true;
  group.help = kSetupHelp;
  cli::Option no_hooks = cli::make_option({"--no-hooks"}, cli::OptKind::Flag,
                                          "On re-run/upgrade, don't touch existing git commit hooks — keep prior hook "
                                          "behavior.");
  group.options.push_back(std::move(no_hooks));
  // The option is declared as `--no-hooks` but looked up as `no_hooks`; the handler's result is
  // the wizard's exit status.
  group.handler = [](const cli::Args& args) { return interactive_wizard(args.flag("no_hooks")); };
  group.subcommands = setup_subcommands();
  return group;
}

}  // namespace tolvek::commands::setup
