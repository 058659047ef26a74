#pragma once
// `tolvek connect`: links an account and a project to a repository that setup prepared.
#include "cli/cli.hpp"

namespace tolvek::commands::connect {

cli::Command connect_command();

}  // namespace tolvek::commands::connect
