#pragma once
#include "cli/cli.hpp"

namespace tolvek {

// The root command `tolvek` with every command module's group or command attached.
cli::Command root_command();

}  // namespace tolvek
