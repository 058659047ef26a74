// `tolvek session` run as the real binary: the digest report on recorded Claude Code and Codex CLI
// sessions, the session ids, the in-flight list and the turn-end status files.
#include <gtest/gtest.h>

#include <algorithm>

#include "agents/claude_agent.hpp"
#include "agents/claude_agent_internal.hpp"
#include "agents/codex_agent.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "services/ledger_service.hpp"
#include "support/test_support.hpp"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using core::Value;
using testing::GitRepo;
using testing::run_tolvek;
using testing::TempDir;
using testing::TempHome;

constexpr const char* kClaudeSession = "faebf301-2b0b-409f-8ae6-500d45efd056";
constexpr const char* kCodexSession = "01a282c3-a796-7ef0-99f4-de284af6135c";
constexpr const char* kCodexCwd = "/tmp/tolvek-codex-fixture/work";

Value one_json_line(const testing::TolvekRun& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  return core::parse_json(run.out);
}

const Value kClaudeCaps = {{"tokens", true}, {"trace", true}, {"writes", true}, {"steps", true}, {"makeup", true}};
const Value kCodexCaps = {{"tokens", true}, {"trace", true}, {"writes", true}, {"steps", true}, {"makeup", false}};
const Value kBaseCaps = {{"tokens", false}, {"trace", false}, {"writes", false}, {"steps", false}, {"makeup", false}};

class SessionE2E : public ::testing::Test {
 protected:
  fs::path claude_project() const {
    return home_.path() / ".claude" / "projects" / agents::claude_project_key(fs::canonical(repo_.path()).string());
  }
  void install_claude_recording() const {
    fs::create_directories(claude_project());
    fs::copy(testing::source_dir() / "tests/fixtures/claude/project", claude_project(), fs::copy_options::recursive);
  }
  fs::path codex_home() const { return home_.path() / ".codex"; }
  void install_codex_rollout() const {
    const fs::path day = codex_home() / "sessions/2026/12/17";
    fs::create_directories(day);
    fs::copy_file(testing::source_dir() / "tests/fixtures/codex/session.jsonl",
                  day / (std::string("rollout-2026-12-17T06-49-50-") + kCodexSession + ".jsonl"));
  }
  testing::TolvekRun context(const std::string& agent, const std::string& session, const fs::path& cwd) const {
    return run_tolvek({"session", "context", "--agent", agent, "--session", session, "--cwd", cwd.string()},
                      repo_.path(), std::nullopt, testing::agent_free_env({{"CODEX_HOME", codex_home().string()}}));
  }

  TempHome home_;
  GitRepo repo_;
};

TEST_F(SessionE2E, ClaudeCodeRecordingIsReadyWithTheDigestItself) {
  install_claude_recording();
  const Value report = one_json_line(context("claude-code", kClaudeSession, repo_.path()));
  EXPECT_EQ(report["version"], 2);
  EXPECT_EQ(report["status"], "ready");
  EXPECT_EQ(report["reason"], nullptr);
  EXPECT_EQ(report["capabilities"], kClaudeCaps);
  const auto digest = agents::ClaudeAgentAdapter().get_session_digest(repo_.path(), std::string(kClaudeSession));
  ASSERT_TRUE(digest);
  EXPECT_EQ(core::dump_json(report["facts"]), core::dump_json(digest->to_dict()));
  EXPECT_EQ(report["facts"]["session_id"], kClaudeSession);
  EXPECT_EQ(report["facts"]["tokens"]["input_uncached"], 36);
}

TEST_F(SessionE2E, CodexRolloutIsPartialSinceItHasNoMakeupAndPrintsAsciiOnly) {
  install_codex_rollout();
  testing::ScopedEnv env{{"CODEX_HOME", codex_home().string()}};
  const auto run = context("codex", kCodexSession, kCodexCwd);
  const Value report = one_json_line(run);
  EXPECT_EQ(report["status"], "partial");
  EXPECT_EQ(report["reason"], nullptr);
  EXPECT_EQ(report["capabilities"], kCodexCaps);
  const auto digest = agents::CodexAgentAdapter().get_session_digest(kCodexCwd, std::string(kCodexSession));
  ASSERT_TRUE(digest);
  EXPECT_EQ(core::dump_json(report["facts"]), core::dump_json(digest->to_dict()));
  // The digest's "×" goes out as an escape; the line is pure ASCII.
  EXPECT_NE(run.out.find("(1\\u00d7)"), std::string::npos);
  EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

// A current `codex exec` in a workspace wired by `tolvek setup ensure` (make_codex_fixtures.sh mcp):
// a failing test run, a call of the tool's own MCP server named as current Codex names it, and an
// edit of src/calc.py recorded as a "FileChange" item by absolute path. Read as recorded, and
// with the patch's own records taken out, so that the item alone tells of the edit.
TEST_F(SessionE2E, CurrentCodexEditsAndMcpCallsReachTheDigest) {
  constexpr const char* kSession = "01a2847f-59bf-7651-9d93-d653aa2ef654";
  const std::string recorded = testing::read_raw(testing::source_dir() / "tests/fixtures/codex/session_mcp.jsonl");
  std::string item_only;
  for (const std::string& line : core::split(recorded, "\n")) {
    if (line.find(R"("type":"custom_tool_call)") == std::string::npos) item_only += line + "\n";
  }
  const fs::path day = codex_home() / "sessions/2026/12/17";
  fs::create_directories(day);
  for (const std::string& content : {recorded, item_only}) {
    testing::write_raw(day / (std::string("rollout-2026-12-17T14-54-28-") + kSession + ".jsonl"), content);
    const Value facts = one_json_line(context("codex-cli", kSession, kCodexCwd))["facts"];
    EXPECT_EQ(core::dump_json(facts["written_files"]), R"([{"path":"src/calc.py","change":"modified"}])");
    EXPECT_EQ(core::dump_json(facts["tolvek_usage"]),
              R"({"calls":1,"mcp_tools":{"get_rules":1},"cli_commands":{},"memory_reads":{}})");
    EXPECT_EQ(core::dump_json(facts["trace"]),
              R"([{"tool":"Bash","count":1,"children":[{"label":"python3","count":1}]},)"
              R"({"tool":"tolvek","count":1,"children":[{"label":"get_rules","count":1}]}])");
    EXPECT_EQ(
        core::dump_json(facts["steps"]),
        R"~([{"kind":"tolvek","text":"Checked tolvek rules/context (1\u00d7)"},)~"
        R"~({"kind":"test","text":"Ran tests/checks (1\u00d7, last failed)","failed":true},{"kind":"edit","text":"Edited 1 file"}])~");
  }
}

TEST_F(SessionE2E, EveryFailureIsAWellFormedReportWithStatusZero) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string agent;
    std::string session;
    std::string status;
    Value reason;
    Value caps;
  };
  const std::vector<Case> cases = {
      {"unknown agent", [] {}, "no-such-agent", "x", "unavailable", "unsupported", kBaseCaps},
      {"no Claude store", [] {}, "claude-code", kClaudeSession, "unavailable", "store-missing", kClaudeCaps},
      {"no Codex store", [] {}, "codex-cli", kCodexSession, "unavailable", "store-missing", kCodexCaps},
      {"no such Claude session", [this] { install_claude_recording(); }, "claude-code",
       "0b7e1c52-7a4d-4f0e-9b1a-3c2d4e5f6a7b", "unavailable", "session-missing", kClaudeCaps},
      {"corrupt Claude log",
       [this] {
         install_claude_recording();
         testing::write_raw(claude_project() / "1c8f2d63-8b5e-4a1f-8c2b-4d3e5f6a7b8c.jsonl", "{not json\n\x01\x02\n");
       },
       "claude-code", "1c8f2d63-8b5e-4a1f-8c2b-4d3e5f6a7b8c", "failed", "parse-error", kClaudeCaps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.path() / ".claude");
    fs::remove_all(codex_home());
    c.arrange();
    const Value report = one_json_line(context(c.agent, c.session, repo_.path()));
    EXPECT_EQ(
        report,
        (Value{
            {"version", 2}, {"status", c.status}, {"capabilities", c.caps}, {"facts", nullptr}, {"reason", c.reason}}));
  }
}

TEST_F(SessionE2E, EmptyCwdMeansTheCurrentFolder) {
  install_claude_recording();
  const auto run =
      run_tolvek({"session", "context", "--agent", "claude-code", "--session", kClaudeSession, "--cwd", ""},
                 repo_.path(), std::nullopt, testing::agent_free_env());
  EXPECT_EQ(one_json_line(run)["status"], "ready");
}

TEST_F(SessionE2E, SessionIdsOfTheWorkspace) {
  install_claude_recording();
  // The recording's own working folder is not this repository; a session of it is.
  const std::string id = "0b7e1c52-7a4d-4f0e-9b1a-3c2d4e5f6a7b";
  testing::write_raw(claude_project() / (id + ".jsonl"),
                     Value{{"type", "user"}, {"cwd", fs::canonical(repo_.path()).string()}}.dump() + "\n");
  struct Case {
    std::string agent;
    Value expected;
  };
  const std::vector<Case> cases = {
      {"claude-code", {{"version", 1}, {"session_ids", {id}}, {"sessions", {{{"id", id}}}}}},
      {"no-such-agent", {{"version", 1}, {"session_ids", Value::array()}, {"sessions", Value::array()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    const auto run = run_tolvek({"session", "ids", "--agent", c.agent, "--cwd", repo_.path().string()}, repo_.path(),
                                std::nullopt, testing::agent_free_env());
    EXPECT_EQ(one_json_line(run), c.expected);
  }
}

TEST_F(SessionE2E, ListShowsEachInFlightChangeWithItsNewestRecord) {
  const auto empty_json = run_tolvek({"session", "list", "--json"}, repo_.path());
  EXPECT_EQ(empty_json.out, "{\"v\":1,\"data\":{\"sessions\":[]}}\n");
  EXPECT_EQ(run_tolvek({"session", "list"}, repo_.path()).out, "No in-flight sessions.\n");

  const Value record =
      services::ledger_service::append(repo_.path(), "add-login", "milestone", Value{{"kind", "spec-approved"}},
                                       {std::string("claude-code"), std::string("s-1")});
  const auto json = run_tolvek({"session", "list", "--json"}, repo_.path());
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(core::parse_json(json.out)["data"]["sessions"], (Value::array({{{"slug", "add-login"},
                                                                            {"agent", "claude-code"},
                                                                            {"session_id", "s-1"},
                                                                            {"head", record["hash"]},
                                                                            {"chain_verified", true},
                                                                            {"updated_at", record["ts"]}}})));
  EXPECT_EQ(run_tolvek({"session", "list"}, repo_.path()).out,
            "  \u2713 add-login  claude-code  " + record["ts"].get<std::string>() + "\n");

  // A tampered ledger breaks the chain.
  const fs::path ledger = repo_.path() / ".tolvek/ledger/add-login.jsonl";
  std::string text = testing::read_raw(ledger);
  text.replace(text.find("spec-approved"), 13, "tests-run-xyz");
  testing::write_raw(ledger, text);
  EXPECT_EQ(run_tolvek({"session", "list"}, repo_.path()).out.rfind("  \u2717 add-login  claude-code  ", 0), 0u);

  const TempDir outside;
  const auto nowhere = run_tolvek({"session", "list", "--json"}, outside.path());
  EXPECT_EQ(nowhere.exit_code, 1);
  EXPECT_EQ(nowhere.out, "");
}

// ---- Turn-end status records

class SessionStatusE2E : public ::testing::Test {
 protected:
  fs::path status_dir() const { return home_.path() / ".tolvek/user/session-status"; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (!fs::exists(status_dir())) return names;
    for (const auto& entry : fs::directory_iterator(status_dir())) {
      if (entry.path().extension() == ".jsonl") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::TolvekRun status(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) const {
    std::vector<std::string> argv{"session", "status"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tolvek(argv, work_.path(), std::nullopt, testing::agent_free_env(std::move(env)));
  }
  std::string unbound_hash() const { return core::sha256_hex(fs::canonical(work_.path()).string()).substr(0, 12); }

  TempHome home_;
  TempDir work_;
};

TEST_F(SessionStatusE2E, TheFileComesFromTheSpawnIdentityOnly) {
  const std::string long_id(300, 'x');
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string file;  // empty: computed below
  };
  const std::vector<Case> cases = {
      {"bound", {{"TOLVEK_AGENT", "claude-code"}, {"TOLVEK_SESSION_ID", "abc123"}}, "claude-code-abc123.jsonl"},
      {"alias", {{"TOLVEK_AGENT", "codex"}, {"TOLVEK_SESSION_ID", "abc123"}}, "codex-cli-abc123.jsonl"},
      {"unsafe id", {{"TOLVEK_AGENT", "claude-code"}, {"TOLVEK_SESSION_ID", "  ../x y  "}}, "claude-code-..-x-y.jsonl"},
      {"id without agent", {{"TOLVEK_SESSION_ID", "abc123"}}, "unknown-unbound-" + unbound_hash() + ".jsonl"},
      {"id of unsafe characters only",
       {{"TOLVEK_AGENT", "claude-code"}, {"TOLVEK_SESSION_ID", " // "}},
       "claude-code-unbound-" + unbound_hash() + ".jsonl"},
      {"nothing", {}, "unknown-unbound-" + unbound_hash() + ".jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(status_dir());
    const auto run = status({"done"}, c.env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "\u2713 status recorded: done\n");
    EXPECT_EQ(files(), std::vector<std::string>{c.file});
  }

  // An id too long for a file name is shortened with a hash, still per session.
  fs::remove_all(status_dir());
  ASSERT_EQ(status({"done"}, {{"TOLVEK_AGENT", "claude-code"}, {"TOLVEK_SESSION_ID", long_id}}).exit_code, 0);
  ASSERT_EQ(status({"done"}, {{"TOLVEK_AGENT", "claude-code"}, {"TOLVEK_SESSION_ID", long_id + "y"}}).exit_code, 0);
  const auto names = files();
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.rfind("claude-code-xxxx", 0), 0u);
  }
}

TEST_F(SessionStatusE2E, RecordsAreAppendedWithTheCleanedNote) {
  const std::map<std::string, std::string> bound = {{"TOLVEK_AGENT", "claude-code"}, {"TOLVEK_SESSION_ID", "s"}};
  struct Case {
    std::vector<std::string> args;
    std::string tail;  // the record after its "ts"
  };
  const std::vector<Case> cases = {
      {{"done"}, R"("status":"done"})"},
      {{"needs-human", "--note", "tab\there\nline \u2014 caf\u00e9 \U0001F600"},
       R"("status":"needs-human","note":"tabhereline \u2014 caf\u00e9 \ud83d\ude00"})"},
      {{"needs-another-agent", "--note", "\x1b\x7f\xc2\x85"}, R"("status":"needs-another-agent"})"},
      {{"done", "--note", ""}, R"("status":"done"})"},
      {{"done", "--note", "   "}, R"("status":"done","note":"   "})"},
      {{"done", "--note", std::string(600, 'n')}, R"("status":"done","note":")" + std::string(500, 'n') + R"("})"},
  };
  std::string expected;
  for (const Case& c : cases) {
    const auto run = status(c.args, bound);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    expected += c.tail + "\n";
  }
  std::string stored;
  for (const std::string& line : core::splitlines(testing::read_raw(status_dir() / "claude-code-s.jsonl"))) {
    ASSERT_EQ(line.rfind("{\"ts\":\"", 0), 0u) << line;
    ASSERT_EQ(line.substr(27, 2), "\",") << line;  // "%Y-%m-%dT%H:%M:%SZ"
    stored += line.substr(29) + "\n";
  }
  EXPECT_EQ(stored, expected);
}

TEST_F(SessionStatusE2E, AnInvalidStatusWritesNothing) {
  for (const std::string bad : {"Done", "finished", " done", "it's"}) {
    SCOPED_TRACE(bad);
    const auto run = status({bad});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("invalid status " + core::quoted_form(bad) +
                           " \u2014 must be one of: done, needs-human, needs-another-agent"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(status_dir()));
  }
}

}  // namespace
}  // namespace tolvek
