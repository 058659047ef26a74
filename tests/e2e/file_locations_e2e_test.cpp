// The files other programs share with the tool, where they expect them: the local configuration
// in ".tolvek/.platform/config.yaml" and the loop folder ".tolvek/.platform/loop/". The real
// binary runs in a copy of the sample repository and in fresh repositories written by hand.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "services/ledger_service.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

namespace ledger = services::ledger_service;

const std::map<std::string, std::string> kNoIdentity = {
    {"TOLVEK_AGENT", ""}, {"TOLVEK_LOOP_SESSION_ID", ""}, {"TOLVEK_SESSION_ID", ""}, {"CODEX_THREAD_ID", ""}};

class FileLocationsEndToEnd : public ::testing::Test {
 protected:
  TolvekRun tolvek(const std::vector<std::string>& args, const std::optional<std::string>& stdin_data = std::nullopt) {
    std::map<std::string, std::string> env = kNoIdentity;
    env["HOME"] = home.path().string();
    env["TOLVEK_HOME"] = (home.path() / ".tolvek").string();
    env["TOLVEK_API_KEY"] = "";
    env["TOLVEK_API_URL"] = "";
    return run_tolvek(args, repo.path(), stdin_data, env);
  }
  TempDir home;
  GitRepo repo;
};

TEST_F(FileLocationsEndToEnd, SampleRepositoryIsLinked) {
  fs::copy(source_dir() / "samples/repo", repo.path(), fs::copy_options::recursive);
  ASSERT_TRUE(fs::exists(repo.path() / ".tolvek/.platform/config.yaml"));
  TolvekRun run = tolvek({"rules", "show", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const core::Value rules = core::parse_json(run.out)["data"]["rules"];
  ASSERT_FALSE(rules.empty()) << run.out;
  EXPECT_EQ(rules[0]["id"], "project:principle:small-modules");
}

TEST_F(FileLocationsEndToEnd, ConfigurationOutsideThePlatformFolderIsNoLink) {
  repo.write(".tolvek/.platform/tolvekrules.yaml", "principles:\n  p: {title: P}\n");
  repo.write(".tolvek/config.yaml", "project_id: 7\n");
  TolvekRun unlinked = tolvek({"rules", "show", "--json"});
  ASSERT_EQ(unlinked.exit_code, 0) << unlinked.err;
  EXPECT_TRUE(core::parse_json(unlinked.out)["data"]["rules"].empty()) << unlinked.out;

  repo.write(".tolvek/.platform/config.yaml", "project_id: 7\n");
  TolvekRun linked = tolvek({"rules", "show", "--json"});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_EQ(core::parse_json(linked.out)["data"]["rules"][0]["id"], "project:principle:p") << linked.out;
}

TEST_F(FileLocationsEndToEnd, HarnessSwitchesAreHonoured) {
  const std::vector<std::string> args = {"rules", "context", "--event", "PreToolUse", "--agent", "claude-code"};
  const std::string payload = R"({"tool_input":{"command":"git commit --no-verify -m wip"}})";
  TolvekRun asked = tolvek(args, payload);
  EXPECT_EQ(asked.exit_code, 0);
  EXPECT_NE(asked.out.find("\"permissionDecision\": \"ask\""), std::string::npos) << asked.out;

  repo.write(".tolvek/.platform/config.yaml", "harness:\n  enforcement: false\n");
  TolvekRun off = tolvek(args, payload);
  EXPECT_EQ(off.exit_code, 0);
  EXPECT_EQ(off.out, "");
}

// An ad-hoc change is bound in the loop folder; a launcher binds a session by writing its own
// pointer file there, and the hook then records the milestone for that change.
TEST_F(FileLocationsEndToEnd, SessionPointersLiveInTheLoopFolder) {
  TolvekRun adhoc = tolvek({"ledger", "mark", "dod-checked"});
  EXPECT_EQ(adhoc.exit_code, 0) << adhoc.err;
  EXPECT_TRUE(fs::exists(repo.path() / ".tolvek/.platform/loop/.active-default"));
  EXPECT_FALSE(fs::exists(repo.path() / ".tolvek/state/loops"));

  repo.write(
      ".tolvek/.platform/loop/.active-claude-code-S1",
      "created_at: '" + core::format_utc(core::now(), "%Y-%m-%dT%H:%M:%SZ") + "'\nsession_id: S1\nslug: add-login\n");
  TolvekRun run = tolvek({"ledger", "mark", "spec-approved", "--from-hook", "--agent", "claude-code"},
                         R"({"session_id":"S1","tool_name":"ExitPlanMode"})");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ledger::read(repo.path(), "add-login").size(), 1u);
}

}  // namespace
}  // namespace tolvek::testing
