/*
 * Builds the `rules` command group and its `context` subcommand, and holds the handler that
 * answers an agent's hook. The handler turns the options into a hook call, finds the repository,
 * asks the rules library for a reply and prints it as JSON. No reply is an ordinary outcome and
 * prints nothing. The other three subcommands are built in their own sources and only attached
 * here.
 */
#include "commands/rules/rules.hpp"

#include <string>

#include "agents/agent_table.hpp"
#include "agents/hook_payload.hpp"
#include "core/hook_budget.hpp"
#include "core/json.hpp"
#include "core/repo_root.hpp"
#include "display/output.hpp"
#include "rules/rules.hpp"

namespace tolvek::commands::rule_commands {

namespace {

int run_context(const cli::Args& args) {
  // Fail-open: an agent's hook must never be blocked or broken by this command, so every
  // failure ends in silence and status 0, and so does running out of time or memory.
  core::HookBudget budget;
  try {
    rules::HookCall call;
    // The option has no default, so an omitted `--phase` reaches the rules library as an absent
    // value and not as some phase.
    call.phase = args.text("phase");
    call.event = args.text_or("event", "SessionStart");
    call.agent = args.text_or("agent", std::string(agents::default_hook_agent().name));
    // Outside a repository the call ends here, before standard input has been touched.
    auto root = core::find_repo_root_fast();
    if (!root) return 0;
    // The payload is passed as a function, so standard input is read only if `hook_reply_for`
    // calls it.
    auto reply = rules::hook_reply_for(call, *root, [] { return agents::read_hook_payload(); });
    if (!reply) return 0;
    // The whole text is built while the budget still runs, so a failure in this step leaves no
    // half-written JSON. The budget is then disarmed before printing, so that running out of time
    // cannot cut the output short.
    const std::string text = core::dump_json(*reply, core::JsonStyle::Default);
    budget.disarm();
    tolvek::display::console().print_plain(text);
  } catch (...) {
  }
  return 0;
}

}  // namespace

cli::Command rules_command() {
  cli::Command group;
  group.name = "rules";
  group.is_group = true;
  group.help =
      "View and manage project rules.\n"
      "\n"
      "\b\n"
      "Examples:\n"
      "    tolvek rules show                           # List rule categories with counts\n"
      "    tolvek rules show local-first-architecture  # Full body of one rule\n"
      "    tolvek rules show -c adr                    # Show only ADRs\n"
      "    tolvek rules check                          # Evaluate constraints against staged changes\n"
      "    tolvek rules add -n \"No ORM\" -d \"Use raw SQL queries\"";
  // The order here is the order of `subcommands`, which the group's test pins: show, add, check,
  // context.
  group.subcommands.push_back(rules_show_command());
  group.subcommands.push_back(rules_add_command());
  group.subcommands.push_back(rules_check_command());
  group.subcommands.push_back(rules_context_command());
  return group;
}

cli::Command rules_context_command() {
  cli::Command command;
  command.name = "context";
  // The catch in `run_context` covers just what runs inside it; this flag marks the command as a
  // whole for the command-line host.
  command.fail_open = true;
  command.help =
      "Evaluate the project's rules at a hook moment (read-only).\n"
      "\n"
      "The single command agent hooks call. Reads the offline tolvekrules.yaml cache and responds in "
      "the agent's native shape:\n"
      "\n"
      "- Rules with `enforcement: ask|block` + `command_pattern` are evaluated against the tool command "
      "from stdin and rendered in the agent's native enforcement shape. Codex receives advisory context "
      "for unsupported asks.\n\n"
      "- Otherwise, phase-relevant rules are injected as context (`--phase`). Derived gates carry process "
      "rules only; SessionStart carries only its explicitly scoped process rules plus the compact Tolvek "
      "context summary. Omitting `--phase` makes the invocation enforcement-only.\n"
      "\n"
      "Fail-open: any error prints nothing and exits 0, so it can never block or break the agent. "
      "`harness.enforcement: false` disables enforcement (injection continues). NOTE: a rename to "
      "`rules process` is planned (better semantics now that this evaluates, not just injects) but "
      "deferred to its own release to keep installed-hook migration risk out of this change.";
  cli::Option phase;
  phase.names = {"--phase"};
  phase.help = "SDLC phase to inject rules for (e.g. session_start, pre_commit). Omit for enforcement-only evaluation.";
  cli::Option event;
  event.names = {"--event"};
  // The same default stands in `run_context`, as it does for `--agent`; change both places
  // together.
  event.default_value = "SessionStart";
  event.help = "Agent hook event name for the payload.";
  cli::Option agent;
  agent.names = {"--agent"};
  agent.default_value = std::string(agents::default_hook_agent().name);
  agent.help = "Agent whose native payload shape to emit (claude-code, codex-cli, gemini-cli, cursor).";
  command.options = {phase, event, agent};
  command.handler = run_context;
  return command;
}

}  // namespace tolvek::commands::rule_commands
