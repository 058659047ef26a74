/*
 * Checks the command line from the outside: each test starts tolvek through run_tolvek and
 * compares exit status, standard output and standard error with expected text. The cases cover
 * help, version, hook commands given bad options, and an unknown command. The last test checks the
 * fixtures themselves, since other end-to-end tests rely on GitRepo giving a repository with a
 * commit.
 */
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

TEST(CliEndToEnd, HelpDescribesTheTool) {
  TolvekRun run = run_tolvek({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // Searching backwards from position 0 can match only at index 0, so this is a prefix test: 0 on
  // a match, npos otherwise.
  EXPECT_EQ(run.out.rfind("Usage: tolvek [OPTIONS] COMMAND [ARGS]...\n\n", 0), 0u) << run.out;
  EXPECT_NE(
      run.out.find("\nOptions:\n  --version  Show the version and exit.\n  --help     Show this message and exit.\n"),
      std::string::npos)
      << run.out;
}

TEST(CliEndToEnd, VersionLine) {
  TolvekRun run = run_tolvek({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "tolvek, version " TOLVEK_VERSION "\n");
}

// An agent reads status 2 from a hook as "block", so a hook command ends silently even when its
// options are wrong; the same command run by hand still reports the misuse.
TEST(CliEndToEnd, HookCommandsSwallowMisuse) {
  GitRepo repo;
  const struct {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"rules", "context", "--event", "PreToolUse", "--agent", "claude-code", "--no-such-option"}, 0},
      {{"rules", "context", "--phase"}, 0},
      {{"ledger", "mark", "--from-hook", "--no-such-option"}, 0},
      {{"ledger", "mark", "--no-such-option"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // The payload is malformed as well, so silence has to hold for bad options and bad input
    // together.
    TolvekRun run = run_tolvek(c.args, repo.path(), std::string("not json"));
    EXPECT_EQ(run.exit_code, c.exit_code);
    // The row expecting status 2 is free to print its error; the silent rows must leave both
    // streams empty.
    if (c.exit_code == 0) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST(CliEndToEnd, UnknownCommandIsMisuse) {
  TempDir cwd;
  TolvekRun run = run_tolvek({"no-such-command"}, cwd.path());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Usage: tolvek [OPTIONS] COMMAND [ARGS]...\n"
            "Try 'tolvek --help' for help.\n"
            "\n"
            "Error: No such command 'no-such-command'.\n");
}

TEST(CliEndToEnd, FixturesMakeARepositoryAndAHome) {
  TempHome home;
  GitRepo repo;
  EXPECT_TRUE(fs::exists(repo.path() / ".git"));
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
  // The count is 1, not 0: without a first commit HEAD would not resolve and both git calls above
  // and here would fail.
  EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "1\n");
  fs::path written = repo.write("a/b.txt", "hi");
  EXPECT_EQ(written, repo.path() / "a" / "b.txt");
  TolvekRun run = run_tolvek({"--version"}, repo.path(), std::nullopt, {{"EXTRA", "1"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(fs::exists(source_dir() / "CMakeLists.txt"));
}

}  // namespace
}  // namespace tolvek::testing
