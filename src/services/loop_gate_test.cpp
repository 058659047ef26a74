/*
 * Exercises three things built on a change's loop state and its ledger: the gate verdict, the
 * counter of gate blocks and the status summary. The tests run against files in a repository
 * fixture, so a typical test puts the change in a phase, records milestones and then evaluates
 * from what is on disk. Phase, waves and block counter live in the loop state file, while
 * milestones live in the ledger, and the two can exist without each other. Expected messages are
 * compared in full, so a change of wording in the gate has to be repeated here.
 */
#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::loop_tracker {
namespace {

using testing::GitRepo;
using testing::ScopedEnv;
namespace ledger = ledger_service;

constexpr const char* kSlug = "add-login";

class LoopGateTest : public ::testing::Test {
 protected:
  // Session variables inherited from the shell are cleared so that results do not depend on the
  // agent session the tests happen to run in.
  void SetUp() override {
    for (const char* name : {"TOLVEK_AGENT", "TOLVEK_LOOP_SESSION_ID", "TOLVEK_SESSION_ID", "CODEX_THREAD_ID"}) {
      env.unset(name);
    }
  }
  // Can be called repeatedly within one test: start() keeps a state that already exists, and
  // advance() then sets the phase and drops any block counter. Waves set earlier stay. The phase
  // must be one of the known loops, otherwise advance() throws.
  void in_phase(const std::string& phase) {
    start(repo.path(), kSlug);
    advance(repo.path(), kSlug, {phase, std::nullopt});
  }
  // Each call adds another ledger record, even for a kind already marked, and the tests use this
  // to build up several rounds or test runs. Evidence values are passed as strings, such as exit
  // "0".
  void mark(const std::string& kind, Value evidence = Value::object(), std::optional<long long> round = {}) {
    ledger::Milestone milestone;
    milestone.evidence = std::move(evidence);
    milestone.round = round;
    ledger::mark_milestone(repo.path(), kSlug, kind, milestone);
  }
  // Replaces the whole rules file, so nothing from an earlier call carries over.
  void rules(const std::string& yaml) {
    const fs::path path = paths::rules_yaml(repo.path());
    core::ensure_dir(path.parent_path());
    core::atomic_write(path, yaml);
  }
  // Passes no provenance, so in the commit phase the stricter default applies, which also asks for
  // review-clean.
  Value unmet() { return evaluate_gate(repo.path(), kSlug)["unmet"]; }
  ScopedEnv env;
  GitRepo repo;
};

const std::string kSpecText =
    "spec not approved \u2014 present the spec to the human; on approval it is recorded "
    "(`tolvek ledger mark spec-approved --ref <spec>` if not auto-marked)";

// Comparing the dumped JSON fixes the order of the keys as well as their values. The slug is
// acceptable but was never started, which gives a null loop and not an error.
TEST_F(LoopGateTest, VerdictKeysAndNoStateMeansNothingUnmet) {
  const Value verdict = evaluate_gate(repo.path(), "no-state");
  EXPECT_EQ(core::dump_json(verdict), R"({"loop":null,"unmet":[],"capped":false})");
}

// The release is recorded before any loop state exists, and it then outweighs what each phase
// would demand. Spec, review and commit would otherwise report something unmet; implement would
// pass anyway, as no waves are set.
TEST_F(LoopGateTest, ReleasedChangePassesInEveryPhase) {
  mark("released", Value{{"released_by", "ana"}});
  for (const char* phase : {"spec", "implement", "review", "commit"}) {
    in_phase(phase);
    const Value verdict = evaluate_gate(repo.path(), kSlug);
    EXPECT_EQ(verdict["loop"], phase);
    EXPECT_EQ(verdict["unmet"], Value::array()) << phase;
    EXPECT_EQ(verdict["capped"], false) << phase;
  }
}

TEST_F(LoopGateTest, SpecPhaseWantsApproval) {
  in_phase("spec");
  EXPECT_EQ(unmet(), Value::array({kSpecText}));
  mark("spec-approved");
  EXPECT_EQ(unmet(), Value::array());
}

// Without waves the implement phase has nothing to hold back. Once a task list is loaded, all
// pending waves share one message, in file order: W1-T1 is ticked and left out, which leaves W1-T2
// and W2-T1.
TEST_F(LoopGateTest, ImplementPhaseListsPendingWavesInOrder) {
  in_phase("implement");
  EXPECT_EQ(unmet(), Value::array());
  // No target phase is given, so the change stays in implement and only its waves are replaced.
  advance(repo.path(), kSlug,
          {std::nullopt, repo.write("tasks.md", "- [x] **W1-T1** a\n- [ ] **W1-T2** b\n- [ ] **W2-T1** c\n")});
  EXPECT_EQ(unmet(), Value::array({"waves not verified: W1-T2, W2-T1 \u2014 finish each and record "
                                   "`tolvek ledger mark wave-verified --evidence wave=<id>`"}));
  mark_wave_verified(repo.path(), kSlug, "W1-T2");
  mark_wave_verified(repo.path(), kSlug, "W2-T1");
  EXPECT_EQ(unmet(), Value::array());
}

// Walks through the round limit: no record reads as round 0, round 4 still blocks, and round 5
// stops blocking but sets the capped flag.
TEST_F(LoopGateTest, ReviewPhaseByRound) {
  in_phase("review");
  auto review_text = [](int round) {
    return "review not clean (round " + std::to_string(round) +
           ") \u2014 run another fresh-eyes round, then `tolvek ledger mark review-round --round <N> --evidence "
           "result=<clean|not-clean>` and `tolvek ledger mark review-clean` when clean";
  };
  EXPECT_EQ(unmet(), Value::array({review_text(0)}));
  mark("review-round", Value{{"result", "not-clean"}}, 4);
  EXPECT_EQ(unmet(), Value::array({review_text(4)}));
  // The result is still not-clean here, so the empty unmet list comes from the cap alone. Callers
  // need the capped flag to tell this from a review that passed.
  mark("review-round", Value{{"result", "not-clean"}}, 5);
  Value verdict = evaluate_gate(repo.path(), kSlug);
  EXPECT_EQ(verdict["unmet"], Value::array());
  EXPECT_EQ(verdict["capped"], true);
  // A clean review passes on its own merit, so the flag goes back to false although round 5
  // remains recorded.
  mark("review-clean");
  verdict = evaluate_gate(repo.path(), kSlug);
  EXPECT_EQ(verdict["capped"], false);
  EXPECT_EQ(verdict["unmet"], Value::array());
}

// An ad-hoc change needs only tests-run and dod-checked, while the default also needs
// review-clean. After the first two are recorded, the same ledger therefore passes as ad-hoc and
// still fails by default.
TEST_F(LoopGateTest, CommitPhaseDefaultsDependOnProvenance) {
  in_phase("commit");
  const std::string prefix = "commit loop incomplete \u2014 missing milestones: ";
  const std::string suffix = " (record each via `tolvek ledger mark <kind>` once genuinely done)";
  EXPECT_EQ(evaluate_gate(repo.path(), kSlug, "ad-hoc")["unmet"],
            Value::array({prefix + "tests-run, dod-checked" + suffix}));
  EXPECT_EQ(unmet(), Value::array({prefix + "tests-run, dod-checked, review-clean" + suffix}));
  mark("tests-run", Value{{"exit", "0"}});
  mark("dod-checked");
  EXPECT_EQ(evaluate_gate(repo.path(), kSlug, "ad-hoc")["unmet"], Value::array());
  EXPECT_EQ(unmet(), Value::array({prefix + "review-clean" + suffix}));
}

// Recording a kind is not enough for credit. One run has exit 1 and the other has no exit at all,
// so the message counts both as 2x uncredited, while dod-checked, never recorded, is listed by its
// bare name.
TEST_F(LoopGateTest, CommitPhaseExplainsRecordedButUncreditedKinds) {
  in_phase("commit");
  mark("tests-run", Value{{"exit", "1"}});
  mark("tests-run", Value{{"cmd", "ctest"}});
  EXPECT_EQ(evaluate_gate(repo.path(), kSlug, "ad-hoc")["unmet"][0],
            "commit loop incomplete \u2014 missing milestones: tests-run (recorded 2x but not credited: no "
            "evidence exit=0), dod-checked (record each via `tolvek ledger mark <kind>` once genuinely done)");
}

// The rules can replace the default milestones only if at least one known kind is left after
// filtering. Malformed rules fall back to the defaults and do not fail.
TEST_F(LoopGateTest, RequiredMilestonesFromProcessRules) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> expected;
  };
  // The defaults keep this order, unlike lists taken from the rules, which come back sorted:
  // dod-checked, spec-approved, tests-run.
  const std::vector<std::string> reviewed = {"tests-run", "dod-checked", "review-clean"};
  const std::vector<Case> cases = {
      {"no rules document", "", reviewed},
      {"unknown kinds are dropped", "process:\n  p1:\n    required_milestones: [tests-run, deployed]\n", {"tests-run"}},
      {"deprecated in any case contributes nothing",
       "process:\n  p1:\n    status: DePrEcAtEd\n    required_milestones: [dod-checked]\n"
       "  p2:\n    required_milestones: [tests-run]\n",
       {"tests-run"}},
      {"listed once and sorted",
       "process:\n  p1:\n    required_milestones: [tests-run, dod-checked]\n"
       "  p2:\n    required_milestones: [dod-checked, spec-approved]\n",
       {"dod-checked", "spec-approved", "tests-run"}},
      {"rules without known kinds keep the defaults",
       "process:\n  p1:\n    required_milestones: [deployed]\n  p2: just text\n  p3:\n    required_milestones: x\n",
       reviewed},
      {"broken yaml keeps the defaults", "process: [unclosed\n", reviewed},
      {"a list document keeps the defaults", "- a\n", reviewed},
  };
  // The first case writes an empty rules file, so it covers an empty document and not an absent
  // one.
  for (const Case& c : cases) {
    rules(c.yaml);
    EXPECT_EQ(required_milestones(repo.path()), c.expected) << c.name;
  }
}

// The phase passed by the caller decides, not the one in the state file: the state stays in
// implement, yet a block recorded for review restarts the count at 1 after two for implement.
TEST_F(LoopGateTest, CounterFollowsThePhase) {
  in_phase("implement");
  EXPECT_EQ(gate_counter(repo.path(), kSlug), (Value{{"loop", nullptr}, {"fired", 0}}));
  EXPECT_EQ(record_gate_block(repo.path(), kSlug, "implement"), 1);
  EXPECT_EQ(record_gate_block(repo.path(), kSlug, "implement"), 2);
  EXPECT_EQ(record_gate_block(repo.path(), kSlug, "review"), 1);
  EXPECT_EQ(gate_counter(repo.path(), kSlug), (Value{{"loop", "review"}, {"fired", 1}}));
}

// The counter is seeded directly through update(). A further block in the same phase raises fired
// from 3 to 4 and must carry the other keys of the gate entry along.
TEST_F(LoopGateTest, CounterKeepsYieldedWithinThePhase) {
  in_phase("spec");
  ASSERT_TRUE(update(repo.path(), kSlug, [](Value& state) {
    state["gate"] = Value{{"loop", "spec"}, {"fired", 3}, {"yielded", true}};
    return true;
  }));
  EXPECT_EQ(record_gate_block(repo.path(), kSlug, "spec"), 4);
  EXPECT_EQ(gate_counter(repo.path(), kSlug)["yielded"], true);
}

// A change that was never started yields 0, and no state file is created as a side effect. An
// unacceptable slug gives the same 0 instead of an exception.
TEST_F(LoopGateTest, CounterWithoutStateCountsNothing) {
  EXPECT_EQ(record_gate_block(repo.path(), kSlug, "spec"), 0);
  EXPECT_FALSE(fs::exists(paths::loop_yaml(repo.path(), kSlug)));
  EXPECT_EQ(record_gate_block(repo.path(), "../../x", "spec"), 0);
}

TEST_F(LoopGateTest, ClearingWithoutACounterLeavesTheFileUntouched) {
  in_phase("spec");
  const fs::path path = paths::loop_yaml(repo.path(), kSlug);
  // The file is dated back an hour so that a rewrite would show even where timestamps are coarse.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  const auto before = fs::last_write_time(path);
  clear_gate_counter(repo.path(), kSlug);
  EXPECT_EQ(fs::last_write_time(path), before);

  // With a counter present, clearing removes the whole gate key and does not just reset it to
  // zero.
  record_gate_block(repo.path(), kSlug, "spec");
  clear_gate_counter(repo.path(), kSlug);
  EXPECT_FALSE(load(repo.path(), kSlug)->contains("gate"));
}

// A damaged count is reported as a failure and not silently restarted, which would hide the blocks
// counted so far.
TEST_F(LoopGateTest, NonNumericCounterReachesTheCaller) {
  in_phase("spec");
  ASSERT_TRUE(update(repo.path(), kSlug, [](Value& state) {
    state["gate"] = Value{{"loop", "spec"}, {"fired", "many"}};
    return true;
  }));
  EXPECT_THROW(record_gate_block(repo.path(), kSlug, "spec"), core::Failure);
}

// ---- status summary ----

TEST_F(LoopGateTest, SummaryOfAnUnknownChange) {
  // An unknown change still gets the full set of keys, with nulls, zeros and empty lists, so
  // readers need no check for missing keys.
  const Value summary = status_summary(repo.path(), "nothing-here");
  EXPECT_EQ(core::dump_json(summary),
            R"({"slug":"nothing-here","loop":null,"milestone_kinds":[],"milestones":[],"records":0,"head":null,)"
            R"("last_record_ts":null,"last_session_id":null,"waves_total":0,"waves_verified":0,"next_wave":null,)"
            R"("review":{"round":0,"clean":false},"last_test":null,"test_runs":0})");
}

// The ticked task counts as verified from the start, giving 1 of 3. The next wave is the first one
// pending in file order, and it turns null when none is left.
TEST_F(LoopGateTest, SummaryCountsWaves) {
  in_phase("implement");
  advance(repo.path(), kSlug,
          {std::nullopt, repo.write("t.md", "- [x] **W1-T1** a\n- [ ] **W1-T2** b\n- [ ] **W2-T1** c\n")});
  Value summary = status_summary(repo.path(), kSlug);
  EXPECT_EQ(summary["waves_total"], 3);
  EXPECT_EQ(summary["waves_verified"], 1);
  EXPECT_EQ(summary["next_wave"], "W1-T2");
  mark_wave_verified(repo.path(), kSlug, "W1-T2");
  mark_wave_verified(repo.path(), kSlug, "W2-T1");
  EXPECT_EQ(status_summary(repo.path(), kSlug)["next_wave"], nullptr);
}

// Rounds are recorded as 1, 3, 2, so taking the last record would give 2 where the summary must
// say 3. The head is the hash of the newest record, here the review-clean one.
TEST_F(LoopGateTest, SummaryReviewRoundIsTheGreatestRecorded) {
  mark("review-round", Value::object(), 1);
  mark("review-round", Value::object(), 3);
  mark("review-round", Value::object(), 2);
  mark("review-clean");
  const Value summary = status_summary(repo.path(), kSlug);
  EXPECT_EQ(summary["review"], (Value{{"round", 3}, {"clean", true}}));
  EXPECT_EQ(summary["records"], 4);
  EXPECT_EQ(summary["head"], ledger::read(repo.path(), kSlug).back()["hash"]);
}

TEST_F(LoopGateTest, SummaryUncreditedEntriesStillCountAsRounds) {
  mark("review-round", Value::object(), 6);
  // An edit after the fact breaks the chain: the round is shown, but nothing it holds is credited.
  const fs::path path = paths::ledger_jsonl(repo.path(), kSlug);
  std::string text = *core::read_text(path);
  // The search text is 9 characters long and so is its replacement, so just the digit changes.
  // Were the text absent, find() would return npos and replace() would throw.
  text.replace(text.find("\"round\":6"), 9, "\"round\":7");
  core::atomic_write(path, text);
  // This record is added after the edited one, so it rests on a broken chain and earns no credit
  // either: clean stays false although it was marked.
  mark("review-clean");
  const Value summary = status_summary(repo.path(), kSlug);
  EXPECT_EQ(summary["review"], (Value{{"round", 7}, {"clean", false}}));
  EXPECT_EQ(summary["milestone_kinds"], Value::array());
}

// The run with exit 2 is newer but uncredited, so last_test stays at the first record, seq 1, and
// test_runs is 1. The milestones list still holds both.
TEST_F(LoopGateTest, SummaryLastTestIsTheLastCreditedRun) {
  mark("tests-run", Value{{"cmd", "ctest"}, {"exit", "0"}});
  mark("tests-run", Value{{"cmd", "ctest"}, {"exit", "2"}});
  const Value summary = status_summary(repo.path(), kSlug);
  EXPECT_EQ(summary["test_runs"], 1);
  EXPECT_EQ(summary["last_test"]["seq"], 1);
  EXPECT_EQ(summary["milestones"].size(), 2u);
}

// The first record carries session S1 and the second carries none. The summary must not search
// backwards for an older session, so the result is null.
TEST_F(LoopGateTest, SummaryLastSessionIsReadFromTheLastRecordOnly) {
  ledger::Milestone by_session;
  by_session.session_id = "S1";
  ledger::mark_milestone(repo.path(), kSlug, "spec-approved", by_session);
  mark("dod-checked");
  const Value summary = status_summary(repo.path(), kSlug);
  EXPECT_EQ(summary["last_session_id"], nullptr);
  EXPECT_EQ(summary["records"], 2);
  EXPECT_TRUE(summary["last_record_ts"].is_string());
}

}  // namespace
}  // namespace tolvek::services::loop_tracker
