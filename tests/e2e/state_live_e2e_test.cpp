// End to end: `tolvek state impact --live` on a pseudo-terminal while files change.
#include <gtest/gtest.h>

#include <fstream>

#include "config/paths.hpp"
#include "support/pty_session.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

namespace fs = std::filesystem;

// Tests a live view that watches a repository and shows which architecture elements and rules the
// changed files touch. The fixture writes a linked repository with cached state, map and rules,
// then starts the program on a pseudo-terminal and waits until it says that it is watching. The
// tests change files, read the redrawn screen, and end the program by key, by Ctrl-C or by moving
// the repository away. After each of these endings the terminal must have its first settings
// again.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A linked repository with a cached state, map and rules.
class LiveImpact : public ::testing::Test {
 protected:
  void SetUp() override {
    put(paths::local_config(repo.path()), "project_id: prj_live\n");
    const fs::path cache = paths::platform_dir(repo.path());
    // The ledger has a parent but no name, so the view has to show its id.
    put(cache / "tolvekstate.yaml",
        "architecture:\n"
        "  api-server:\n    name: Payments API\n    facts: [Stateless]\n"
        "  ledger:\n    parent: api-server\n");
    // Covers both forms of a map entry: an object with a file, and a bare folder path that stands
    // for the files below it.
    put(cache / "tolvekmap.yaml",
        "architecture.api-server:\n- file: src/api/app.py\n"
        "architecture.ledger:\n- src/ledger/\n");
    // Both rules have the same scope, so a change under src matches both and only the deprecated
    // status can keep the second one off the screen.
    put(cache / "tolvekrules.yaml",
        "principles:\n  small-modules:\n    description: Keep modules small\n    scope: [src]\n"
        "  retired:\n    description: Old rule\n    status: deprecated\n    scope: [src]\n");
    put(repo.path() / ".gitignore", "*.log\nbuild/\n");
    put(repo.path() / "src" / "api" / "app.py", "x = 1\n");
    fs::create_directories(repo.path() / "build");
    fs::create_directories(repo.path() / "node_modules" / "dep");
  }

  // Returns once the watch message is shown, so a change made afterwards is not missed. EXPECT is
  // used because ASSERT cannot return from a function with a result.
  std::unique_ptr<PtySession> start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {tolvek_binary(), "state", "impact", "--live"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto session = std::make_unique<PtySession>(
        argv, repo.path(), std::map<std::string, std::string>{{"NO_COLOR", "1"}, {"TERM", "xterm"}});
    EXPECT_TRUE(session->wait_for("Watching for file changes...")) << session->output();
    return session;
  }

  // VMIN and VTIME control how reads return in character mode, so they are compared along with the
  // flags.
  void expect_terminal_restored(const PtySession& session) {
    const termios now = session.settings();
    EXPECT_EQ(now.c_lflag, session.initial_settings().c_lflag);
    EXPECT_EQ(now.c_cc[VMIN], session.initial_settings().c_cc[VMIN]);
    EXPECT_EQ(now.c_cc[VTIME], session.initial_settings().c_cc[VTIME]);
  }

  GitRepo repo;
};

TEST_F(LiveImpact, ShowsChangedFilesTheirElementsAndRulesAndQuitsOnQ) {
  auto session = start({"--verbose"});
  EXPECT_NE(session->output().find("state impact --live"), std::string::npos);
  // While watching, the terminal is in character mode.
  EXPECT_EQ(session->settings().c_lflag & ICANON, 0u);

  session->mark();
  // This file is mapped to api-server and lies in the scope src, so one change should bring up the
  // element's name and the active rule.
  put(repo.path() / "src" / "api" / "app.py", "x = 2\n");
  ASSERT_TRUE(session->wait_for("Payments API")) << session->since_mark();
  EXPECT_TRUE(session->wait_for("PRINCIPLE: Keep modules small")) << session->since_mark();
  EXPECT_TRUE(session->wait_for("Stateless"));  // a fact, shown with --verbose

  // A nested folder created with its files in one go, a folder mapped by its path, a name that
  // looks like markup, and files that the filters leave out.
  session->mark();
  // The file is written right after its new folders, possibly before they are being watched, so
  // the program also has to look inside folders it finds.
  fs::create_directories(repo.path() / "new" / "deep" / "er");
  put(repo.path() / "new" / "deep" / "er" / "f.txt", "x");
  put(repo.path() / "src" / "ledger" / "post.py", "x");
  put(repo.path() / "[red]odd.txt", "x");
  put(repo.path() / "debug.log", "x");
  put(repo.path() / "build" / "out.js", "x");
  // The .gitignore above names neither node_modules nor the .tmp. file, so the program's own
  // filters must leave these two out.
  put(repo.path() / "node_modules" / "dep" / "index.js", "x");
  put(repo.path() / "app.py.tmp.123", "x");
  // Written after the files that must stay hidden, so its appearance suggests that the earlier
  // changes have been handled too.
  put(repo.path() / "sentinel.txt", "x");
  ASSERT_TRUE(session->wait_for("new/deep/er/f.txt")) << session->since_mark();
  ASSERT_TRUE(session->wait_for("sentinel.txt")) << session->since_mark();
  EXPECT_TRUE(session->wait_for("[red]odd.txt"));
  EXPECT_TRUE(session->wait_for("src/ledger/post.py"));
  EXPECT_TRUE(session->wait_for("ledger"));
  // A new mark and one more change produce a fresh drawing, and the hidden names are searched for
  // in that output.
  session->mark();
  put(repo.path() / "last.txt", "x");
  ASSERT_TRUE(session->wait_for("last.txt"));
  const std::string view = session->since_mark();
  for (const char* hidden : {"debug.log", "out.js", "index.js", ".tmp.", "Old rule"}) {
    EXPECT_EQ(view.find(hidden), std::string::npos) << hidden << " in\n" << view;
  }

  // "r" starts over.
  session->mark();
  session->type("r");
  ASSERT_TRUE(session->wait_for("Watching for file changes...")) << session->since_mark();

  // No Enter follows, as character mode delivers the key at once.
  session->type("q");
  EXPECT_EQ(session->wait_exit(), 0) << session->output();
  expect_terminal_restored(*session);
}

TEST_F(LiveImpact, StopsOnCtrlCWithTheTerminalAsItWas) {
  auto session = start();
  session->type("\x03");
  // Exit code 0 means that the program ended in its own orderly way and was not killed by the
  // signal.
  EXPECT_EQ(session->wait_exit(), 0) << session->output();
  expect_terminal_restored(*session);
}

TEST_F(LiveImpact, EndsWithAnErrorWhenTheRepositoryGoesAndRestoresTheTerminal) {
  auto session = start();
  const fs::path moved = repo.path().string() + "-moved";
  fs::rename(repo.path(), moved);
  const auto status = session->wait_exit();
  // Moved back only after the exit, so the program cannot see the folder return, and before the
  // checks, so the fixture finds its repository where it expects it.
  fs::rename(moved, repo.path());
  EXPECT_EQ(status, 1) << session->output();
  EXPECT_NE(session->output().find("was removed or moved"), std::string::npos) << session->output();
  expect_terminal_restored(*session);
}

TEST(LiveImpactUsage, WantsTheLiveSwitch) {
  GitRepo repo;
  // Without --live the command ends with a usage error that names the switch, so this needs
  // neither a terminal nor cached files.
  const TolvekRun run = run_tolvek({"state", "impact"}, repo.path());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--live"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tolvek::testing
