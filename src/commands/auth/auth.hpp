#pragma once
// `tolvek auth login`: the browser sign-in on its own, which setup's hints point to.
#include "cli/cli.hpp"

namespace tolvek::commands::auth {

cli::Command auth_command();

}  // namespace tolvek::commands::auth
