#include "cli/command_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "command_table.hpp"
#include "core/value.hpp"
#include "wiring/installer.hpp"

namespace tolvek::cli {
namespace {

TEST(HookCommandLine, OnlyCommandsThatEndSilentlyOnMisuse) {
  const Command root = root_command();
  struct Case {
    const char* line;
    bool hook;
  };
  const Case cases[] = {
      {"tolvek rules context --agent claude-code", true},
      {"tolvek loop gate --agent codex-cli", true},
      {"tolvek loop status --brief --from-hook --agent claude-code", true},
      {"tolvek loop status --brief", false},  // the plain status is an ordinary command
      {"tolvek sync --session-start", true},
      {"tolvek sync", false},
      {"tolvek rules show", false},
      {"tolvek loop gate --no-such-option", false},  // a newer row's option this binary lacks
      {"tolvek no-such-command", false},
      {"tolvek loop", false},
      {"other rules context", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_hook_command_line(root, c.line), c.hook) << c.line;
}

// Every row the installer writes names a command of this binary that an agent can run on every
// tool call without ever being blocked by its exit status.
TEST(HookCommandLine, EveryInstalledRowIsAHookCommandOfThisBinary) {
  const Command root = root_command();
  const auto agents = wiring::installer::hook_agents();
  ASSERT_FALSE(agents.empty());
  for (const std::string& agent : agents) {
    const core::Value rows = wiring::installer::wanted_rows(agent);
    ASSERT_FALSE(rows.empty()) << agent;
    for (const core::Value& row : rows) {
      EXPECT_TRUE(is_hook_command_line(root, row["command"].get<std::string>())) << agent << ": " << row["command"];
    }
  }
}

// A newcomer reads what an option does in the command's help: every option of every command
// shown there has a help line that says more than its default.
TEST(CommandTable, EveryShownOptionSaysWhatItDoes) {
  std::vector<std::string> silent;
  const std::function<void(const Command&, const std::string&)> walk = [&](const Command& command,
                                                                           const std::string& path) {
    if (command.hidden) return;
    for (const Option& option : command.options) {
      const bool only_default = option.help.rfind("[default:", 0) == 0;
      if (!option.hidden && (option.help.empty() || only_default)) silent.push_back(path + " " + option.names[0]);
    }
    for (const Command& sub : command.subcommands) walk(sub, path + " " + sub.name);
  };
  walk(root_command(), "tolvek");
  EXPECT_TRUE(silent.empty()) << ::testing::PrintToString(silent);
}

}  // namespace
}  // namespace tolvek::cli
