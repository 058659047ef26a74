// `tolvek ledger mark` run as the real binary in a temporary repository.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"
#include "support/test_support.hpp"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::run_tolvek;
namespace ledger = services::ledger_service;
namespace loop = services::loop_tracker;

const std::map<std::string, std::string> kNoIdentity = {{"TOLVEK_AGENT", ""},
                                                        {"TOLVEK_LOOP_SESSION_ID", ""},
                                                        {"TOLVEK_SESSION_ID", ""},
                                                        {"CODEX_THREAD_ID", ""},
                                                        {"NO_COLOR", "1"}};

TEST(LedgerMarkE2E, RecordsAMilestoneWithEvidence) {
  GitRepo repo;
  const auto run = run_tolvek({"ledger", "mark", "tests-run", "--slug", "add-login", "--evidence", "cmd=ctest -j4",
                               "--evidence", "exit=0", "--ref", "HEAD"},
                              repo.path(), std::nullopt, kNoIdentity);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("tests-run"), std::string::npos);
  const core::Value records = ledger::read(repo.path(), "add-login");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["evidence"], (core::Value{{"cmd", "ctest -j4"}, {"exit", "0"}, {"source", "cli"}}));
  EXPECT_EQ(records[0]["ref"], "HEAD");
  EXPECT_TRUE(ledger::is_credited(ledger::milestones(records)[0]));
}

TEST(LedgerMarkE2E, ReviewRoundCarriesItsRound) {
  GitRepo repo;
  const auto run = run_tolvek(
      {"ledger", "mark", "review-round", "--slug", "add-login", "--round", "2", "--evidence", "result=clean"},
      repo.path(), std::nullopt, kNoIdentity);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ledger::read(repo.path(), "add-login")[0]["round"], 2);
}

TEST(LedgerMarkE2E, UncreditedMarksSayWhy) {
  GitRepo repo;
  const auto run =
      run_tolvek({"ledger", "mark", "tests-run", "--slug", "add-login"}, repo.path(), std::nullopt, kNoIdentity);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE((run.out + run.err).find("not credited: no evidence exit=0"), std::string::npos) << run.out << run.err;
}

TEST(LedgerMarkE2E, MisuseAndUnsafeSlugs) {
  GitRepo repo;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{"ledger", "mark", "deployed", "--slug", "add-login"}, 2},
      {{"ledger", "mark", "released", "--slug", "add-login"}, 2},
      {{"ledger", "mark", "tests-run", "--slug", "add-login", "--evidence", "no-equals"}, 2},
      {{"ledger", "mark", "tests-run", "--slug", "add-login", "--evidence", "=x"}, 2},
      {{"ledger", "mark", "tests-run", "--slug", "add-login", "--round", "two"}, 2},
      {{"ledger", "mark", "tests-run", "--slug", "../../x"}, 1},
  };
  for (const Case& c : cases) {
    const auto run = run_tolvek(c.args, repo.path(), std::nullopt, kNoIdentity);
    EXPECT_EQ(run.exit_code, c.exit_code) << core::join(c.args, " ") << "\n" << run.err;
  }
  EXPECT_FALSE(fs::exists(paths::ledger_dir(repo.path())));
  EXPECT_FALSE(fs::exists(repo.path().parent_path() / "x.jsonl"));
}

TEST(LedgerMarkE2E, WithoutABindingAnAdHocChangeIsStarted) {
  GitRepo repo;
  const auto run = run_tolvek({"ledger", "mark", "dod-checked"}, repo.path(), std::nullopt, kNoIdentity);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto flight = ledger::in_flight_slugs(repo.path());
  ASSERT_EQ(flight.size(), 1u);
  EXPECT_EQ(flight[0].rfind("adhoc-", 0), 0u);
  EXPECT_EQ((*loop::read_pointer(repo.path(), "default"))["slug"], flight[0]);
}

TEST(LedgerMarkE2E, WaveVerifiedMarksTheWaveInTheLoopState) {
  GitRepo repo;
  loop::start(repo.path(), "add-login");
  loop::advance(repo.path(), "add-login", {"implement", repo.write("tasks.md", "- [ ] **W1-T1** a\n")});
  const auto run = run_tolvek({"ledger", "mark", "wave-verified", "--slug", "add-login", "--evidence", "wave=W1-T1"},
                              repo.path(), std::nullopt, kNoIdentity);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ((*loop::load(repo.path(), "add-login"))["waves"][0]["status"], "verified");
}

TEST(LedgerMarkE2E, FromHookUsesOnlyTheSessionsOwnBinding) {
  GitRepo repo;
  const std::vector<std::string> args = {"ledger", "mark", "spec-approved", "--from-hook", "--agent", "claude-code"};
  const std::string payload = R"({"session_id":"S1","tool_name":"ExitPlanMode"})";

  loop::write_pointer(repo.path(), "default", "shared-change", std::nullopt);
  auto run = run_tolvek(args, repo.path(), payload, kNoIdentity);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(paths::ledger_dir(repo.path())));

  loop::start(repo.path(), "add-login", {"claude-code", "S1"});
  run = run_tolvek(args, repo.path(), payload, kNoIdentity);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  const core::Value records = ledger::read(repo.path(), "add-login");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["session_id"], "S1");
  EXPECT_EQ(records[0]["agent"], "claude-code");
  EXPECT_EQ(records[0]["evidence"], (core::Value{{"source", "hook"}, {"tool", "ExitPlanMode"}}));
}

// The hook finds the repository from the file system: with no git to run, it still records.
TEST(LedgerMarkE2E, FromHookRunsNoGit) {
  GitRepo repo;
  loop::start(repo.path(), "add-login", {"claude-code", "S1"});
  const testing::TempDir empty_bin;
  std::map<std::string, std::string> env = kNoIdentity;
  env["PATH"] = empty_bin.path().string();
  fs::create_directories(repo.path() / "src/deep");
  const auto run = run_tolvek({"ledger", "mark", "spec-approved", "--from-hook", "--agent", "claude-code"},
                              repo.path() / "src/deep", R"({"session_id":"S1","tool_name":"ExitPlanMode"})", env);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(ledger::read(repo.path(), "add-login").size(), 1u);
}

TEST(LedgerMarkE2E, FromHookOutsideARepositoryIsSilent) {
  testing::TempDir outside;
  const auto run = run_tolvek({"ledger", "mark", "spec-approved", "--from-hook", "--agent", "claude-code"},
                              outside.path(), "{}", kNoIdentity);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(LedgerMarkE2E, FromHookAnswersAtOnceWhenTheRepositoryPlacesSpecialFiles) {
  const std::vector<std::string> args = {"ledger", "mark", "spec-approved", "--from-hook", "--agent", "claude-code"};
  const std::string payload = R"({"session_id":"S1","tool_name":"ExitPlanMode"})";
  struct Case {
    const char* name;
    bool at_pointer;     // else at the ledger
    const char* target;  // nullptr: a FIFO in the repository
  };
  const std::vector<Case> cases = {
      {"ledger is a link to a FIFO", false, nullptr},
      {"ledger is a link to /dev/zero", false, "/dev/zero"},
      {"pointer is a link to a FIFO", true, nullptr},
      {"pointer is a link to /dev/zero", true, "/dev/zero"},
  };
  for (const Case& c : cases) {
    GitRepo repo;
    loop::start(repo.path(), "add-login", {"claude-code", "S1"});
    fs::path file = paths::ledger_jsonl(repo.path(), "add-login");
    if (c.at_pointer) {
      for (const auto& entry : fs::directory_iterator(paths::loop_dir(repo.path()))) {
        if (entry.path().filename().string().rfind(".active-", 0) == 0) file = entry.path();
      }
    }
    fs::create_directories(file.parent_path());
    fs::remove(file);
    fs::path target = c.target ? fs::path(c.target) : repo.path() / "pipe";
    if (!c.target) {
      ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    }
    fs::create_symlink(target, file);

    const auto run = run_tolvek(args, repo.path(), payload, kNoIdentity);
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_TRUE(fs::is_symlink(file)) << c.name;
  }
}

}  // namespace
}  // namespace tolvek
