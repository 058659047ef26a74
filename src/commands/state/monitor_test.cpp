/*
 * Exercises the live impact view from the incoming file event to the drawn screen. Table-driven
 * cases cover which events are passed on and which paths are ignored; fixtures then feed events
 * into a MonitorState and compare its fields, or draw it into a captured string. One test records
 * from a second thread while the main one draws and resets. The key tests swap the process's
 * standard input for a pseudo-terminal or a pipe and put it back afterwards. Since the state's
 * lock is not re-entrant, helpers that take it must not be called while a test holds it.
 */
#include "commands/state/monitor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"
#include "support/views_fixtures.hpp"

namespace tolvek::commands::state {
namespace {

namespace out = ::tolvek::display;
using EventKind = core::FileEvent::Kind;
using Touched = std::map<std::string, std::set<std::string>>;

// Files below this root are not created on disk: the events recorded against it are judged by
// their path text and the indexes.
const fs::path kRoot = "/repo";

// ---- Event forwarding ----

struct ForwardCase {
  EventKind kind;
  bool is_directory;
  const char* forwarded;  // nullptr: nothing
};

class HandlerForwarding : public ::testing::TestWithParam<ForwardCase> {};

// The calls go through a BaseHandler reference, as a watcher that knows just the interface would
// make them, so the test also covers which methods are overridden.
TEST_P(HandlerForwarding, PassesOnFilePathsOnly) {
  const ForwardCase& c = GetParam();
  std::vector<std::string> seen;
  Handler handler([&](const std::string& path) { seen.push_back(path); });
  BaseHandler& base = handler;
  // A move carries its destination in the last field; the expected "/repo/b.py" shows that the new
  // name is forwarded and not the old one.
  const core::FileEvent event{c.kind, c.is_directory, "/repo/a.py", c.kind == EventKind::Moved ? "/repo/b.py" : ""};
  switch (c.kind) {
    case EventKind::Created:
      base.on_created(event);
      break;
    case EventKind::Modified:
      base.on_modified(event);
      break;
    case EventKind::Moved:
      base.on_moved(event);
      break;
    // Handler has no override for deletions, so the base class's method runs and the callback must
    // stay silent.
    case EventKind::Deleted:
      base.on_deleted(event);
      break;
  }
  // Comparing the whole list, and not just its last entry, also catches a path that is forwarded
  // twice.
  EXPECT_EQ(seen, c.forwarded ? std::vector<std::string>{c.forwarded} : std::vector<std::string>{});
}

// The last three rows repeat the forwarded kinds with is_directory set, which must turn each of
// them into silence.
INSTANTIATE_TEST_SUITE_P(Cases, HandlerForwarding,
                         ::testing::Values(ForwardCase{EventKind::Created, false, "/repo/a.py"},
                                           ForwardCase{EventKind::Modified, false, "/repo/a.py"},
                                           ForwardCase{EventKind::Moved, false, "/repo/b.py"},
                                           ForwardCase{EventKind::Deleted, false, nullptr},
                                           ForwardCase{EventKind::Created, true, nullptr},
                                           ForwardCase{EventKind::Modified, true, nullptr},
                                           ForwardCase{EventKind::Moved, true, nullptr}));

// ---- Ignore filter ----

struct IgnoreCase {
  const char* path;
  bool ignored;
};

class ShouldIgnore : public ::testing::TestWithParam<IgnoreCase> {};

TEST_P(ShouldIgnore, FiltersNamesAndMarkers) {
  // Order matters here: "!keep.log" comes after "*.log", so "keep.log" is matched by both and
  // brought back by the later one, while "logs/a.log" stays ignored.
  const core::GitignoreMatcher gitignore({"dist/", "*.log", "!keep.log"});
  EXPECT_EQ(detail::should_ignore(GetParam().path, &gitignore), GetParam().ignored) << GetParam().path;
}

// The near misses fix the limits of the filter. "src/app.tmp" lacks the dot after "tmp" that
// ".tmp." needs, "a.tmp.d/file.py" has the marker in a folder and not in the last component,
// "src/tmp/app.py" has no dots around "tmp", and "Node_Modules" shows that folder names are
// compared with their case.
INSTANTIATE_TEST_SUITE_P(Cases, ShouldIgnore,
                         ::testing::Values(IgnoreCase{"src/app.py.tmp.1234", true},
                                           IgnoreCase{"web/build.config.js.timestamp-123.mjs", true},
                                           IgnoreCase{"src/tmp/app.py", false}, IgnoreCase{"src/app.tmp", false},
                                           IgnoreCase{"a.tmp.d/file.py", false},
                                           IgnoreCase{"node_modules/x/index.js", true}, IgnoreCase{".git/HEAD", true},
                                           IgnoreCase{".tolvek/.platform/tolvekmap.yaml", true},
                                           IgnoreCase{"pkg/__pycache__/m.pyc", true}, IgnoreCase{"lib/venv", true},
                                           IgnoreCase{"Node_Modules/x.js", false}, IgnoreCase{"dist/bundle.js", true},
                                           IgnoreCase{"logs/a.log", true}, IgnoreCase{"keep.log", false},
                                           IgnoreCase{"src/main.py", false}));

TEST(ShouldIgnoreFolder, SkipsFoldersOnlyWhenNothingInsideCanComeBack) {
  const core::GitignoreMatcher plain({"dist/", "build"});
  EXPECT_TRUE(should_ignore_folder("dist", &plain));
  EXPECT_TRUE(should_ignore_folder("a/build", &plain));
  // Without a matcher the built-in folder names still apply, at any depth of the path.
  EXPECT_TRUE(should_ignore_folder("x/node_modules", nullptr));
  EXPECT_FALSE(should_ignore_folder("src", &plain));
  // Skipping "dist" here would lose events for "dist/keep.js", so one "!" pattern that may reach
  // inside keeps the folder watched although "dist/" matches it.
  const core::GitignoreMatcher negated({"dist/", "!dist/keep.js"});
  EXPECT_FALSE(should_ignore_folder("dist", &negated));
  EXPECT_FALSE(detail::should_ignore("dist/keep.js", &negated));  // the last matching pattern decides
}

TEST(LoadGitignore, ReadsOnlyARegularUtf8RootFile) {
  testing::TempDir dir;
  EXPECT_FALSE(load_gitignore(dir.path()).has_value());
  // The three patterns end in CRLF, a lone CR and LF. If the lone CR did not end a line, "*.log"
  // and "!keep.log" would merge into one pattern and "logs/a.log" would no longer match.
  dir.write(".gitignore", "dist/\r\n*.log\r!keep.log\n");
  auto matcher = load_gitignore(dir.path());
  ASSERT_TRUE(matcher.has_value());
  EXPECT_TRUE(matcher->matches("dist/bundle.js"));
  EXPECT_TRUE(matcher->matches("logs/a.log"));
  EXPECT_FALSE(matcher->matches("keep.log"));

  // The byte 0xff cannot occur in UTF-8. The valid "*.log" line before it does not rescue the
  // file: the whole of it is refused.
  testing::write_raw(dir.path() / ".gitignore", "*.log\n\xff\n");
  EXPECT_FALSE(load_gitignore(dir.path()).has_value());

  testing::TempDir folder;
  // The name exists but is a folder, so a mere check for existence would not be enough.
  std::filesystem::create_directories(folder.path() / ".gitignore");
  EXPECT_FALSE(load_gitignore(folder.path()).has_value());

  // A FIFO placed by a cloned repository must not hang the view.
  testing::TempDir fifo;
  // Nothing opens the write end, so a plain blocking open for reading would wait here without end.
  ASSERT_EQ(::mkfifo((fifo.path() / ".gitignore").c_str(), 0600), 0);
  EXPECT_FALSE(load_gitignore(fifo.path()).has_value());
}

// ---- Accumulation ----

class HandleEvent : public ::testing::Test {
 protected:
  void record(const std::string& path, const core::GitignoreMatcher* gitignore = nullptr) {
    handle_event(path, kRoot, elements, rules, state, gitignore);
  }
  // Returns a copy made under the lock, so the caller can compare it at leisure. Calling it with
  // state.lock already held would deadlock.
  Touched touched() {
    std::lock_guard<std::mutex> guard(state.lock);
    return state.touched;
  }
  // Clears the flag as a render would, without drawing, so that the next event's effect on it can
  // be seen.
  void clean() {
    std::lock_guard<std::mutex> guard(state.lock);
    state.dirty = false;
  }

  // Three kinds of entry: a file with two elements, a folder key with its trailing "/" that serves
  // files without an entry of their own, and a file whose list is empty.
  ElementIndex elements = {{"src/api/app.py", {"architecture.api", "services.api"}},
                           {"src/api/", {"architecture.api-folder"}},
                           {"src/empty.py", {}}};
  // Both files have a rule with the slug "small" but different labels, so the label left in the
  // state tells which one was stored last.
  RuleIndex rules = {{"src/api/app.py", {Value{{"slug", "small"}, {"label", "first"}}}},
                     {"src/other.py", {Value{{"slug", "small"}, {"label", "second"}}, Value{{"label", "no slug"}}}}};
  MonitorState state;
};

TEST_F(HandleEvent, RecordsEachFileUnderItsElementsOrAsUnmapped) {
  record("/repo/src/api/app.py");
  record("/repo/src/api/new.py");  // no entry: its mapped folder's element
  record("/repo/src/empty.py");    // an empty list counts as no entry
  record("/repo/src/other.py");
  // Relative to "/repo" this becomes "../elsewhere/x.py": a path outside the root is kept, under
  // the unmapped key.
  record("/elsewhere/x.py");  // outside the root
  EXPECT_EQ(touched(), (Touched{{"architecture.api", {"src/api/app.py"}},
                                {"architecture.api-folder", {"src/api/new.py"}},
                                {"services.api", {"src/api/app.py"}},
                                {"_unmapped", {"../elsewhere/x.py", "src/empty.py", "src/other.py"}}}));
  // Two files whose rules share a slug leave the rule stored last; a rule without a slug is skipped.
  std::lock_guard<std::mutex> guard(state.lock);
  EXPECT_EQ(state.triggered_rules, (Value{{"small", {{"slug", "small"}, {"label", "second"}}}}));
}

TEST_F(HandleEvent, MarksDirtyForEveryAcceptedEventAndNothingForIgnoredOnes) {
  EXPECT_FALSE(state.is_dirty());
  const core::GitignoreMatcher gitignore({"*.log"});
  // One path for each reason to ignore: a built-in folder name, a gitignore pattern and a
  // temporary-file marker.
  for (const char* ignored : {"/repo/.git/index", "/repo/app.log", "/repo/a.py.tmp.9"}) {
    record(ignored, &gitignore);
    EXPECT_FALSE(state.is_dirty()) << ignored;
  }
  record("/repo/src/api/app.py");
  EXPECT_TRUE(state.is_dirty());
  clean();
  record("/repo/src/api/app.py");  // nothing new, still a change
  EXPECT_TRUE(state.is_dirty());
  // The files are kept in a set, so recording the same one twice leaves a single entry.
  EXPECT_EQ(touched().at("architecture.api").size(), 1u);

  // A reset must leave the flag set as well as empty the maps; otherwise the old picture would
  // stay on the screen.
  state.reset();
  EXPECT_TRUE(touched().empty());
  EXPECT_TRUE(state.is_dirty());
  // Taken after the touched() and is_dirty() calls, which lock for themselves.
  std::lock_guard<std::mutex> guard(state.lock);
  EXPECT_TRUE(state.triggered_rules.empty());
}

TEST_F(HandleEvent, TakesRelativePathsFromTheCurrentFolder) {
  testing::TempDir dir;
  {
    const testing::ScopedCwd cwd(dir.path());
    // The path is resolved against the temporary folder, which is also the root, and its "." and
    // ".." parts fold away: "src/./api/../api/app.py" has to become "src/api/app.py" to hit the
    // index key.
    handle_event("src/./api/../api/app.py", dir.path(), elements, rules, state);
  }
  EXPECT_EQ(touched().at("architecture.api"), std::set<std::string>{"src/api/app.py"});
}

// ---- Rendering ----

class Render : public ::testing::Test {
 protected:
  void SetUp() override { out::capture_output(&stdout_, &stderr_); }
  // Ends the capture while the two strings still exist, since the display layer was given their
  // addresses.
  void TearDown() override { out::capture_output(nullptr, nullptr); }

  // Empties the buffer first, so the result holds this one drawing and not those before it. It
  // must be called without the lock, which render_view takes.
  std::string render(const Value& state_data, bool verbose) {
    stdout_.clear();
    render_view(out::console(), state, state_data, true, verbose);
    return stdout_;
  }
  // Writes straight into the accumulator, past the ignore filter and the path handling, so that a
  // render test can choose any key and file name.
  void add(const std::string& dot_path, const std::string& file) {
    std::lock_guard<std::mutex> guard(state.lock);
    state.touched[dot_path].insert(file);
    state.dirty = true;
  }

  MonitorState state;
  std::string stdout_, stderr_;
  // The elements cover the shapes that facts can take: a list, a map, an empty list and plain
  // text.
  const Value state_data = views::fixtures::yaml(
      "architecture:\n"
      "  api: {name: Public API, facts: [Stateless, Fast]}\n"
      "  db: {facts: {owner: payments, tier: 1}}\n"
      "  empty: {facts: []}\n"
      "  text: {facts: just text}\n");
};

// The state document is null here, so drawing has to work without one.
TEST_F(Render, AnEmptyAccumulatorShowsTheWaitingLines) {
  const std::string view = render(nullptr, false);
  EXPECT_NE(view.find("state impact --live"), std::string::npos) << view;
  EXPECT_NE(view.find("  Watching for file changes...\n  Press Ctrl+C to stop, 'r' to reset.\n"), std::string::npos);
  EXPECT_FALSE(state.is_dirty());
}

TEST_F(Render, ShowsFactsOnlyWhenVerbose) {
  // The last path has no entry in the state document; it must neither break the drawing nor add
  // facts.
  for (const char* element :
       {"architecture.api", "architecture.db", "architecture.empty", "architecture.text", "architecture.missing"}) {
    add(element, "src/x.py");
  }
  const std::string quiet = render(state_data, false);
  EXPECT_EQ(quiet.find("Stateless"), std::string::npos);
  EXPECT_FALSE(state.is_dirty());

  // Nothing changed since the quiet drawing, which marked the state clean; render_view draws all
  // the same, as checking the flag is left to its caller.
  const std::string verbose = render(state_data, true);
  for (const char* fact : {"\u00b7 Stateless", "\u00b7 Fast", "\u00b7 owner: payments", "\u00b7 tier: 1"}) {
    EXPECT_NE(verbose.find(fact), std::string::npos) << fact << " in\n" << verbose;
  }
  // Facts given as plain text are neither a list nor a map and are left out even in verbose mode.
  EXPECT_EQ(verbose.find("just text"), std::string::npos);
  EXPECT_NE(verbose.find("watching... (r=reset, Ctrl+C=stop)"), std::string::npos);
}

TEST_F(Render, EscapesNamesAndFillsInMissingRuleFields) {
  // Square brackets are markup to the console, so an unescaped "[bold]" would vanish from the
  // output instead of being printed.
  add("_unmapped", "[bold]odd.py");
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // With neither type nor label, the rule is expected as "RULE: bare": a general heading and its
    // slug.
    state.triggered_rules["bare"] = Value{{"slug", "bare"}};
    state.triggered_rules["[red]"] = Value{{"slug", "[red]"}, {"type", "principle"}, {"label", "[red]Label"}};
  }
  std::string view;
  ASSERT_NO_THROW(view = render(state_data, true));
  EXPECT_NE(view.find("[bold]odd.py"), std::string::npos) << view;
  EXPECT_NE(view.find("RULE: bare"), std::string::npos) << view;
  EXPECT_NE(view.find("PRINCIPLE: [red]Label"), std::string::npos) << view;
}

TEST_F(Render, TheWatcherThreadRecordsWhileTheViewDraws) {
  const ElementIndex elements = {{"src/a.py", {"architecture.api"}}};
  std::atomic<bool> done = false;
  // The watcher makes 4000 calls: 2000 rounds, each with one of 50 unmapped names (i % 50) and the
  // mapped "src/a.py".
  std::thread watcher([&] {
    for (int i = 0; i < 2000; ++i) {
      handle_event("/repo/src/f" + std::to_string(i % 50) + ".py", kRoot, elements, {}, state);
      handle_event("/repo/src/a.py", kRoot, elements, {}, state);
    }
    done = true;
  });
  while (!done) {
    if (state.is_dirty()) render(state_data, true);
    // Resets at random in about a quarter of the turns, so that clearing also meets recording and
    // drawing at varying moments.
    if (std::rand() % 4 == 0) state.reset();
  }
  // Joining before the last render matters: an event recorded after that render would set the flag
  // again and fail the check below.
  watcher.join();
  render(state_data, false);
  EXPECT_FALSE(state.is_dirty());
  handle_event("/repo/src/a.py", kRoot, elements, {}, state);
  EXPECT_TRUE(state.is_dirty());
}

// ---- Reset key ----

// Standard input replaced by a pseudo-terminal for the test's lifetime.
class ResetKey : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    // Keeps a duplicate of the real standard input, which TearDown puts back for the tests that
    // follow.
    saved_stdin_ = ::dup(STDIN_FILENO);
    ::dup2(slave_, STDIN_FILENO);
  }
  void TearDown() override {
    ::dup2(saved_stdin_, STDIN_FILENO);
    ::close(saved_stdin_);
    ::close(master_);
    ::close(slave_);
  }
  // With ICANON on, the terminal holds typed bytes back until the line ends; with it off, they can
  // be read at once.
  void set_canonical(bool on) {
    termios settings{};
    ::tcgetattr(slave_, &settings);
    if (on) {
      settings.c_lflag |= ICANON;
    } else {
      settings.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    }
    ::tcsetattr(slave_, TCSANOW, &settings);
  }
  // Types `keys` and waits (generously) until they can be read.
  void type(const char* keys) {
    ASSERT_EQ(::write(master_, keys, std::strlen(keys)), static_cast<ssize_t>(std::strlen(keys)));
    // Bytes written to the master side may take a moment to become readable on the other, so
    // polling first keeps the check that follows from running too early.
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 20000), 1);
  }
  termios settings() {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
  }
  int master_ = -1, slave_ = -1, saved_stdin_ = -1;
};

TEST_F(ResetKey, AnswersForAPendingKeyWithoutWaitingOrChangingTheMode) {
  set_canonical(false);
  const termios before = settings();
  EXPECT_FALSE(detail::check_stdin_for_reset());  // nothing pending
  type("r");
  EXPECT_TRUE(detail::check_stdin_for_reset());
  type("R");
  EXPECT_TRUE(detail::check_stdin_for_reset());
  // Two keys are pending, and one call takes one of them: the first reads "x" and answers false,
  // the second finds "r".
  type("xr");
  EXPECT_FALSE(detail::check_stdin_for_reset());  // "x" is consumed
  EXPECT_TRUE(detail::check_stdin_for_reset());
  // Equal flags before and after show that the check leaves the terminal's line mode as it found
  // it.
  EXPECT_EQ(settings().c_lflag, before.c_lflag);
}

TEST_F(ResetKey, InLineModeAKeyCountsOnlyWithItsLine) {
  set_canonical(true);
  // Written directly and not through type(), whose poll would run into its 20-second limit: in
  // line mode the key is not readable before the newline.
  ASSERT_EQ(::write(master_, "r", 1), 1);
  EXPECT_FALSE(detail::check_stdin_for_reset());
  type("\n");
  EXPECT_TRUE(detail::check_stdin_for_reset());
}

TEST(ResetKeyWithoutTerminal, ReadsNothing) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], "r", 1), 1);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(pipe_fds[0], STDIN_FILENO);
  const bool answer = detail::check_stdin_for_reset();
  char left = 0;
  // Reads the byte that the check must have left in the pipe. Standard input is restored after
  // this read, so both look at the same pipe.
  const ssize_t n = ::read(STDIN_FILENO, &left, 1);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_FALSE(answer);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(left, 'r');
}

}  // namespace
}  // namespace tolvek::commands::state
