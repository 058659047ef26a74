/*
 * Exercises the stop gate, the `loop` commands and the report against a temporary Git repository.
 * LoopStopGateTest starts a loop for the change chg and has helpers that plant a gate counter, run
 * gate_check and read state and ledger back; LoopCommandsTest inherits them and runs the command
 * group from inside the repository. The gate tests mostly call gate_check directly, where a
 * returned line means the stop is blocked and nullopt means it is allowed. State lives on disk
 * between calls, so the order of checks within a test matters.
 */
#include "commands/loop/loop.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "commands/loop/loop_internal.hpp"
#include "config/paths.hpp"
#include "core/json.hpp"
#include "core/yaml.hpp"
#include "services/attestation_store.hpp"
#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"
#include "support/command_runner.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands::loop {
namespace {

namespace tracker = services::loop_tracker;
namespace ledger = services::ledger_service;
using testing::GitRepo;
using testing::ScopedEnv;

constexpr const char* kChange = "chg";

// Gives every test its own repository with chg already started, which puts it in the spec loop
// with no counter and an empty ledger.
class LoopStopGateTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A test run launched from an agent session would inherit these variables. They are cleared
    // before start so that they cannot influence which binding the loop code makes or finds.
    for (const char* name : {"TOLVEK_AGENT", "TOLVEK_LOOP_SESSION_ID", "TOLVEK_SESSION_ID", "CODEX_THREAD_ID"}) {
      env.unset(name);
    }
    tracker::start(root(), kChange);
  }
  const fs::path& root() const { return repo.path(); }
  // Null when there is no state as well as when the state has no gate member, so comparing with a
  // default Value means "nothing counted".
  Value gate_entry() const { return core::get(tracker::load(root(), kChange).value_or(Value::object()), "gate"); }
  // Replaces only the gate member and keeps the rest of the state. The loop must have been
  // started, because the loaded optional is dereferenced directly.
  void store_gate(const Value& gate) const {
    Value state = *tracker::load(root(), kChange);
    state["gate"] = gate;
    tracker::save(root(), kChange, state);
  }
  // Kinds in ledger order, so a comparison also catches an extra, missing or misplaced record.
  std::vector<std::string> ledger_kinds() const {
    std::vector<std::string> kinds;
    for (const Value& record : ledger::read(root(), kChange)) kinds.push_back(core::get_string(record, "kind"));
    return kinds;
  }
  fs::path marker() const { return paths::loop_override(root()); }
  // Defaults to an empty hook payload and the change chg; pass nullopt as the slug to make the
  // gate look for a binding itself.
  std::optional<std::string> check(const std::string& agent, const Value& payload = Value::object(),
                                   std::optional<std::string> slug = kChange) const {
    return gate_check(root(), agent, slug, payload);
  }

  // Declared first and therefore destroyed last, after the repository and the home folder.
  ScopedEnv env;
  // `attest` keeps its key in the user's tool folder.
  testing::TempHome home;
  GitRepo repo;
};

// Moves the file's modification time into the past, so tests of the marker's age need no waiting.
void age_file(const fs::path& path, std::chrono::hours age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// One row of the decision table. The expected counter is compared whole, and the expected ledger
// includes records that setup itself wrote.
struct GateCase {
  const char* name;
  std::function<void(LoopStopGateTest&)> setup;
  std::string agent;
  Value payload;
  bool blocks;
  Value gate_after;                       // the stored counter afterwards (null: none)
  std::vector<std::string> ledger_after;  // record kinds afterwards
};

// Walks the gate's decisions row by row. A block raises fired by one; a yield allows the stop,
// leaves fired alone, sets yielded and adds one gate-yield record.
TEST_F(LoopStopGateTest, DecisionsOverLoopStatesAndLedgers) {
  const Value no_gate;
  const std::vector<GateCase> cases = {
      {"unmet criteria block and count one",
       [](LoopStopGateTest&) {},
       "claude-code",
       Value::object(),
       true,
       Value{{"loop", "spec"}, {"fired", 1}},
       {}},
      {"the counter's limit yields once with the unmet list",
       [](LoopStopGateTest& t) {
         // Three blocks are already counted, so this fourth stop is let through: fired stays at 3
         // and does not become 4.
         t.store_gate(Value{{"loop", "spec"}, {"fired", 3}});
       },
       "claude-code",
       Value::object(),
       false,
       Value{{"loop", "spec"}, {"fired", 3}, {"yielded", true}},
       {"gate-yield"}},
      {"a yield already recorded adds nothing",
       [](LoopStopGateTest& t) {
         // The yielded flag is what prevents a second gate-yield record for the same stage.
         t.store_gate(Value{{"loop", "spec"}, {"fired", 4}, {"yielded", true}});
       },
       "claude-code",
       Value::object(),
       false,
       Value{{"loop", "spec"}, {"fired", 4}, {"yielded", true}},
       {}},
      {"an agent already continuing yields after one block",
       [](LoopStopGateTest& t) {
         // With stop_hook_active set, one counted block is enough to yield, well before the limit
         // of 3.
         t.store_gate(Value{{"loop", "spec"}, {"fired", 1}});
       },
       "codex-cli",
       Value{{"stop_hook_active", true}},
       false,
       Value{{"loop", "spec"}, {"fired", 1}, {"yielded", true}},
       {"gate-yield"}},
      {"an agent already continuing is blocked while nothing is counted",
       [](LoopStopGateTest&) {},
       "codex",
       Value{{"stop_hook_active", true}},
       true,
       Value{{"loop", "spec"}, {"fired", 1}},
       {}},
      {"a count of another stage starts afresh",
       [](LoopStopGateTest& t) {
         // The two blocks belong to review while the change is in spec, so they do not count. Had
         // they counted, stop_hook_active would have made the gate yield; instead it blocks and
         // stores 1.
         t.store_gate(Value{{"loop", "review"}, {"fired", 2}});
       },
       "cursor",
       Value{{"stop_hook_active", true}},
       true,
       Value{{"loop", "spec"}, {"fired", 1}},
       {}},
      {"met criteria drop the counter without a record",
       [](LoopStopGateTest& t) {
         // This milestone is the spec loop's exit criterion, so the gate removes the counter and
         // the ledger holds only the record written here.
         ledger::mark_milestone(t.root(), kChange, "spec-approved");
         t.store_gate(Value{{"loop", "spec"}, {"fired", 2}});
       },
       "claude-code",
       Value::object(),
       false,
       no_gate,
       {"spec-approved"}},
      {"a release marker for the change is consumed",
       [](LoopStopGateTest& t) {
         testing::write_raw(t.marker(), "chg Ann Lee\n");
         // Thirty days old on purpose: age matters only for a marker that names another change, so
         // this one still releases chg.
         age_file(t.marker(), std::chrono::hours(24 * 30));
         t.store_gate(Value{{"loop", "spec"}, {"fired", 2}});
       },
       "claude-code",
       Value::object(),
       false,
       no_gate,
       {"released"}},
      {"the kill switch allows before anything",
       [](LoopStopGateTest& t) { t.repo.write(".tolvek/.platform/config.yaml", "harness:\n  loops: false\n"); },
       "claude-code",
       Value::object(),
       false,
       no_gate,
       {}},
      {"the text false is no kill switch",
       [](LoopStopGateTest& t) { t.repo.write(".tolvek/.platform/config.yaml", "harness:\n  loops: 'false'\n"); },
       "claude-code",
       Value::object(),
       true,
       Value{{"loop", "spec"}, {"fired", 1}},
       {}},
      {"an agent without a stop protocol is allowed uncounted",
       [](LoopStopGateTest&) {},
       "gemini-cli",
       Value::object(),
       false,
       no_gate,
       {}},
      {"an agent without a stop protocol still records a due yield",
       [](LoopStopGateTest& t) {
         // An agent with no stop protocol is never blocked, yet a counter already at the limit
         // still gets its yield recorded.
         t.store_gate(Value{{"loop", "spec"}, {"fired", 3}});
       },
       "",
       Value::object(),
       false,
       Value{{"loop", "spec"}, {"fired", 3}, {"yielded", true}},
       {"gate-yield"}},
      {"a count stored as text is taken as its number",
       [](LoopStopGateTest& t) {
         // Text "2" is read as 2, and the block writes the new count back as the number 3.
         t.store_gate(Value{{"loop", "spec"}, {"fired", "2"}});
       },
       "claude-code",
       Value::object(),
       true,
       Value{{"loop", "spec"}, {"fired", 3}},
       {}},
      {"a count stored as text at the limit yields",
       [](LoopStopGateTest& t) {
         // A yield does not rewrite fired, so the text "3" stays text and only yielded is added.
         t.store_gate(Value{{"loop", "spec"}, {"fired", "3"}});
       },
       "claude-code",
       Value::object(),
       false,
       Value{{"loop", "spec"}, {"fired", "3"}, {"yielded", true}},
       {"gate-yield"}},
      {"a payload that is no object is no hook's: allowed uncounted",
       [](LoopStopGateTest&) {},
       "claude-code",
       Value::array({1, 2}),
       false,
       no_gate,
       {}},
      {"an empty list counts as an empty payload",
       [](LoopStopGateTest&) {},
       "claude-code",
       Value::array(),
       true,
       Value{{"loop", "spec"}, {"fired", 1}},
       {}},
      {"a counter that is no number allows silently",
       [](LoopStopGateTest& t) {
         // Whether gate_check throws or returns nothing here makes no difference to the loop
         // below; what counts is that the stored counter stays as it was.
         t.store_gate(Value{{"loop", "spec"}, {"fired", "many"}});
       },
       "claude-code",
       Value::object(),
       false,
       Value{{"loop", "spec"}, {"fired", "many"}},
       {}},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, such as its config file or counter. The start has to
    // come before setup, because store_gate needs an existing state.
    fs::remove_all(root() / ".tolvek");
    tracker::start(root(), kChange);
    c.setup(*this);
    std::optional<std::string> line;
    try {
      line = check(c.agent, c.payload);
    } catch (const std::exception&) {
      line.reset();  // the command turns every failure into silence
    }
    EXPECT_EQ(line.has_value(), c.blocks);
    Value gate = gate_entry();
    // Compares types as well as values, which is how the rows tell the text "3" from the number 3.
    EXPECT_EQ(gate, c.gate_after) << gate.dump();
    std::vector<std::string> kinds = ledger_kinds();
    EXPECT_EQ(kinds, c.ledger_after);
  }
}

TEST_F(LoopStopGateTest, BlockLineIsExactPerAgentShape) {
  const std::string reason =
      "[tolvek loop gate] change 'chg' is in the spec loop with unmet exit criteria:\\n- spec not approved \\u2014 "
      "present the spec to the human; on approval it is recorded (`tolvek ledger mark spec-approved --ref <spec>` "
      "if not auto-marked)\\nAddress these (or, if the human released you, run `tolvek loop release --slug chg --by "
      "<who>`), then finish your turn.";
  // The padded, mixed-case name shows that agent names are trimmed and lowercased before the
  // output shape is chosen. Claude Code gets decision and reason, while Cursor gets the same text
  // as followup_message.
  EXPECT_EQ(check("  Claude-Code "), "{\"decision\": \"block\", \"reason\": \"" + reason + "\"}");
  EXPECT_EQ(check("cursor"), "{\"followup_message\": \"" + reason + "\"}");
}

TEST_F(LoopStopGateTest, StopsOneToThreeBlockThenOneYieldIsRecorded) {
  std::vector<bool> blocked;
  // Stops one to three raise the counter to 3, the fourth finds the limit and yields, and the
  // fifth finds yielded set and passes without another record.
  for (int stop = 0; stop < 5; ++stop) blocked.push_back(check("claude-code").has_value());
  EXPECT_EQ(blocked, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(ledger_kinds(), std::vector<std::string>{"gate-yield"});
  // The yield record lists the criteria still unmet; the spec loop has one, its approval.
  EXPECT_EQ(core::get(ledger::read(root(), kChange)[0], "unmet").size(), 1u);
}

// Outer blanks around the releaser are trimmed but inner ones stay, so "chg  Ann  Lee " gives "Ann
// Lee" with both spaces. A marker with no name reads as "unknown".
TEST_F(LoopStopGateTest, ReleaseMarkerNamesReleaserOrUnknown) {
  for (const auto& [text, releaser] : std::vector<std::pair<std::string, std::string>>{
           {"chg\n", "unknown"}, {"chg  Ann  Lee \n", "Ann  Lee"}, {"chg \n", "unknown"}}) {
    testing::write_raw(marker(), text);
    EXPECT_FALSE(check("claude-code"));
    // A marker releases one stop only; if it stayed, later stops would be released as well.
    EXPECT_FALSE(fs::exists(marker()));
    const Value records = ledger::read(root(), kChange);
    // Each pass appends a record to the same ledger, so only the newest belongs to this marker.
    EXPECT_EQ(records.back()["evidence"], (Value{{"released_by", releaser}}));
  }
}

// A marker for another change never releases chg: it is kept at five hours and deleted at seven,
// and the stop is blocked both times. The passes share one counter, so they reach 1 and 2; from a
// fourth row on the gate would yield and the blocking check would fail.
TEST_F(LoopStopGateTest, MarkerOfAnotherChangeIsDeletedOnlyOnceStale) {
  for (const auto& [hours, kept] : std::vector<std::pair<int, bool>>{{5, true}, {7, false}}) {
    testing::write_raw(marker(), "other human\n");
    age_file(marker(), std::chrono::hours(hours));
    EXPECT_TRUE(check("claude-code"));
    EXPECT_EQ(fs::exists(marker()), kept) << hours;
  }
}

TEST_F(LoopStopGateTest, ReviewCapYieldsOnceWithItsReason) {
  tracker::advance(root(), kChange, {.to = "review"});
  // Five rounds without a review-clean reach the cap, so the first check yields although no block
  // was ever counted.
  for (int round = 1; round <= 5; ++round) {
    ledger::Milestone milestone;
    milestone.round = round;
    ledger::mark_milestone(root(), kChange, "review-round", milestone);
  }
  EXPECT_FALSE(check("claude-code"));
  EXPECT_FALSE(check("claude-code"));
  const Value records = ledger::read(root(), kChange);
  // Five review rounds plus one yield make six; the second check must not add a seventh.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(core::get_string(records[5], "reason"), "review-round cap (5) reached without clean");
  // A yield caused by the cap carries a reason in place of the unmet list.
  EXPECT_FALSE(records[5].contains("unmet"));
}

TEST_F(LoopStopGateTest, NoBindingAllowsWithoutWriting) {
  // Session s9 never started a loop. The counter of chg staying null shows that its stop is not
  // charged to the change bound in SetUp.
  EXPECT_FALSE(check("claude-code", Value{{"session_id", "s9"}}, std::nullopt));
  EXPECT_TRUE(gate_entry().is_null());
}

TEST_F(LoopStopGateTest, AdhocSlugIsAdhocWhateverTheAttestationSays) {
  repo.write(".tolvek/.commit-attestation.yaml",
             "---\nslug: adhoc-20260101-1\nprovenance:\n  type: change-spec\n---\n");
  // The adhoc- slug decides by itself, even though the file names the same slug with another type.
  EXPECT_EQ(pending_provenance_type(root(), "adhoc-20260101-1"), "ad-hoc");
  services::attestation_store::write_pending(root(), "---\nslug: chg\nprovenance:\n  type: change-spec\n---\n");
  EXPECT_EQ(pending_provenance_type(root(), "chg"), "change-spec");
  // A pending attestation speaks only for the slug it names.
  EXPECT_EQ(pending_provenance_type(root(), "other"), std::nullopt);
}

TEST_F(LoopStopGateTest, APendingFileAttestDidNotWriteNamesNoProvenance) {
  // What a clone ships (or anyone writes by hand) has no copy in the git folder: it must not make
  // a change look ad-hoc and so ask less of its loop.
  repo.write(".tolvek/.commit-attestation.yaml", "---\nslug: chg\nprovenance:\n  type: ad-hoc\n---\n");
  EXPECT_EQ(pending_provenance_type(root(), "chg"), std::nullopt);
  // The text is the same as above; being stored through write_pending is the only difference, and
  // it makes the type count.
  services::attestation_store::write_pending(root(), "---\nslug: chg\nprovenance:\n  type: ad-hoc\n---\n");
  EXPECT_EQ(pending_provenance_type(root(), "chg"), "ad-hoc");
  // Its own bytes behind a link count no more here than in the pre-commit check.
  const fs::path pending = paths::commit_attestation(root());
  fs::rename(pending, root() / "elsewhere.yaml");
  fs::create_symlink(root() / "elsewhere.yaml", pending);
  EXPECT_EQ(pending_provenance_type(root(), "chg"), std::nullopt);
}

// If both processes read the counter before either wrote it, fired would end at 1. Reaching 2
// requires the read and the write to happen as one step.
TEST_F(LoopStopGateTest, TwoRacingGatesLoseNoCount) {
  const auto workers = testing::fork_workers(0, 2, [&](int) { (void)check("claude-code"); });
  testing::expect_workers_succeed(workers);
  EXPECT_EQ(core::get(gate_entry(), "fired"), Value(2));
}

// ---- Commands through the group

class LoopCommandsTest : public LoopStopGateTest {
 protected:
  // The handlers look up the repository root themselves, so the working directory is moved into
  // the test repository for the length of the call.
  testing::CommandRun run(const std::vector<std::string>& args) {
    testing::ScopedCwd cwd(root());
    return testing::run_group(loop_command(), args);
  }
};

TEST_F(LoopCommandsTest, ReleaseChecksTheSlugAndWritesTheMarker) {
  // Both slugs are usage errors, hence status 2 rather than 1, and they are refused before a
  // marker is written.
  EXPECT_EQ(run({"release", "--slug", "a b"}).code, 2);
  EXPECT_EQ(run({"release", "--slug", "../x"}).code, 2);
  EXPECT_FALSE(fs::exists(marker()));
  const auto done = run({"release", "--slug", "chg", "--by", "Ann Lee"});
  EXPECT_EQ(done.code, 0);
  // The exact bytes matter, because the gate splits this line into slug and releaser.
  EXPECT_EQ(testing::read_raw(marker()), "chg Ann Lee\n");
  EXPECT_NE(done.out.find("loop gate released for 'chg' (by: Ann Lee) — recorded on next gate check"),
            std::string::npos);
}

TEST_F(LoopCommandsTest, ReleaseRefusesAMarkerFolderThatLinksOut) {
  testing::TempDir outside;
  // SetUp already created the loop folder, so it has to go before a link can take its place. The
  // binding goes with it, which is why the slug is given explicitly below.
  fs::remove_all(paths::loop_dir(root()));
  fs::create_directory_symlink(outside.path(), paths::loop_dir(root()));
  EXPECT_EQ(run({"release", "--slug", "chg"}).code, 1);
  // Still empty, so the refusal came before any folder or file was created through the link.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(LoopCommandsTest, AdvanceAndStartReportTheirLines) {
  // One finished and one open task: both count as waves, hence waves=2 below.
  repo.write("tasks.md", "- [x] **W1-T1** set up\n- **W1-T2 (note)** add endpoint\n");
  const auto advanced = run({"advance", "--to", "review", "--waves-from", (root() / "tasks.md").string()});
  EXPECT_EQ(advanced.code, 0) << advanced.err;
  EXPECT_NE(advanced.out.find("[chg] loop=review waves=2"), std::string::npos);
  const auto again = run({"start", "chg"});
  EXPECT_NE(again.out.find("loop started: chg (phase: review)"), std::string::npos);
  // A well-formed slug without a loop is refused by the tracker and gives status 1, while the
  // unknown phase at the end is refused by the option parser with status 2.
  const auto missing = run({"advance", "--slug", "never"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("no loop state for 'never' — run `tolvek loop start never` first"), std::string::npos);
  EXPECT_EQ(run({"advance", "--to", "done"}).code, 2);
}

TEST_F(LoopCommandsTest, StatusWithoutBindingNamesTheInFlightChanges) {
  // These two changes have ledger records but no loop, so they are in flight without being bound.
  for (const char* slug : {"a", "b"}) ledger::mark_milestone(root(), slug, "tests-run");
  const auto status = run({"status"});
  EXPECT_EQ(status.code, 0);  // the "default" pointer of `start` binds chg
  // Removes the binding but not the ledgers, which is where the names a and b in the error come
  // from.
  fs::remove_all(paths::loop_dir(root()));
  const auto unbound = run({"status"});
  EXPECT_EQ(unbound.code, 1);
  EXPECT_NE(unbound.err.find("no active binding — in flight: a, b (use --slug or `tolvek loop start`)"),
            std::string::npos)
      << unbound.err;
  // The brief prints nothing when no change is bound, where the plain status prints an error.
  EXPECT_EQ(run({"status", "--brief"}).out, "");
}

TEST_F(LoopCommandsTest, BriefMarksWavesAndTheExitNote) {
  ledger::Milestone test_run;
  // The exit code is stored as text and shows up in the brief as "(exit 0)".
  test_run.evidence = Value{{"exit", "0"}};
  ledger::mark_milestone(root(), kChange, "tests-run", test_run);
  repo.write("tasks.md", "- [x] **W1-T1** a\n- **W1-T2** b\n- **W1-T3** c\n");
  tracker::advance(root(), kChange, {.waves_from = root() / "tasks.md"});
  const std::vector<std::string> lines = brief_lines(root(), kChange);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[tolvek loop] slug=chg loop=spec");
  EXPECT_EQ(lines[1], "milestones: spec-approved ·  review-clean ·  tests-run ✓(exit 0)  dod-checked ·  sealed ·");
  // One of three tasks is ticked, and the next wave is the first one that is not.
  EXPECT_EQ(lines[2], "waves: 1/3 verified (next: W1-T2)");
  EXPECT_EQ(lines[3], "review: round 0, not clean");
}

TEST_F(LoopCommandsTest, JsonSummaryHasSortedKinds) {
  ledger::mark_milestone(root(), kChange, "spec-approved");
  // Marked after spec-approved but expected before it, which proves the summary sorts the kinds
  // instead of keeping ledger order.
  ledger::mark_milestone(root(), kChange, "dod-checked");
  const auto out = run({"status", "--json"}).out;
  const Value summary = core::parse_json(out);
  EXPECT_EQ(summary["milestone_kinds"], (Value{"dod-checked", "spec-approved"}));
  EXPECT_EQ(summary["records"], 2);
}

TEST_F(LoopCommandsTest, ReportOfAnEmptyLedgerAndOfAnUnstartedChange) {
  const std::string empty = report_markdown(root(), kChange);
  EXPECT_EQ(empty,
            "# Change report — chg\n\n"
            "loop: **spec** · 0 ledger records · chain verified · observation tier: milestone (hook/CLI-validated "
            "marks; tamper-evident, not cryptographic proof)\n\n"
            "## Process timeline\n_no milestones recorded_\n\n"
            "## Review\n0 recorded round(s) — not yet clean\n\n"
            "## Staged impact\n_nothing staged_");
  ledger::Milestone review;
  // Round 0 is a real value and must be shown, while the empty ref must vanish: the expected line
  // ends right after "round 0".
  review.round = 0;
  review.ref = "";
  // The change "other" was never started; its ledger alone is enough for a report, with the stage
  // given as unstarted and no Waves section.
  ledger::mark_milestone(root(), "other", "review-round", review);
  const std::string unstarted = report_markdown(root(), "other");
  EXPECT_NE(unstarted.find("loop: **unstarted** · 1 ledger records"), std::string::npos);
  EXPECT_NE(unstarted.find("` **review-round** — round 0\n"), std::string::npos) << unstarted;
  EXPECT_EQ(unstarted.find("## Waves"), std::string::npos);
}

TEST_F(LoopCommandsTest, ReportCountsCreditedTestRunsAndShowsWaves) {
  // The last run has exit 1 and earns no credit, so the report counts 3 runs and names `ctest` as
  // the last one, although "bad" was recorded later.
  for (const Value& evidence : {Value{{"cmd", "make"}, {"exit", "0"}}, Value{{"cmd", "make t"}, {"exit", "0"}},
                                Value{{"cmd", "ctest"}, {"exit", "0"}}, Value{{"cmd", "bad"}, {"exit", "1"}}}) {
    ledger::Milestone run;
    run.evidence = evidence;
    ledger::mark_milestone(root(), kChange, "tests-run", run);
  }
  repo.write("tasks.md", "- [x] **W1-T1** a\n- [x] **W1-T2** b\n- **W1-T3** c\n- **W1-T4** d\n");
  tracker::advance(root(), kChange, {.waves_from = root() / "tasks.md"});
  const std::string report = report_markdown(root(), kChange);
  EXPECT_NE(report.find("## Tests\n3 run(s) recorded — last: `ctest` exit=0 at "), std::string::npos) << report;
  EXPECT_NE(report.find("## Waves\n2/4 verified — next: W1-T3\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace tolvek::commands::loop
