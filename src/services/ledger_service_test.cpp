/*
 * Exercises the ledger on real files, with each test that writes using its own GitRepo. Most tests
 * record through mark_milestone or append, then follow the path callers take: read, verify_chain,
 * milestones and the crediting functions. Damage is done by rewriting the stored lines directly,
 * so hashes and numbering stay as the damage left them. Forked workers cover what one process
 * can't show: a write cut short by a size limit, and several writers on one ledger.
 */
#include "services/ledger_service.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "services/loop_tracker.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::ledger_service {
namespace {

using testing::GitRepo;

constexpr const char* kSlug = "add-login";

// Leaving out the round leaves the "round" key out of the record, which the crediting cases use to
// test a review round without a number.
Milestone with_evidence(Value evidence, std::optional<long long> round = {}) {
  Milestone milestone;
  milestone.evidence = std::move(evidence);
  milestone.round = round;
  return milestone;
}

std::vector<std::string> lines_of(const fs::path& path) { return core::splitlines(*core::read_text(path)); }

// Replaces the whole file without going through append, so no "seq", "prev" or "hash" is brought
// up to date.
void write_lines(const fs::path& path, const std::vector<std::string>& lines) {
  core::atomic_write(path, core::join(lines, "\n") + "\n");
}

TEST(LedgerSlugTest, AcceptsOnlySafeSlugs) {
  // The last entry sits exactly on the limit of 100 characters; the refused list holds its
  // neighbour of 101.
  for (const std::string& slug : {std::string("add-login"), std::string("adhoc-20260101-3"), std::string("v1.2_fix"),
                                  std::string("0day"), std::string(100, 'a')}) {
    EXPECT_TRUE(is_valid_slug(slug)) << slug;
  }
  // "a\n" checks that the pattern ends at the true end of the text. The entries with slashes or
  // dots at the front would not be plain file names in the ledger folder.
  for (std::string slug : {std::string(), std::string("../x"), std::string(".."), std::string(".hidden"),
                           std::string("a b"), std::string("a/b"), std::string("Add-Login"), std::string("a\n"),
                           std::string("-lead"), std::string(101, 'a'), std::string("a\\b")}) {
    EXPECT_FALSE(is_valid_slug(slug)) << slug;
  }
}

TEST(LedgerChainTest, CanonicalFormSortsKeysAtEveryLevel) {
  const Value record = core::parse_json(R"({"b":1,"a":{"d":"\u00e9","c":[{"z":0,"y":null}]},"hash":"x"})");
  // Sorting reaches the object inside the array, "y" before "z", and the parsed non-ASCII letter
  // comes out escaped again. The "hash" key stays, as canonical_json removes nothing.
  EXPECT_EQ(canonical_json(record), R"({"a":{"c":[{"y":null,"z":0}],"d":"\u00e9"},"b":1,"hash":"x"})");
  Value reordered = core::parse_json(R"({"a":{"c":[{"y":null,"z":0}],"d":"\u00e9"},"b":1,"hash":"other"})");
  // The two records differ only in key order and in their own "hash", so equal hashes show that
  // neither has an influence.
  EXPECT_EQ(record_hash(record), record_hash(reordered));
}

TEST(LedgerChainTest, RecordsChainToEachOther) {
  GitRepo repo;
  mark_milestone(repo.path(), kSlug, "spec-approved", {});
  // "kind" is not a reserved key, so a tool event may carry it. What keeps this record out of the
  // milestones is its type.
  append(repo.path(), kSlug, "tool_event", Value{{"kind", "gate-yield"}, {"loop", "spec"}}, {"claude-code", "S1"});
  mark_milestone(repo.path(), kSlug, "tests-run", with_evidence(Value{{"exit", "0"}, {"cmd", "ctest"}}));
  const Value records = read(repo.path(), kSlug);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["prev"], std::string(GENESIS_HASH));
  EXPECT_EQ(records[1]["prev"], records[0]["hash"]);
  EXPECT_EQ(records[2]["prev"], records[1]["hash"]);
  EXPECT_EQ(records[1]["agent"], "claude-code");
  EXPECT_EQ(records[1]["session_id"], "S1");
  EXPECT_EQ(records[1]["kind"], "gate-yield");
  const ChainCheck check = verify_chain(records);
  EXPECT_TRUE(check.ok);
  EXPECT_FALSE(check.break_seq);
  // Three records are stored but only two are milestones; the tool event between them still takes
  // part in the chain.
  EXPECT_EQ(milestones(records).size(), 2u);
  EXPECT_EQ(credited_kinds(milestones(records)), (std::vector<std::string>{"spec-approved", "tests-run"}));
  EXPECT_EQ(lines_of(paths::ledger_jsonl(repo.path(), kSlug)).size(), 3u);
}

// Damage to the stored lines, and where the chain then breaks.
TEST(LedgerChainTest, DamagedLedgersFailTheirChainCheck) {
  // One way to damage the three stored lines, and the position where the chain must then break.
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> damage;
    long long break_seq;
  };
  // The break is at 2 each time, for different reasons. An edited record no longer fits its hash;
  // after a removal or a swap, the record now second has seq 3; a garbage line has no hash at all.
  const std::vector<Case> cases = {
      {"middle record edited",
       [](auto& lines) { lines[1] = core::replace_all(lines[1], "\"exit\":\"1\"", "\"exit\":\"0\""); }, 2},
      {"middle record removed", [](auto& lines) { lines.erase(lines.begin() + 1); }, 2},
      {"records swapped", [](auto& lines) { std::swap(lines[1], lines[2]); }, 2},
      {"garbage line", [](auto& lines) { lines[1] = "{not json"; }, 2},
      {"first record rewritten with a fresh hash",
       [](auto& lines) {
         Value first = core::parse_json(lines[0]);
         first["kind"] = "dod-checked";
         // With a fresh hash, record 1 passes every check of its own. Only the "prev" of record 2,
         // which still holds the old hash, gives the rewrite away.
         first["hash"] = record_hash(first);
         lines[0] = core::dump_json(first);
       },
       2},
  };
  for (const Case& c : cases) {
    // A new repository for each case, so the damage of one does not carry over to the next.
    GitRepo repo;
    mark_milestone(repo.path(), kSlug, "spec-approved", {});
    // Recorded as a failing run, so the first case can try to turn it into a passing one by
    // editing the stored text.
    mark_milestone(repo.path(), kSlug, "tests-run", with_evidence(Value{{"exit", "1"}}));
    mark_milestone(repo.path(), kSlug, "review-clean", {});
    const fs::path path = paths::ledger_jsonl(repo.path(), kSlug);
    std::vector<std::string> lines = lines_of(path);
    c.damage(lines);
    write_lines(path, lines);

    const Value records = read(repo.path(), kSlug);
    const ChainCheck check = verify_chain(records);
    EXPECT_FALSE(check.ok) << c.name;
    EXPECT_EQ(check.break_seq, c.break_seq) << c.name;
    // Nothing at or after the break is credited, and the reason says so.
    const Value entries = milestones(records);
    for (const Value& entry : entries) {
      // Entries before the break carry no mark, such as the spec approval at position 1, so the
      // checks apply to marked entries only.
      if (entry.contains("untrusted")) {
        EXPECT_FALSE(is_credited(entry)) << c.name;
        EXPECT_EQ(why_uncredited(entry), "ledger chain broken at seq " + std::to_string(c.break_seq)) << c.name;
      }
    }
    // The last record written ends up at position 2 or 3 in every case, never before the break, so
    // it must not be credited.
    const auto kinds = credited_kinds(entries);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "review-clean"), 0) << c.name;
  }
}

TEST(LedgerChainTest, AppendsAfterABreakStayUntrusted) {
  GitRepo repo;
  mark_milestone(repo.path(), kSlug, "tests-run", with_evidence(Value{{"exit", "1"}}));
  const fs::path path = paths::ledger_jsonl(repo.path(), kSlug);
  // Turns the only record's failing exit into a passing one while its hash stays the same, so the
  // chain breaks at 1.
  write_lines(path, {core::replace_all(lines_of(path)[0], "\"exit\":\"1\"", "\"exit\":\"0\"")});
  // The append itself succeeds: it takes "prev" from the stored hash of the edited record and
  // confirms only its own record. Its position 2 lies after the break at 1, so it is not credited.
  mark_milestone(repo.path(), kSlug, "dod-checked", {});
  const Value entries = milestones(read(repo.path(), kSlug));
  EXPECT_EQ(credited_kinds(entries), std::vector<std::string>{});
  // Numbering goes on from the count of stored records, even behind a break.
  EXPECT_EQ(read(repo.path(), kSlug)[1]["seq"], 2);
}

TEST(LedgerWriteTest, MarkOnAFullDiskLeavesTheLedgerWhole) {
  GitRepo repo;
  mark_milestone(repo.path(), kSlug, "spec-approved", {});
  const fs::path path = paths::ledger_jsonl(repo.path(), kSlug);
  const std::string before = testing::read_raw(path);
  // Done in a forked child, because the signal setting and the size limit would otherwise stay in
  // force for the rest of the test process.
  const auto workers = testing::fork_workers(0, 1, [&](int) {
    // With the signal ignored, a write past the limit fails with an error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit full{};
    ::getrlimit(RLIMIT_FSIZE, &full);
    // Leaves room for ten more bytes, less than a record needs, so the append can start but not
    // finish.
    full.rlim_cur = before.size() + 10;
    // The exit codes tell the outcomes apart: 2 when the limit could not be set, 0 for the
    // expected system_error, 3 when the mark went through.
    if (::setrlimit(RLIMIT_FSIZE, &full) != 0) ::_exit(2);
    try {
      mark_milestone(repo.path(), kSlug, "tests-run", with_evidence(Value{{"exit", "0"}}));
    } catch (const std::system_error&) {
      ::_exit(0);
    }
    ::_exit(3);
  });
  testing::expect_workers_succeed(workers);
  // Byte for byte, so no piece of the cut-off line may remain.
  EXPECT_EQ(testing::read_raw(path), before);

  // The parent has no such limit. Getting seq 2 shows that the failed attempt left nothing that
  // counts as a record.
  const Value record = mark_milestone(repo.path(), kSlug, "tests-run", with_evidence(Value{{"exit", "0"}}));
  EXPECT_EQ(record["seq"], 2);
  const Value records = read(repo.path(), kSlug);
  EXPECT_TRUE(verify_chain(records).ok);
  EXPECT_EQ(credited_kinds(milestones(records)), (std::vector<std::string>{"spec-approved", "tests-run"}));
}

TEST(LedgerWriteTest, SpecialFilesAtTheLedgerAreRefusedWithoutWaiting) {
  GitRepo repo;
  const fs::path path = paths::ledger_jsonl(repo.path(), kSlug);
  // No append has run yet, so the folder the special files go into has to be made first.
  core::ensure_dir(path.parent_path());
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link to a fifo",
       [&] {
         ASSERT_EQ(::mkfifo((repo.path() / "pipe").c_str(), 0600), 0);
         fs::create_symlink(repo.path() / "pipe", path);
       }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }},
  };
  for (const Case& c : cases) {
    // Removes a link itself, not its target, and does nothing when the path is absent, as in the
    // first round.
    fs::remove(path);
    fs::remove(repo.path() / "pipe");
    c.make();
    // Opening a fifo that has no writer would normally wait, and /dev/zero never ends, so a plain
    // read would hang the test here.
    EXPECT_THROW(read(repo.path(), kSlug), core::Failure) << c.name;
    // Only the refusal matters here, not which step throws, hence the broad exception type.
    EXPECT_THROW(mark_milestone(repo.path(), kSlug, "dod-checked", {}), std::exception) << c.name;
  }
}

TEST(LedgerCreditTest, CreditingRule) {
  struct Case {
    const char* kind;
    Value evidence;
    std::optional<long long> round;
    // The expected reason; empty means the entry must be credited, so one field serves both checks
    // below.
    std::string why;
  };
  const std::vector<Case> cases = {
      {"tests-run", Value{{"exit", "0"}}, {}, ""},
      {"tests-run", Value{{"exit", " 0 "}}, {}, ""},
      {"tests-run", Value{{"exit", "1"}}, {}, "tests did not pass (exit is not 0)"},
      {"tests-run", Value::object(), {}, "no evidence exit=0"},
      {"review-round", Value{{"result", "clean"}}, 2, ""},
      {"review-round", Value::object(), {}, "no review round number"},
      {"review-round", Value::object(), 0, "no review round number"},
      {"wave-verified", Value{{"wave", "W1-T1"}}, {}, ""},
      {"wave-verified", Value{{"wave", " "}}, {}, "no evidence wave=<id>"},
      {"spec-approved", Value::object(), {}, ""},
      {"review-clean", Value::object(), {}, ""},
      {"dod-checked", Value::object(), {}, ""},
      {"released", Value{{"released_by", "ana"}}, {}, ""},
  };
  GitRepo repo;
  for (const Case& c : cases) {
    // Marking checks the kind but not the evidence, so entries that won't count are recorded as
    // well.
    const Value record = mark_milestone(repo.path(), kSlug, c.kind, with_evidence(c.evidence, c.round));
    EXPECT_EQ(why_uncredited(record), c.why) << c.kind << " " << c.evidence.dump();
    EXPECT_EQ(is_credited(record), c.why.empty()) << c.kind;
  }
  // Entries that lack their evidence are still validly chained: crediting and chain checking are
  // separate questions.
  EXPECT_TRUE(verify_chain(read(repo.path(), kSlug)).ok);
}

TEST(LedgerCreditTest, EditedEntryIsNotCreditedOnItsOwn) {
  GitRepo repo;
  Value record = mark_milestone(repo.path(), kSlug, "tests-run", with_evidence(Value{{"exit", "1"}}));
  // Changes the returned record, not the file. The new exit would satisfy the evidence rule, so
  // only the record's own hash can reveal the edit.
  record["evidence"]["exit"] = "0";
  EXPECT_EQ(why_uncredited(record), "record altered after it was written");
}

TEST(LedgerCreditTest, UncreditedListsRecordedEntriesOfAKind) {
  GitRepo repo;
  mark_milestone(repo.path(), kSlug, "tests-run", with_evidence(Value{{"exit", "3"}}));
  mark_milestone(repo.path(), kSlug, "tests-run", with_evidence(Value{{"exit", "0"}}));
  mark_milestone(repo.path(), kSlug, "tests-run", with_evidence(Value::object()));
  // The exits are "3", "0" and none at all, so the first and third records are expected, in ledger
  // order.
  const Value missed = uncredited(milestones(read(repo.path(), kSlug)), "tests-run");
  ASSERT_EQ(missed.size(), 2u);
  EXPECT_EQ(missed[0]["seq"], 1);
  EXPECT_EQ(missed[1]["seq"], 3);
}

TEST(LedgerWriteTest, RefusesBadInputWithoutWriting) {
  GitRepo repo;
  // The kind is valid, so the call passes mark_milestone's own check and it is append that refuses
  // the slug.
  EXPECT_THROW(mark_milestone(repo.path(), "../../x", "tests-run", {}), core::InvalidInput);
  EXPECT_THROW(mark_milestone(repo.path(), kSlug, "deployed", {}), core::InvalidInput);
  EXPECT_THROW(append(repo.path(), kSlug, "Bad-Type", Value::object()), core::InvalidInput);
  EXPECT_THROW(append(repo.path(), kSlug, "tool_event", Value{{"hash", "forged"}}), core::InvalidInput);
  EXPECT_THROW(append(repo.path(), kSlug, "tool_event", Value::array()), core::InvalidInput);
  // The folder must not exist either, which holds only while append checks its input before
  // creating anything.
  EXPECT_FALSE(fs::exists(paths::ledger_dir(repo.path())));
  EXPECT_FALSE(fs::exists(repo.path().parent_path() / "x.jsonl"));
  // Reading with the same slug gives an empty array instead of throwing.
  EXPECT_EQ(read(repo.path(), "../../x"), Value::array());
}

TEST(LedgerWriteTest, MilestoneRecordLayout) {
  GitRepo repo;
  Milestone milestone = with_evidence(Value{{"result", "clean"}}, 2);
  milestone.ref = "changes/add-login";
  milestone.agent = "claude-code";
  const Value record = mark_milestone(repo.path(), kSlug, "review-round", milestone);
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  // The order is that of insertion: payload keys sit between "session_id" and "prev". "ref" and
  // "round" appear because they were set, while "session_id" appears as null though it was not.
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "ts", "type", "agent", "session_id", "kind", "ref", "round",
                                            "evidence", "prev", "hash"}));
  EXPECT_EQ(record["type"], "milestone");
  // Comparing with the stored form shows that the returned record survives the trip through JSON
  // text unchanged.
  EXPECT_EQ(read(repo.path(), kSlug)[0], record);
}

TEST(LedgerFlightTest, InFlightSlugsAreTheUnsealedLedgers) {
  GitRepo repo;
  // Written in reverse alphabetical order, so the expected result also proves the sorting.
  mark_milestone(repo.path(), "zeta", "spec-approved", {});
  mark_milestone(repo.path(), "alpha", "spec-approved", {});
  mark_milestone(repo.path(), "done", "sealed", {});
  // Lies in the ledger folder but lacks the .jsonl extension, so it must not show up as a slug.
  repo.write(".tolvek/ledger/notes.txt", "not a ledger");
  EXPECT_EQ(in_flight_slugs(repo.path()), (std::vector<std::string>{"alpha", "zeta"}));
}

TEST(LedgerFlightTest, SealingDropsTheSessionPointers) {
  GitRepo repo;
  loop_tracker::write_pointer(repo.path(), "default", kSlug, std::nullopt);
  // Points at another change, so sealing kSlug has to leave it alone.
  loop_tracker::write_pointer(repo.path(), "claude-code-S1", "other", "S1");
  mark_milestone(repo.path(), kSlug, "sealed", {});
  EXPECT_FALSE(loop_tracker::read_pointer(repo.path(), "default"));
  EXPECT_TRUE(loop_tracker::read_pointer(repo.path(), "claude-code-S1"));
}

// Several processes appending to one ledger at once: every record lands and the chain holds.
TEST(LedgerWriteTest, ConcurrentAppendsKeepTheChain) {
  GitRepo repo;
  // Six processes with twelve records each make 72 in total.
  constexpr int kProcesses = 6, kEach = 12;
  tolvek::testing::expect_workers_succeed(tolvek::testing::fork_workers(0, kProcesses, [&](int p) {
    // Without append's lock, two workers could read the same last record and both write the same
    // "seq" and "prev".
    for (int i = 0; i < kEach; ++i) append(repo.path(), kSlug, "tool_event", Value{{"process", p}, {"n", i}});
  }));
  const Value records = read(repo.path(), kSlug);
  EXPECT_EQ(records.size(), static_cast<std::size_t>(kProcesses * kEach));
  // A chain that holds also means the numbers run from 1 to 72 in file order, without gaps or
  // repeats.
  EXPECT_TRUE(verify_chain(records).ok);
}

}  // namespace
}  // namespace tolvek::services::ledger_service
