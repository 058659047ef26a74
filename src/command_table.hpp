#pragma once
#include "cli/cli.hpp"

namespace tolvek::cli {

// The root command `tolvek` with every command module's group or command attached.
Command root_command();

}  // namespace tolvek::cli
