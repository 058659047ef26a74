// The `loop` hook commands as agents run them, and `loop watch` on a terminal: the real binary in
// real git repositories.
#include <gtest/gtest.h>

#include <memory>

#include "core/json.hpp"
#include "core/yaml.hpp"
#include "support/pty_session.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

// Blanks the four variables that could name an agent or a session, so a command run with this map
// has to get its identity from its options or its input, as the hook tests below intend.
std::map<std::string, std::string> loop_e2e_no_identity() {
  return {{"TOLVEK_AGENT", ""}, {"TOLVEK_LOOP_SESSION_ID", ""}, {"TOLVEK_SESSION_ID", ""}, {"CODEX_THREAD_ID", ""}};
}

// Starts from the blanked set, so that only the two variables set here carry an identity and no
// other session variable competes with them.
std::map<std::string, std::string> loop_e2e_identity(const std::string& agent, const std::string& session) {
  auto env = loop_e2e_no_identity();
  env["TOLVEK_AGENT"] = agent;
  env["TOLVEK_SESSION_ID"] = session;
  return env;
}

// Exit 0, nothing on stderr, stdout empty or one JSON object on one line. Returns stdout.
std::string loop_hook_answer(const TolvekRun& run) {
  // Expectations instead of assertions, because a fatal GoogleTest assertion can't be used in a
  // function that returns a value.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  if (!run.out.empty()) {
    // The first newline has to be the last character. This rejects output of several lines and
    // also output without a final newline, where `find` returns `npos`.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    auto value = core::try_parse_json(run.out);
    EXPECT_TRUE(value && value->is_object()) << run.out;
  }
  return run.out;
}

TEST(LoopHooksEndToEnd, NeverBreakATurnWhateverTheInput) {
  // A healthy repository with a loop bound to session s1, so that the gate and the brief have real
  // state to work on.
  GitRepo bound;
  ASSERT_EQ(run_tolvek({"loop", "start", "chg"}, bound.path(), std::nullopt, loop_e2e_identity("claude-code", "s1"))
                .exit_code,
            0);
  // The session's pointer is intact and leads to the loop file, which is not YAML; the ledger and
  // the configuration are broken too. A hook that finds its session therefore runs into the damage
  // instead of stopping early.
  GitRepo corrupt;
  corrupt.write(".tolvek/.platform/loop/.active-claude-code-s1", "slug: chg\n");
  corrupt.write(".tolvek/.platform/loop/chg.yaml", "{{{ not yaml");
  corrupt.write(".tolvek/ledger/chg.jsonl", "garbage\n{\"seq\": \"x\"}\n");
  corrupt.write(".tolvek/.platform/config.yaml", "harness: [1, 2\n");
  TempDir outside;

  // Besides proper calls, these have slugs that look like paths, unknown options and an option
  // without its value. On the hook path even such misuse must not end in a usage error, since a
  // failing hook would disturb the agent's turn.
  const std::vector<std::vector<std::string>> commands = {
      {"loop", "gate", "--agent", "claude-code"},
      {"loop", "gate", "--agent", "claude-code", "--slug", "../../etc"},
      {"loop", "gate", "--no-such-option"},
      {"loop", "gate", "--agent"},
      {"loop", "status", "--brief", "--from-hook", "--agent", "claude-code"},
      {"loop", "status", "--brief", "--from-hook", "--bogus"},
      {"loop", "status", "--brief", "--from-hook", "--slug", "a/b"},
  };
  // From no input at all to a payload of the right shape with a wrong type inside. The last one
  // names the bound session, so it gets further than the others.
  const std::vector<std::string> inputs = {"", "not json", "[1, 2]", "{\"session_id\": 7}",
                                           "{\"session_id\": \"s1\", \"stop_hook_active\": \"yes\"}"};
  // Three folders, seven commands and five inputs make 105 runs, each checked inside
  // `loop_hook_answer`. What a hook answers doesn't matter here, so the returned text is dropped.
  for (const fs::path& where : {bound.path(), corrupt.path(), outside.path()}) {
    for (const auto& command : commands) {
      for (const std::string& input : inputs) {
        SCOPED_TRACE(where.string() + " " + command.back() + " <" + input);
        loop_hook_answer(run_tolvek(command, where, input, loop_e2e_no_identity()));
      }
    }
  }
}

// With the session identity in the environment, a payload that is no object is still no hook's:
// the brief and the gate say nothing and count nothing. An empty one only lacks a session id.
TEST(LoopHooksEndToEnd, APayloadThatIsNoObjectSilencesTheBriefAndTheGate) {
  GitRepo repo;
  const auto identity = loop_e2e_identity("claude-code", "s1");
  ASSERT_EQ(run_tolvek({"loop", "start", "chg"}, repo.path(), std::nullopt, identity).exit_code, 0);
  // An empty array is treated like an empty payload and answered, whereas an array with items in
  // it is silenced.
  const struct {
    const char* input;
    bool answered;
  } cases[] = {
      {"[1, 2]", false}, {"\"x\"", false}, {"7", false}, {"", true}, {"[]", true}, {"{}", true},
  };
  // Expected number of gate blocks so far: it stays 0 through the three silenced rows and then
  // goes 1, 2, 3. The brief runs before the gate in each round and must not add to it.
  long long blocks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string brief = loop_hook_answer(run_tolvek(
        {"loop", "status", "--brief", "--from-hook", "--agent", "claude-code"}, repo.path(), c.input, identity));
    EXPECT_EQ(brief.empty(), !c.answered) << brief;
    const std::string gate =
        loop_hook_answer(run_tolvek({"loop", "gate", "--agent", "claude-code"}, repo.path(), c.input, identity));
    EXPECT_EQ(gate.empty(), !c.answered) << gate;
    if (c.answered) ++blocks;
    const core::Value state = core::load_yaml(read_raw(repo.path() / ".tolvek/.platform/loop/chg.yaml"));
    // Read from the loop file on disk, where a missing `gate` or `fired` counts as 0, so the check
    // also holds before the first block.
    EXPECT_EQ(core::get(core::get(state, "gate", core::Value::object()), "fired", 0), blocks) << state.dump();
  }
}

TEST(LoopHooksEndToEnd, MisuseOutsideTheHookPathIsStillAUsageError) {
  GitRepo repo;
  // An unknown option or a bad slug is swallowed only on the hook path. Typed by hand, without
  // `--from-hook`, it must still end with status 2.
  EXPECT_EQ(run_tolvek({"loop", "status", "--bogus"}, repo.path()).exit_code, 2);
  EXPECT_EQ(run_tolvek({"loop", "release", "--slug", "a b"}, repo.path()).exit_code, 2);
}

TEST(LoopHooksEndToEnd, SessionBriefInEachAgentShape) {
  GitRepo repo;
  // Four agents start the same change under the same session id. The binding is kept per agent and
  // session, so none of them replaces another's; `aider` in the table below is never bound.
  ASSERT_EQ(
      run_tolvek({"loop", "start", "chg"}, repo.path(), std::nullopt, loop_e2e_identity("claude-code", "s1")).exit_code,
      0);
  ASSERT_EQ(
      run_tolvek({"loop", "start", "chg"}, repo.path(), std::nullopt, loop_e2e_identity("codex-cli", "s1")).exit_code,
      0);
  ASSERT_EQ(
      run_tolvek({"loop", "start", "chg"}, repo.path(), std::nullopt, loop_e2e_identity("cursor", "s1")).exit_code, 0);
  ASSERT_EQ(
      run_tolvek({"loop", "start", "chg"}, repo.path(), std::nullopt, loop_e2e_identity("gemini-cli", "s1")).exit_code,
      0);
  // Written as it stands in the raw output, with the line break and the middle dot still in their
  // JSON escapes, because the text is compared before any parsing.
  const std::string brief_start = "[tolvek loop] slug=chg loop=spec\\nmilestones: spec-approved \\u00b7";
  struct Shape {
    std::string agent;
    std::string prefix;  // empty: nothing printed
  };
  // Three agents share the nested form, `cursor` takes a flat key, and the last one gets nothing
  // at all.
  const std::vector<Shape> shapes = {
      {"claude-code", "{\"hookSpecificOutput\": {\"hookEventName\": \"SessionStart\", \"additionalContext\": \""},
      {"codex-cli", "{\"hookSpecificOutput\": {\"hookEventName\": \"SessionStart\", \"additionalContext\": \""},
      {"gemini-cli", "{\"hookSpecificOutput\": {\"hookEventName\": \"SessionStart\", \"additionalContext\": \""},
      {"cursor", "{\"additional_context\": \""},
      {"aider", ""},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.agent);
    const std::string out =
        loop_hook_answer(run_tolvek({"loop", "status", "--brief", "--from-hook", "--agent", shape.agent}, repo.path(),
                                    "{\"session_id\": \"s1\"}", loop_e2e_no_identity()));
    if (shape.prefix.empty()) {
      EXPECT_EQ(out, "");
      continue;
    }
    // Prefix and brief are joined and must stand at the very start, so an extra key before the
    // context would fail too.
    EXPECT_EQ(out.rfind(shape.prefix + brief_start, 0), 0u) << out;
    // The brief only adds context and must not carry a decision on what the agent may do.
    EXPECT_EQ(out.find("permissionDecision"), std::string::npos);
  }
  // Another session of the same agent is bound to nothing.
  EXPECT_EQ(loop_hook_answer(run_tolvek({"loop", "status", "--brief", "--from-hook", "--agent", "claude-code"},
                                        repo.path(), "{\"session_id\": \"s2\"}", loop_e2e_no_identity())),
            "");
  // The harness switch silences the brief, not the plain status.
  repo.write(".tolvek/.platform/config.yaml", "harness:\n  loops: false\n");
  EXPECT_EQ(loop_hook_answer(run_tolvek({"loop", "status", "--brief", "--from-hook", "--agent", "claude-code"},
                                        repo.path(), "{\"session_id\": \"s1\"}", loop_e2e_no_identity())),
            "");
  EXPECT_NE(run_tolvek({"loop", "status", "--slug", "chg"}, repo.path(), std::nullopt, loop_e2e_no_identity())
                .out.find("slug=chg"),
            std::string::npos);
}

// A tracked loop file whose phase and next wave hold control sequences (a clipboard write, a
// screen clear): the status, the report and the session brief show them without, on a pipe, and
// the agent's context gets no escaped form of them either.
TEST(LoopHooksEndToEnd, RepositoryTextsLoseTheirControlSequences) {
  GitRepo repo;
  // The file itself has printable text only. The YAML parser turns `\e`, `\a` and `\x9b` into ESC,
  // the bell and U+009B, so the cleaning has to act on the parsed values. `\x` takes exactly two
  // digits, which leaves `1m` as ordinary text.
  repo.write(".tolvek/.platform/loop/chg.yaml",
             "slug: chg\nloop: \"spec\\e]52;c;AAAA\\a\\e[2J\\x9b1m\"\n"
             "waves: [{id: \"w\\e[8m1\", title: x, verified: false}]\n"
             "review: {round: 0, clean: false}\nupdated_at: '2026-01-01T00:00:00Z'\n");
  repo.write(".tolvek/.platform/loop/.active-claude-code-s1", "slug: chg\n");
  repo.write(".tolvek/.platform/loop/.active-default", "slug: chg\n");
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* shown;  // a part of standard output
  };
  // In each row the printable remains of the sequences must still be there, which proves that the
  // field was shown and not just left out.
  const std::vector<Case> cases = {
      {{"loop", "status", "--slug", "chg"}, nullptr, "loop=spec]52;c;AAAA[2J1m"},
      {{"loop", "report", "--slug", "chg"}, nullptr, "spec]52;c;AAAA[2J1m"},
      {{"loop", "status", "--brief", "--slug", "chg"}, nullptr, "loop=spec]52;c;AAAA[2J1m"},
      {{"loop", "status", "--brief", "--from-hook", "--agent", "claude-code"},
       "{\"session_id\": \"s1\"}",
       "loop=spec]52;c;AAAA[2J1m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    // A null input means that no standard input is given. The test for null is needed, as a
    // `std::string` can't be built from a null pointer.
    const TolvekRun run = run_tolvek(c.args, repo.path(), c.input ? std::optional<std::string>(c.input) : std::nullopt,
                                     loop_e2e_no_identity());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
    for (const char* control : {"\x1b", "\x07", "\xc2\x9b", "\\u001b", "\\u0007", "\\u009b"}) {
      EXPECT_EQ((run.out + run.err).find(control), std::string::npos) << control << " in " << run.out;
    }
  }
}

// A clone may track its tool folder, or a folder in it, as a link out of the working tree. The
// loop state, the session's pointer, their locks and the ledger are then refused, typed or run
// from a hook (which still answers with one JSON document or nothing); nothing lands outside.
TEST(LoopHooksEndToEnd, NothingIsWrittenThroughALinkOutOfTheTree) {
  // Maps each path below the folder to its content. Folders and other entries map to empty text,
  // so a newly made empty folder or a lock file shows up as a difference, not only a changed file.
  const auto snapshot = [](const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      files[entry.path().lexically_relative(dir).string()] = entry.is_regular_file() ? read_raw(entry.path()) : "";
    }
    return files;
  };
  const auto identity = loop_e2e_identity("claude-code", "S1");
  const std::string stopping = R"({"session_id": "S1", "stop_hook_active": true})";
  // The empty entry is the run without a link, for comparison. The next three replace ever higher
  // folders above the loop state, the last one the ledger alone.
  const std::vector<const char*> links = {"", ".tolvek/.platform/loop", ".tolvek/.platform", ".tolvek",
                                          ".tolvek/ledger"};
  for (const std::string link : links) {
    SCOPED_TRACE(link.empty() ? "no link" : link);
    GitRepo repo;
    // Starts the loop before any link exists, so that there is real state to move out of the tree.
    ASSERT_EQ(run_tolvek({"loop", "start", "notes"}, repo.path(), std::nullopt, identity).exit_code, 0);
    TempDir outside;
    if (!link.empty()) {
      // What the link leads to holds what the tree held there, and the user's own notes.
      const fs::path target = outside.path() / "target";
      // Moves the folder with its contents, or makes an empty target if the first start did not
      // create that folder. `rename` does not copy, so both temporary folders have to be on one
      // filesystem.
      if (fs::exists(repo.path() / link)) {
        fs::rename(repo.path() / link, target);
      } else {
        fs::create_directories(target);
      }
      // The slug is `notes` too, so with the loop folder linked this is the very name of the
      // loop's state file: a write through the link would overwrite it.
      write_raw(target / "notes.yaml", "the user's notes\n");
      // Comes after the move, because the link takes the name that the folder has just given up.
      fs::create_directory_symlink(target, repo.path() / link);
    }
    // Taken once the setup is complete, so any later difference comes from the commands below.
    const auto before = snapshot(outside.path());

    const TolvekRun started = run_tolvek({"loop", "start", "notes"}, repo.path(), std::nullopt, identity);
    // The Stop hook blocks once (the spec is not approved), then the agent stops again while
    // blocked: the gate records its yield in the ledger.
    loop_hook_answer(run_tolvek({"loop", "gate", "--agent", "claude-code"}, repo.path(), R"({"session_id": "S1"})",
                                loop_e2e_no_identity()));
    loop_hook_answer(
        run_tolvek({"loop", "gate", "--agent", "claude-code"}, repo.path(), stopping, loop_e2e_no_identity()));
    // The same ledger is written by hand here and from a hook next. If the ledger is refused, the
    // typed command reports it by its status, while the hook must still pass `loop_hook_answer`.
    const TolvekRun marked =
        run_tolvek({"ledger", "mark", "spec-approved", "--slug", "notes"}, repo.path(), std::nullopt, identity);
    loop_hook_answer(run_tolvek({"ledger", "mark", "tests-run", "--from-hook", "--agent", "claude-code"}, repo.path(),
                                R"({"session_id": "S1"})", loop_e2e_no_identity()));

    EXPECT_EQ(snapshot(outside.path()), before);
    // Starting fails if the link covers the loop folder, marking fails if it covers the ledger.
    // For `.tolvek/.platform` that means 1 and 0, for `.tolvek/ledger` 0 and 1, and for `.tolvek`
    // 1 for both.
    const bool loop_linked = !link.empty() && link != ".tolvek/ledger";
    const bool ledger_linked = link == ".tolvek" || link == ".tolvek/ledger";
    EXPECT_EQ(started.exit_code, loop_linked ? 1 : 0) << started.err;
    EXPECT_EQ(marked.exit_code, ledger_linked ? 1 : 0) << marked.err;
    // Shows that the same commands do write when nothing is linked; without this, an unchanged
    // folder outside would prove little.
    if (link.empty()) {
      const std::string ledger = read_raw(repo.path() / ".tolvek/ledger/notes.jsonl");
      EXPECT_NE(ledger.find("spec-approved"), std::string::npos) << ledger;
      EXPECT_NE(ledger.find("tests-run"), std::string::npos) << ledger;
      EXPECT_NE(ledger.find("gate-yield"), std::string::npos) << ledger;
    }
  }
}

class LoopWatchEndToEnd : public ::testing::Test {
 protected:
  // Starts the watch on a pseudo-terminal and returns once its first screen is up, so that keys
  // typed afterwards meet a running program. The ledger folder exists by then but has no change in
  // it. The caller owns the session.
  std::unique_ptr<PtySession> start(const std::string& interval) {
    write_raw(repo.path() / ".tolvek/ledger/.keep", "");
    // Colour is turned off so that escape codes do not split the words the tests search for.
    auto session = std::make_unique<PtySession>(
        std::vector<std::string>{tolvek_binary(), "loop", "watch", "--interval", interval}, repo.path(),
        std::map<std::string, std::string>{{"NO_COLOR", "1"}, {"TERM", "xterm"}});
    EXPECT_TRUE(session->wait_for("q to quit")) << session->output();
    return session;
  }
  // Call it after the program has exited. The local flags hold echo and line mode, and VMIN the
  // number of bytes a read waits for; left altered, they would spoil the user's shell after the
  // watch.
  void expect_terminal_restored(const PtySession& session) {
    const termios now = session.settings();
    EXPECT_EQ(now.c_lflag, session.initial_settings().c_lflag);
    EXPECT_EQ(now.c_cc[VMIN], session.initial_settings().c_cc[VMIN]);
  }
  GitRepo repo;
};

TEST_F(LoopWatchEndToEnd, QuitsOnQAndEnter) {
  // Zero is the edge case, a refresh without any pause, and the keys must get through there as
  // well.
  for (const std::string interval : {"0", "0.05"}) {
    SCOPED_TRACE(interval);
    auto session = start(interval);
    EXPECT_NE(session->output().find("tolvek — in-flight changes"), std::string::npos);
    // A line with some other key is typed first, then a capital Q, although the hint on screen has
    // a small one.
    session->type("x\n");
    session->type("Q\n");
    EXPECT_EQ(session->wait_exit(), 0) << session->output();
    expect_terminal_restored(*session);
  }
}

TEST_F(LoopWatchEndToEnd, RedrawsANewChangeAndEndsQuietlyOnCtrlC) {
  auto session = start("0.05");
  // Separates the first screen from what comes later, so the failure message below shows only the
  // output drawn after the ledger changed.
  session->mark();
  // A second process writes the ledger while the watch is running; nothing tells the watch, so it
  // has to find the new change on its own refresh.
  ASSERT_EQ(run_tolvek({"ledger", "mark", "tests-run", "--slug", "new-change", "--evidence", "exit=0"}, repo.path(),
                       std::nullopt, loop_e2e_no_identity())
                .exit_code,
            0);
  EXPECT_TRUE(session->wait_for("new-change")) << session->since_mark();
  EXPECT_TRUE(session->wait_for("tests-run"));
  session->mark();
  // The byte a terminal sends for Ctrl-C. The watch has to treat it as a normal way to leave:
  // status 0, no error trace on screen, and the terminal put back as it was.
  session->type("\x03");
  EXPECT_EQ(session->wait_exit(), 0) << session->output();
  EXPECT_EQ(session->since_mark().find("Traceback"), std::string::npos);
  expect_terminal_restored(*session);
}

}  // namespace
}  // namespace tolvek::testing
