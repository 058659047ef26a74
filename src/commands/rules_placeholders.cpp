// Stand-ins for the `rules` commands that are built separately; each only reports that it is
// missing from this build.
#include "commands/rule_commands.hpp"

namespace tolvek::commands::rule_commands {

namespace {

cli::Command missing(std::string name, std::string help) {
  cli::Command command;
  command.name = name;
  command.help = std::move(help);
  command.handler = [name](const cli::Args&) -> int {
    throw cli::CommandError("rules " + name + " is not available in this build.");
  };
  return command;
}

}  // namespace

cli::Command rules_show_command() { return missing("show", "Display project rules from the local cache."); }
cli::Command rules_add_command() { return missing("add", "Add a rule."); }
cli::Command rules_check_command() { return missing("check", "Evaluate constraints against staged changes."); }

}  // namespace tolvek::commands::rule_commands
