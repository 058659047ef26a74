#pragma once
// The `attention` group: `record` appends a human-needed signal to the repository's attention
// log (from an agent's notification hook, or with an explicit text); `show` lists the log.
// `record --from-hook` is a hook command: silent, exit 0 whatever happens, no child process.
#include "cli/cli.hpp"

namespace tolvek::commands::attention {

cli::Command attention_command();

}  // namespace tolvek::commands::attention
