/*
 * Builds the root of the command tree by calling one factory per command module and storing each
 * returned Command, with everything below it, in the root's subcommands. The tree is made afresh
 * on each call, so a pointer into it is valid only while the caller keeps that copy.
 */
#include "cli/command_table.hpp"

#include "commands/attention_commands.hpp"
#include "commands/attest.hpp"
#include "commands/auth_login.hpp"
#include "commands/bootstrap_cmd.hpp"
#include "commands/connect.hpp"
#include "commands/context_commands.hpp"
#include "commands/docs_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/ledger_commands.hpp"
#include "commands/loop_commands.hpp"
#include "commands/mcp_commands.hpp"
#include "commands/memory_commands.hpp"
#include "commands/rule_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/skills_commands.hpp"
#include "commands/setup_commands.hpp"
#include "commands/spec_commands.hpp"
#include "commands/state_cmd.hpp"
#include "commands/sync_command.hpp"

namespace tolvek::cli {

Command root_command() {
  Command root;
  // is_hook_command_line compares this name with the first word of a hook line, so changing it
  // makes lines that start with the old name fail.
  root.name = "tolvek";
  root.is_group = true;
  root.help =
      "Connects a git repository, its coding agents and the project-knowledge platform.";
  // Each command module declares its own group or command; they are attached here, in help order.
  using Factory = Command (*)();
  // The order of the entries is the order of the root's subcommands. A new top-level command needs
  // its factory here to be reachable from the root.
  static constexpr Factory kModules[] = {
      nullptr,
      &commands::rule_commands::rules_command,
      &commands::memory_commands::memory_command,
      &commands::skills_commands::skills_command,
      &commands::spec_commands::spec_command,
      &commands::docs_commands::docs_command,
      &commands::context_commands::context_command,
      &commands::ledger_command,
      &commands::loop_commands::loop_command,
      &commands::setup_commands::setup_command,
      &commands::mcp_commands::mcp_command,
      &commands::history_commands::log_command,
      &commands::state_cmd::state_command,
      &commands::connect_command,
      &commands::bootstrap_command,
      &commands::auth_command,
      &commands::sync_command::sync_command,
      &commands::session_commands::session_command,
      &commands::attention_commands::attention_command,
      &commands::attest::attest_command,
  };
  // A null entry adds no command; it has to be skipped because calling through a null function
  // pointer is undefined.
  for (Factory make : kModules) {
    if (make) root.subcommands.push_back(make());
  }
  return root;
}

}  // namespace tolvek::cli
