/*
 * Runs the Codex adapter's public views against rollout files placed in a temporary sessions
 * folder, and compares their JSON output as whole strings, so member order and every number are
 * pinned. The fixture points CODEX_HOME at that folder and files one recorded session there; a
 * call then finds the rollout by id or launch folder, walks it and builds a digest or telemetry.
 * Some tests add a second rollout under another id and folder, or move CODEX_HOME to reach the
 * failure reasons. The last two tests need no rollout: they check the hook rows and the npx skills
 * lookup.
 */
#include "agents/codex_agent.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "agents/codex_agent_internal.hpp"
#include "core/json.hpp"
#include "support/test_support.hpp"

namespace tolvek::agents {
namespace {

namespace fs = std::filesystem;
using core::Value;
using testing::ScopedEnv;
using testing::TempDir;

// The genuine rollout of a `codex exec` run (scripts/make_codex_fixtures.sh): a failing test run,
// the tool's own rules check, an apply_patch adding, changing and deleting a file, a commit.
constexpr const char* kFixtureCwd = "/tmp/tolvek-codex-fixture/work";
// Has to be of UUID form, or the search by id rejects it before looking at any file. It also has
// to equal the id recorded inside the copied rollout, because get_session_id is expected to return
// it.
constexpr const char* kFixtureId = "01a282c3-a796-7ef0-99f4-de284af6135c";

// Members are destroyed in reverse order, so env_ goes before the folder that CODEX_HOME names.
class CodexViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("CODEX_HOME", home_.path().string());
    const fs::path day = home_.path() / "sessions/2026/12/17";
    fs::create_directories(day);
    // The search by id matches only the file name, as "rollout-*-<id>.jsonl", so the copy must end
    // in the id. The date folders merely give the recursive search some depth to descend.
    fs::copy_file(testing::source_dir() / "tests/fixtures/codex/session.jsonl",
                  day / (std::string("rollout-2026-12-17T06-49-50-") + kFixtureId + ".jsonl"));
  }
  TempDir home_;
  ScopedEnv env_;
  CodexAgentAdapter adapter_;
};

TEST_F(CodexViewsTest, DigestOfARealRollout) {
  // Without an id the rollout is found by comparing its recorded folder with kFixtureCwd; with
  // one, by file name alone. Both routes must yield the same digest.
  for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>(kFixtureId)}) {
    const auto digest = adapter_.get_session_digest(kFixtureCwd, id);
    ASSERT_TRUE(digest);
    // The sums to keep when the fixture changes: the context's 6000 used is 4000 cached plus 2000
    // new, and the session's 18000 input is 10000 cached plus 8000 uncached. The patch shows up in
    // written_files but not in the trace, hence writes_in_trace false.
    EXPECT_EQ(
        core::dump_json(digest->to_dict()),
        std::string(R"({"version":1,"session_id":")") + kFixtureId +
            R"(",)"
            R"("context_window":{"used":6000,"window":258400,"segments":[)"
            R"({"kind":"cache-read","label":"Cache read","tokens":4000},{"kind":"uncached","label":"New input","tokens":2000}]},)"
            R"("trace":[{"tool":"Bash","count":2,"children":[{"label":"python3","count":1},{"label":"git","count":1}]},)"
            R"({"tool":"tolvek","count":1,"children":[{"label":"rules","count":1}]}],"trace_supported":true,)"
            R"("written_files":[{"path":"notes/plan.md","change":"added"},{"path":"app.py","change":"modified"},)"
            R"({"path":"old.txt","change":"deleted"}],"writes_in_trace":false,"first_stable_tokens":null,)"
            R"~("steps":[{"kind":"tolvek","text":"Checked tolvek rules/context (1\u00d7)"},)~"
            R"~({"kind":"test","text":"Ran tests/checks (1\u00d7, last failed)","failed":true},{"kind":"edit","text":"Edited 3 files"}],)~"
            R"("tokens":{"input":18000,"output":215,"cache_read":10000,"cache_creation":0,"input_uncached":8000},)"
            R"("tolvek_usage":{"calls":1,"mcp_tools":{},"cli_commands":{"rules check":1},"memory_reads":{}},)"
            R"("context_breakdown":null,"context_sources":{"rows":[)"
            R"({"kind":"instructions","label":"Instructions","tokens":14,"confidence":"approx"},)"
            R"({"kind":"skills","label":"Skills instructions & menu","tokens":771,"confidence":"approx"}]}})");
  }
}

// The breakdown counts by raw tool name, so Bash is 3 here, where the digest's trace splits the
// same calls into 2 for Bash and 1 for tolvek.
TEST_F(CodexViewsTest, TelemetryOfARealRolloutCarriesNoPathOrCommand) {
  const auto telemetry = adapter_.get_telemetry_for_session(kFixtureCwd);
  ASSERT_TRUE(telemetry);
  EXPECT_EQ(
      core::dump_json(telemetry->to_dict()),
      R"({"tokens":{"input":18000,"output":215,"cache_read":10000,"cache_creation":0,"input_uncached":8000},)"
      R"("api_call_count":5,"completeness":"complete","subagent_tokens":null,"tool_breakdown":{"Bash":3,"apply_patch":1},)"
      R"("tolvek_tool_usage":{"calls":1,"mcp_tools":{},"cli_commands":{"rules check":1},"memory_reads":{}},)"
      R"("skill_calls":null,"memory_reads":null,"context_breakdown":null,"skills_used":null})");
}

TEST_F(CodexViewsTest, OtherRepositoryOrUnknownIdFindsNothing) {
  // Folders are compared as plain strings, so a trailing slash is enough to miss the recorded
  // folder.
  EXPECT_FALSE(adapter_.get_session_digest("/tmp/tolvek-codex-fixture/work/"));
  EXPECT_FALSE(adapter_.get_telemetry_for_session("/elsewhere"));
  // A well-formed id passes the UUID check, so the miss comes from the file search. There is no
  // fallback to the newest rollout, although kFixtureCwd has one.
  const auto missing = adapter_.get_session_digest_result(kFixtureCwd, "11111111-2222-3333-4444-555555555555");
  EXPECT_FALSE(missing.facts);
  EXPECT_EQ(missing.reason, "session-missing");
  EXPECT_EQ(adapter_.get_session_id(kFixtureCwd), kFixtureId);
  EXPECT_EQ(adapter_.get_session_id("/elsewhere"), std::nullopt);
}

TEST_F(CodexViewsTest, FailureReasons) {
  // This call only explains a failure and does not attempt the digest: once a rollout resolves,
  // "parse-error" is the one reason left, even for the good fixture.
  EXPECT_EQ(adapter_.session_digest_failure_reason(kFixtureCwd, std::nullopt), "parse-error");
  EXPECT_EQ(adapter_.session_digest_failure_reason("/elsewhere", std::nullopt), "session-missing");
  // CODEX_HOME without a sessions folder, even though the home folder's .codex has one.
  testing::TempHome home;
  fs::create_directories(home.path() / ".codex/sessions");
  TempDir bare;
  env_.set("CODEX_HOME", bare.path().string());
  EXPECT_EQ(adapter_.session_digest_failure_reason(kFixtureCwd, std::nullopt), "store-missing");
  // With the variable gone the lookup moves to .codex/sessions under the home folder, which exists
  // but is empty, so the reason changes from the store to the session.
  env_.unset("CODEX_HOME");
  EXPECT_EQ(adapter_.session_digest_failure_reason(kFixtureCwd, std::nullopt), "session-missing");
}

TEST_F(CodexViewsTest, UnreadableRolloutIsAParseError) {
  // An explicit id whose rollout is a folder: it resolves (its name matches) only as a file.
  const fs::path day = home_.path() / "sessions/2026/12/18";
  const std::string id = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  fs::create_directories(day);
  const fs::path rollout = day / ("rollout-2026-12-18T00-00-00-" + id + ".jsonl");
  std::ofstream(rollout) << R"({"type":"session_meta","payload":{"id":")" << id << R"(","cwd":"/r"}})"
                         << "\n";
  // Resolving by id needs the file's name and type but never opens it, so the rollout is still
  // found and the failure comes later, when the walk tries to read it.
  fs::permissions(rollout, fs::perms::none);
  // Permission bits do not stop a superuser from reading, and the read would then succeed.
  if (::access(rollout.c_str(), R_OK) == 0) GTEST_SKIP() << "running as a user who reads everything";
  const auto result = adapter_.get_session_digest_result("/r", id);
  EXPECT_FALSE(result.facts);
  EXPECT_EQ(result.reason, "parse-error");
}

// The digest's tokens come from the last token report the parser reads; a report it refuses is
// passed over without taking the digest down, and no count wraps.
TEST_F(CodexViewsTest, TokensOfTheLastReportTheParserReads) {
  // One token_count line around the given usage text, which is pasted in raw so that numbers such
  // as 1e400 reach the parser unchanged.
  const auto report = [](const std::string& usage) {
    return R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)" + usage + "}}}\n";
  };
  // An unholdable number discards its whole line, even outside the usage, so the earlier 100
  // stands. Values past the 64-bit range are clamped: -1e19 becomes the minimum and 1e19 the
  // maximum, with uncached input floored at 0. In the last case, maximum input minus a cached -1
  // would be one too many, so it stays at the maximum.
  const struct {
    std::string name;
    std::string reports;
    std::string tokens;
  } cases[] = {
      {"a number no double holds in the usage",
       report(R"({"input_tokens":100})") + report(R"({"input_tokens":900,"output_tokens":1e400})"),
       R"({"input":100,"output":0,"cache_read":0,"cache_creation":0,"input_uncached":100})"},
      {"a number no double holds beside it",
       report(R"({"input_tokens":100})") +
           R"({"type":"event_msg","x":-1e400,"payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":900}}}})"
           "\n",
       R"({"input":100,"output":0,"cache_read":0,"cache_creation":0,"input_uncached":100})"},
      {"a report led by a byte-order mark",
       report(R"({"input_tokens":100})") + "\xEF\xBB\xBF" + report(R"({"input_tokens":900})"),
       R"({"input":900,"output":0,"cache_read":0,"cache_creation":0,"input_uncached":900})"},
      {"cached beyond the input's lower limit", report(R"({"input_tokens":-1e19,"cached_input_tokens":1e19})"),
       R"({"input":-9223372036854775808,"output":0,"cache_read":9223372036854775807,"cache_creation":0,"input_uncached":0})"},
      {"input at its upper limit", report(R"({"input_tokens":9223372036854775807,"cached_input_tokens":-1})"),
       R"({"input":9223372036854775807,"output":0,"cache_read":-1,"cache_creation":0,"input_uncached":9223372036854775807})"},
  };
  const fs::path day = home_.path() / "sessions/2026/12/18";
  fs::create_directories(day);
  const std::string id = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  for (const auto& c : cases) {
    // Each case truncates and rewrites the same file, so the id always resolves to a single
    // rollout. The temporary stream closes at the end of the statement, which flushes the text
    // before the digest reads it.
    std::ofstream(day / ("rollout-2026-12-18T00-00-00-" + id + ".jsonl"), std::ios::binary | std::ios::trunc)
        << R"({"type":"session_meta","payload":{"id":")" << id << R"(","cwd":"/r"}})"
        << "\n"
        << c.reports;
    const auto result = adapter_.get_session_digest_result("/r", id);
    ASSERT_TRUE(result.facts) << c.name << ": " << result.reason.value_or("");
    EXPECT_EQ(core::dump_json(result.facts->to_dict()["tokens"]), c.tokens) << c.name;
  }
}

TEST_F(CodexViewsTest, EmptyCodexHomeNamesTheCurrentFolder) {
  env_.set("CODEX_HOME", "");
  // Set but empty differs from unset: the path becomes the relative "sessions" and does not fall
  // back to the home folder.
  EXPECT_EQ(codex_agent::sessions_dir(), fs::path("sessions"));
  EXPECT_EQ(adapter_.session_digest_failure_reason(kFixtureCwd, std::nullopt), "store-missing");
  // Entering the temporary folder makes the same relative path reach the fixture, which the check
  // just above could not find from the original working folder.
  testing::ScopedCwd cwd(home_.path());
  const auto digest = adapter_.get_session_digest(kFixtureCwd);
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->session_id, kFixtureId);
}

// The three PreToolUse rows share one matcher and differ by command. The enforcement command
// passes no --phase, so its phase appears only in the row.
TEST(CodexHookRows, SixRowsOfTheCodexDialect) {
  const Value rows = CodexAgentAdapter().get_hook_configs();
  EXPECT_EQ(
      core::dump_json(rows),
      R"([{"type":"codex-hook","event":"SessionStart","matcher":"",)"
      R"("command":"tolvek rules context --phase session_start --event SessionStart --agent codex-cli","phase":"session_start"},)"
      R"({"type":"codex-hook","event":"PreToolUse","matcher":"^Bash$",)"
      R"("command":"tolvek rules context --phase pre_commit --event PreToolUse --agent codex-cli","phase":"pre_commit"},)"
      R"({"type":"codex-hook","event":"PreToolUse","matcher":"^Bash$",)"
      R"("command":"tolvek rules context --phase pre_push --event PreToolUse --agent codex-cli","phase":"pre_push"},)"
      R"({"type":"codex-hook","event":"PreToolUse","matcher":"^Bash$",)"
      R"("command":"tolvek rules context --event PreToolUse --agent codex-cli","phase":"enforcement"},)"
      R"({"type":"codex-hook","event":"SessionStart","matcher":"",)"
      R"("command":"tolvek loop status --brief --from-hook --agent codex-cli","phase":"loop_status"},)"
      R"({"type":"codex-hook","event":"Stop","matcher":"","command":"tolvek loop gate --agent codex-cli","phase":"stop_gate"}])");
}

TEST(CodexNpxSkills, CoveredOnlyWhenTheLockListsAnInstalledPlatformSkill) {
  TempDir repo;
  CodexAgentAdapter adapter;
  EXPECT_FALSE(adapter.npx_covers_skills(repo.path()));
  repo.write("skills-lock.json", R"({"skills":{}})");
  repo.write(".agents/skills/tolvek-review/SKILL.md", "x");
  // The skill's folder is present but the lock lists nothing, so files on disk alone do not count
  // as coverage.
  EXPECT_FALSE(adapter.npx_covers_skills(repo.path()));
  repo.write("skills-lock.json", R"({"skills":{"tolvek-review":{"source":"x"}}})");
  EXPECT_TRUE(adapter.npx_covers_skills(repo.path()));
}

}  // namespace
}  // namespace tolvek::agents
