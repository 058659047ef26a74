#pragma once
// Whether a hook command line that an agent will run names a command of this binary.
#include <string_view>

#include "cli/cli.hpp"

namespace tolvek::cli {

// True when `command_line` ("tolvek loop gate --agent claude-code") walks from `root` (whose name
// is the first word) down to a command that declares every "--option" the line gives, and whose
// misuse ends silently with status 0 for that line (a hook command). An agent reads status 2 as
// "block", so a line that fails any of this must never be installed as a hook.
bool is_hook_command_line(const Command& root, std::string_view command_line);

}  // namespace tolvek::cli
