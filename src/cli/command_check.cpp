/*
 * Splits a hook command line into words, follows subcommand names down from the root, then tests
 * the remaining words against the one command reached: first its declared options, then its
 * fail-open setting.
 */
#include "cli/command_check.hpp"

#include <string>
#include <vector>

#include "core/text.hpp"

namespace tolvek::cli {

namespace {

// Any value is cut off first, so "--agent=codex-cli" is looked up as "--agent". The match is
// exact, so abbreviations fail.
bool declares_option(const Command& command, std::string_view token) {
  const std::string name(token.substr(0, token.find('=')));
  for (const Option& option : command.options) {
    for (const std::string& spelling : option.names) {
      // A flag pair is declared as "--x/--no-x".
      for (const std::string& part : core::split(spelling, "/")) {
        if (part == name) return true;
      }
    }
  }
  return false;
}

}  // namespace

bool is_hook_command_line(const Command& root, std::string_view command_line) {
  const std::vector<std::string> words = core::split_whitespace(command_line);
  if (words.empty() || words.front() != root.name) return false;
  const Command* command = &root;
  std::size_t i = 1;
  // The walk cannot end on a group, even one without subcommands.
  while (!command->subcommands.empty() || command->is_group) {
    if (i >= words.size()) return false;
    const Command* next = nullptr;
    for (const Command& sub : command->subcommands) {
      if (sub.name == words[i]) next = &sub;
    }
    if (!next) return false;
    command = next;
    ++i;
  }
  std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  for (const std::string& word : rest) {
    if (word.rfind("--", 0) == 0 && !declares_option(*command, word)) return false;
  }
  if (!command->fail_open) return false;
  // With no flag named, the command fails open for every line; otherwise the flag must stand as a
  // whole word.
  if (command->fail_open_flag.empty()) return true;
  for (const std::string& word : rest) {
    if (word == command->fail_open_flag) return true;
  }
  return false;
}

}  // namespace tolvek::cli
