#pragma once
// `tolvek attest`: checks the staged diff's hash and the fields, then writes the pending commit
// attestation that the pre-commit hook verifies.
#include "cli/cli.hpp"

namespace tolvek::commands::attest {

cli::Command attest_command();

}  // namespace tolvek::commands::attest
