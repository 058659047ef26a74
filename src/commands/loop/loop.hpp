#pragma once
// The `loop` group: the command-line face of each in-flight change's process loop (start,
// status and the session brief, advance, the stop gate, release, report, watch).
#include "cli/cli.hpp"

namespace tolvek::commands::loop {

cli::Command loop_command();

}  // namespace tolvek::commands::loop
