// `tolvek setup` as a developer, an agent or a CI job runs it: the real binary in temporary
// repositories and home folders.
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

TEST(SetupGroupEndToEnd, HelpPrintsItsParagraphsAsWritten) {
  const TolvekRun run = run_tolvek({"setup", "--help"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (const char* line : {
           "  Set up tolvek — works inside a git repository or standalone.\n\n",
           "\n  Running ``tolvek setup`` with no subcommand launches the interactive wizard.\n"
           "  Inside a git repo it configures hooks, MCP, and project linking.\n"
           "  Outside a repo it saves your API key for remote project browsing.\n\n",
           "\n  Subcommands for non-interactive use:\n"
           "      tolvek setup auth <api-key>         Save and verify an API key\n",
           "      tolvek setup project --check-access List accessible projects\n"
           "      tolvek setup ensure [--agent <a>]   Wire agents up promptlessly (local, idempotent)\n",
           "      tolvek setup remove                 Uninstall tolvek from this repo\n\n",
           " only replaces the CLI\n  binary — it does not touch any repo.",
           "  Note: without hooks installed, tolvek runs in advisory mode — commands like\n"
           "  ``tolvek sync``, ``tolvek state show``, ``tolvek rules show`` all work normally,\n"
           "  you just lose the pre-commit attestation gate and auto-sync-after-commit.\n",
           "  --no-hooks  On re-run/upgrade, don't touch existing git commit hooks — keep\n",
       }) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n---\n" << run.out;
  }
}

}  // namespace
}  // namespace tolvek::testing
