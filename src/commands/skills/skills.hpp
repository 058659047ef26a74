#pragma once
// The `skills` command group: `show` lists your personal skills, or prints one in full.
#include "cli/cli.hpp"

namespace tolvek::commands::skills {

cli::Command skills_command();

}  // namespace tolvek::commands::skills
