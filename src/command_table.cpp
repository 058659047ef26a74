#include "command_table.hpp"

#include "commands/attention/attention.hpp"
#include "commands/attest/attest.hpp"
#include "commands/auth/auth.hpp"
#include "commands/bootstrap/bootstrap.hpp"
#include "commands/connect/connect.hpp"
#include "commands/context/context.hpp"
#include "commands/docs/docs.hpp"
#include "commands/history/history.hpp"
#include "commands/ledger/ledger.hpp"
#include "commands/loop/loop.hpp"
#include "commands/mcp/mcp.hpp"
#include "commands/memory/memory.hpp"
#include "commands/rules/rules.hpp"
#include "commands/session/session.hpp"
#include "commands/setup/setup.hpp"
#include "commands/skills/skills.hpp"
#include "commands/spec/spec.hpp"
#include "commands/state/state.hpp"
#include "commands/sync/sync.hpp"

namespace tolvek {

cli::Command root_command() {
  cli::Command root;
  root.name = "tolvek";
  root.is_group = true;
  root.help = "Connects a git repository, its coding agents and the project-knowledge platform.";
  // Each command module declares its own group or command; they are attached here. Help lists
  // them by name, whatever their order.
  using Factory = cli::Command (*)();
  // clang-format off
  static constexpr Factory kModules[] = {
      &commands::rule_commands::rules_command,
      &commands::memory::memory_command,
      &commands::skills::skills_command,
      &commands::spec::spec_command,
      &commands::docs::docs_command,
      &commands::context::context_command,
      &commands::ledger::ledger_command,
      &commands::loop::loop_command,
      &commands::setup::setup_command,
      &commands::mcp::mcp_command,
      &commands::history::log_command,
      &commands::state::state_command,
      &commands::connect::connect_command,
      &commands::bootstrap::bootstrap_command,
      &commands::auth::auth_command,
      &commands::sync::sync_command,
      &commands::session::session_command,
      &commands::attention::attention_command,
      &commands::attest::attest_command,
  };
  // clang-format on
  for (Factory make : kModules) {
    root.subcommands.push_back(make());
  }
  return root;
}

}  // namespace tolvek
