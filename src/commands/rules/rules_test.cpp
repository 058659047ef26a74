/*
 * Builds the `rules` group directly, without running it, and pins its help layout and the order of
 * its subcommands.
 */
#include "commands/rules/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"

namespace tolvek::commands::rule_commands {
namespace {

TEST(RulesGroup, HelpKeepsTheExamplesUnwrapped) {
  cli::Command group = rules_command();
  EXPECT_EQ(group.name, "rules");
  const std::string examples = "\n\n\b\nExamples:\n";
  // The position found is used in `substr` below, so a missing heading has to stop the test here.
  ASSERT_NE(group.help.find(examples), std::string::npos);
  for (const std::string& example : core::split(group.help.substr(group.help.find(examples) + examples.size()), "\n")) {
    if (example.find('#') != std::string::npos) {
      EXPECT_EQ(example.find('#'), 48u) << example;
    }
  }
  std::vector<std::string> names;
  for (const auto& sub : group.subcommands) names.push_back(sub.name);
  EXPECT_EQ(names, (std::vector<std::string>{"show", "add", "check", "context"}));
}

}  // namespace
}  // namespace tolvek::commands::rule_commands
