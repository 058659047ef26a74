#pragma once
// `tolvek bootstrap`: reconciles the linked project's cloned context with this repository again,
// for when the bootstrap during setup failed.
#include "cli/cli.hpp"

namespace tolvek::commands::bootstrap {

cli::Command bootstrap_command();

}  // namespace tolvek::commands::bootstrap
