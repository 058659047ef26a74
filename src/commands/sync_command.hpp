#pragma once
// The top-level `sync` command: refreshes the synced context of the linked project. With
// `--session-start` it is Claude Code's session-start hook: silent, bounded in time, status 0.
#include "cli/cli.hpp"

namespace tolvek::commands::sync_command {

cli::Command sync_command();

}  // namespace tolvek::commands::sync_command
