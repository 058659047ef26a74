/*
 * These tests run the Claude Code adapter against files laid out as Claude Code leaves them, and
 * pin what it reports. Small builders splice JSON rows into a transcript, a walk turns that into
 * sums, commands and written files, and the tests compare the result with hand-worked numbers.
 * Discovery tests build a projects folder under a temporary home and let file times and recorded
 * folders decide which transcript is picked. The last group copies a recorded session into that
 * same layout and checks the telemetry and digest built from it. Expected values depend on each
 * other there, so a changed recording means changed numbers in several tests.
 */
#include "agents/claude_agent.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "agents/claude_agent_internal.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::agents {
namespace {

namespace fs = std::filesystem;
using core::Value;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

// The session the real Claude Code 2.1.349 wrote against the scripted model server
// (tests/fixtures-tools): a Write, two parallel Bash calls (one failing), a sub-agent with a Read.
constexpr const char* kRecordedSession = "faebf301-2b0b-409f-8ae6-500d45efd056";
// Both ids are lower-case and in the shape of UUID_PATTERN, because discovery passes over
// transcripts with other names.
constexpr const char* kUuidA = "0b7e1c52-7a4d-4f0e-9b1a-3c2d4e5f6a7b";
constexpr const char* kUuidB = "1c8f2d63-8b5e-4a1f-8c2b-4d3e5f6a7b8c";

// The recording is read from the source tree, so these tests need that tree when they run, not
// only when they are built.
fs::path recorded_project() { return testing::source_dir() / "tests" / "fixtures" / "claude" / "project"; }

// The arguments are pasted in as raw JSON, which lets a test pass broken or escaped values.
// `extra` lands straight after the type member and so must begin with a comma, as in
// ,"requestId":"req_1". An id of a\\nb in C++ source reaches the parser as the JSON escape for a
// newline.
std::string assistant_line(const std::string& id, const std::string& usage, const std::string& content = "[]",
                           const std::string& extra = "") {
  return R"({"type":"assistant")" + extra + R"(,"message":{"id":")" + id +
         R"(","model":"claude-sonnet-4-6","content":)" + content + R"(,"usage":)" + usage + "}}\n";
}

// `input` is raw JSON and need not be an object: one test passes [1,2] to see that the call is
// still counted.
std::string tool_use(const std::string& id, const std::string& name, const std::string& input) {
  return R"({"type":"tool_use","id":")" + id + R"(","name":")" + name + R"(","input":)" + input + "}";
}

// `is_error` is raw JSON too, so a caller can write true or the quoted string "yes".
std::string tool_result(const std::string& id, const std::string& is_error) {
  return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" + id +
         R"(","content":"out","is_error":)" + is_error + "}]}}\n";
}

// No tally is passed, so each walk counts on its own and tests can't affect one another. The
// temporary folder is gone once this returns, so the result has to own all it holds.
ClaudeSessionWalk walk_text(const std::string& text) {
  TempDir dir;
  const fs::path file = dir.write("s.jsonl", text);
  auto walk = claude_walk_session(file);
  // An exception rather than an ASSERT, because googletest's fatal assertions only compile in
  // functions that return void.
  if (!walk) throw std::runtime_error("walk gave nothing");
  return std::move(*walk);
}

// ---- Hook rows, detection, attention

TEST(ClaudeHookRows, EightRowsInInstallingOrderOnlyTheGitGatesScoped) {
  const Value rows = ClaudeAgentAdapter().get_hook_configs();
  const std::vector<std::string> phases = {
      "session_start",           "pre_commit", "pre_push", "enforcement", "loop_status", "stop_gate",
      "auto_mark_spec_approved", "attention"};
  // Fatal on a mismatch, since the loop below indexes both lists by the same number.
  ASSERT_EQ(rows.size(), phases.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Value& row = rows[i];
    EXPECT_EQ(row["phase"], phases[i]);
    EXPECT_EQ(row["type"], "claude-code-hook");
    // A result of 0 from rfind with start 0 means the command begins with "tolvek ", blank
    // included, so a program named tolvekx would not pass.
    EXPECT_EQ(row["command"].get<std::string>().rfind("tolvek ", 0), 0u);
    std::vector<std::string> keys;
    // The keys are compared as a list, not as a set: their order within a row is part of what is
    // pinned, with "if" between "matcher" and "command".
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    // Rows 1 and 2 are pre_commit and pre_push. They alone carry an "if", so the other Bash hook,
    // enforcement, is not narrowed to git commands.
    const bool scoped = i == 1 || i == 2;
    const std::vector<std::string> plain = {"type", "event", "matcher", "command", "phase"};
    const std::vector<std::string> with_scope = {"type", "event", "matcher", "if", "command", "phase"};
    EXPECT_EQ(keys, scoped ? with_scope : plain);
    if (scoped) {
      EXPECT_EQ(row["if"], "Bash(git *)");
    }
  }
  EXPECT_EQ(rows[3], Value({{"type", "claude-code-hook"},
                            {"event", "PreToolUse"},
                            {"matcher", "Bash"},
                            {"command", "tolvek rules context --event PreToolUse --agent claude-code"},
                            {"phase", "enforcement"}}));
  EXPECT_EQ(rows[6]["matcher"], "ExitPlanMode");
  EXPECT_EQ(rows[7]["matcher"], "");
  // Compared as text, which fixes key order as well as values. This entry has no matcher, and its
  // phase is session_sync where the first row of the list above has session_start.
  EXPECT_EQ(
      core::dump_json(ClaudeAgentAdapter().get_session_start_config()),
      R"({"type":"claude-code-hook","event":"SessionStart","command":"tolvek sync --session-start","phase":"session_sync"})");
}

// Claude Code drops a settings file with any invalid entry as a whole: a group holds "matcher"
// and "hooks", a handler "type", "command" and optionally "if" and "timeout".
TEST(ClaudeHookRows, FitClaudeCodeSettingsShape) {
  for (const Value& row : ClaudeAgentAdapter().get_hook_configs()) {
    // A row's own "type" is claude-code-hook, which is not a handler type, so the handler gets
    // "command" instead, and "phase" and "event" stay out of it.
    Value handler = {{"type", "command"}, {"command", row["command"]}};
    if (row.contains("if")) handler["if"] = row["if"];
    const Value group = {{"matcher", row["matcher"]}, {"hooks", Value::array({handler})}};
    for (const auto& [k, v] : group.items()) EXPECT_TRUE(k == "matcher" || k == "hooks");
    for (const auto& [k, v] : handler.items()) {
      EXPECT_TRUE(k == "type" || k == "command" || k == "if") << k;
      EXPECT_TRUE(v.is_string());
    }
    const std::string event = row["event"];
    EXPECT_TRUE(event == "SessionStart" || event == "PreToolUse" || event == "PostToolUse" || event == "Stop" ||
                event == "Notification");
  }
}

// Values must match exactly. CLAUDECODE=1 is enough even beside CLAUDE_CODE=0, while "true" and "
// 1 " with its blanks are not accepted, and neither is the entry point sdk-cli on its own.
TEST(ClaudeDetect, ExactValuesOfClaudeCodesVariables) {
  const struct {
    std::optional<std::string> claudecode, entrypoint, claude_code;
    bool detected;
  } cases[] = {
      {"1", "sdk-ts", "0", true},
      {std::nullopt, "cli", std::nullopt, true},
      {std::nullopt, std::nullopt, "1", true},
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"true", std::nullopt, std::nullopt, false},
      {" 1 ", "sdk-cli", std::nullopt, false},
  };
  // Each case states all three variables, because values inherited from a shell that Claude Code
  // started would otherwise decide the outcome.
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("CLAUDECODE", c.claudecode);
    env.set("CLAUDE_CODE_ENTRYPOINT", c.entrypoint);
    env.set("CLAUDE_CODE", c.claude_code);
    EXPECT_EQ(ClaudeAgentAdapter().detect(), c.detected);
  }
}

// Payloads as Claude Code's Notification hook writes them.
Value notification(const Value& message, const std::string& event = "Notification") {
  // The defaults describe a permission prompt. Tests that need another kind or event overwrite
  // single members of the returned value.
  return Value{{"session_id", kUuidA},
               {"transcript_path", std::string("/home/ana/.claude/projects/-repo/") + kUuidA + ".jsonl"},
               {"cwd", "/repo"},
               {"hook_event_name", event},
               {"message", message},
               {"title", "Claude Code"},
               {"notification_type", "permission_prompt"}};
}

// The event name is read from hook_event_name first and from "event" only when that is empty:
// by_event gives an item, while stop_event gives none although its "event" says Notification. The
// message is passed on with its outer blanks, yet one made of blanks alone gives null, as do a
// number for a message and a payload that is not an object.
TEST(ClaudeAttention, NotificationPayloadsBecomeItems) {
  const ClaudeAgentAdapter claude;
  Value idle = notification("Claude is waiting for your input");
  idle["notification_type"] = "idle_prompt";
  Value by_event = notification("Please Allow this");
  by_event["hook_event_name"] = "";
  by_event["event"] = "Notification";
  Value stop_event = notification("needs permission", "Stop");
  stop_event["event"] = "Notification";
  const struct {
    Value payload;
    Value item;
  } cases[] = {
      {notification("Claude needs your permission to use Bash"),
       {{"kind", "permission"}, {"text", "Claude needs your permission to use Bash"}}},
      {idle, {{"kind", "question"}, {"text", "Claude is waiting for your input"}}},
      {by_event, {{"kind", "permission"}, {"text", "Please Allow this"}}},
      {notification("  approve?  "), {{"kind", "permission"}, {"text", "  approve?  "}}},
      {stop_event, nullptr},
      {notification("   "), nullptr},
      {notification(42), nullptr},
      {Value::array({"Notification"}), nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(claude.map_attention_event(c.payload), c.item) << c.payload.dump();
}

// ---- Skills

TEST(ClaudeSkills, NpxCoverageNeedsALiveLinkIntoTheNpxFolder) {
  // The steps build on each other and nothing is removed between them, so the final link has to
  // count in spite of the entries that did not.
  TempDir repo;
  const ClaudeAgentAdapter claude;
  EXPECT_FALSE(claude.npx_covers_skills(repo.path()));
  repo.write(".agents/skills/tolvek-a/SKILL.md", "a");
  // A real folder under .claude/skills does not count as coverage, even while .agents/skills holds
  // a skill.
  repo.write(".claude/skills/tolvek-real/SKILL.md", "r");
  EXPECT_FALSE(claude.npx_covers_skills(repo.path()));
  // The target does not exist. A symlink can be created all the same, so this is a link with the
  // right destination folder but nothing behind it.
  fs::create_directory_symlink(repo.path() / ".agents/skills/gone", repo.path() / ".claude/skills/tolvek-dangling");
  TempDir elsewhere;
  // The opposite case: the link resolves, but to a place outside .agents/skills.
  fs::create_directory_symlink(elsewhere.path(), repo.path() / ".claude/skills/tolvek-outside");
  EXPECT_FALSE(claude.npx_covers_skills(repo.path()));
  fs::create_directory_symlink(repo.path() / ".agents/skills/tolvek-a", repo.path() / ".claude/skills/tolvek-a");
  EXPECT_TRUE(claude.npx_covers_skills(repo.path()));
}

// With a plain file at .claude, the folder .claude/skills cannot be created. The second half
// passes simply by returning, since an escaping exception would fail the test.
TEST(ClaudeSkills, EmptyListStillCreatesTheFolderAndFailureIsSwallowed) {
  TempDir repo;
  ClaudeAgentAdapter().write_skills(repo.path(), Value::array());
  EXPECT_TRUE(fs::is_directory(repo.path() / ".claude/skills"));
  TempDir blocked;
  blocked.write(".claude", "a file where the folder goes");
  ClaudeAgentAdapter().write_skills(blocked.path(), Value::array());  // returns normally
}

// ---- Discovery

class ClaudeDiscovery : public ::testing::Test {
 protected:
  fs::path projects() const { return home_.path() / ".claude" / "projects"; }
  // The temporary folder's path may itself run through a symlink. Project keys are made from the
  // resolved path, so folders named here must use it too, while the adapter is handed repo_.path()
  // and has to resolve it itself.
  fs::path real_repo() const { return fs::canonical(repo_.path()); }
  std::string repo_key() const { return claude_project_key(real_repo().string()); }
  // `age` is in seconds before now, and a larger age makes an older transcript. The time is set
  // after the write, because writing would move it back to the present.
  fs::path transcript(const std::string& folder, const std::string& id, const std::string& text, int age = 0) const {
    const fs::path file = projects() / folder / (id + ".jsonl");
    testing::write_raw(file, text);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return file;
  }
  // Built as a value and dumped, so that characters in the path are escaped as JSON needs.
  static std::string cwd_line(const fs::path& cwd) {
    return Value{{"type", "user"}, {"cwd", cwd.string()}}.dump() + "\n";
  }

  TempHome home_;
  TempDir repo_;
  ClaudeAgentAdapter claude_;
};

// Folding goes by character, not by byte: the accented letter at the end takes two bytes in UTF-8
// and gives one dash. Distinct paths can share a key, as my_repo and my-repo do.
TEST_F(ClaudeDiscovery, ProjectKeyFoldsEveryOtherCharacter) {
  EXPECT_EQ(claude_project_key("/home/ana/my_repo.web"), "-home-ana-my-repo-web");
  EXPECT_EQ(claude_project_key("-home-ana-my_repo"), "-home-ana-my-repo");
  EXPECT_EQ(claude_project_key("/a/caf\xC3\xA9"), "-a-caf-");
}

TEST_F(ClaudeDiscovery, CandidatesAreTheRepositoryKeyAndItsExtensionsInsideTheProjectsFolder) {
  // Before anything is created there is no projects folder at all, which gives an empty list and
  // not an error.
  EXPECT_TRUE(claude_candidate_project_dirs(repo_.path()).empty());
  // The third name shares the key as a prefix but goes on without a dash, so it belongs to some
  // other folder and is left out.
  for (const std::string& name : {repo_key(), repo_key() + "-packages-web", repo_key() + "sitory"}) {
    fs::create_directories(projects() / name);
  }
  TempDir outside;
  // The name fits, but the link leads out of the projects folder, so it is dropped as well.
  fs::create_directory_symlink(outside.path(), projects() / (repo_key() + "-linked"));
  std::set<std::string> names;
  for (const fs::path& p : claude_candidate_project_dirs(repo_.path())) names.insert(p.filename());
  EXPECT_EQ(names, (std::set<std::string>{repo_key(), repo_key() + "-packages-web"}));
}

TEST_F(ClaudeDiscovery, NewestTranscriptIsTakenOnlyWhenItsRecordedFolderIsInTheRepository) {
  fs::create_directories(repo_.path() / "packages/web");
  fs::create_directories(repo_.path() / "worktree");
  // A .git entry of its own makes this folder a separate checkout, so a session recorded there is
  // not the outer repository's although its path lies inside.
  repo_.write("worktree/.git", "gitdir: elsewhere");
  TempDir other;
  // What a transcript without a "cwd" means depends on its folder. Under the exact key it is
  // accepted. Under an extension it is refused, since /x/repo/packages/web and
  // /x/repo-packages-web both fold to -x-repo-packages-web and only the recorded folder tells them
  // apart. A recorded folder must also still exist, hence the refusal of "gone".
  const struct {
    std::string folder_suffix;
    std::string text;
    bool accepted;
  } cases[] = {
      {"", cwd_line(other.path()), false},
      {"", "{\"type\":\"summary\"}\n", true},
      {"-packages-web", "{\"type\":\"summary\"}\n", false},
      {"-packages-web", cwd_line(real_repo() / "packages/web"), true},
      {"", cwd_line(real_repo() / "worktree"), false},
      {"", cwd_line(real_repo()), true},
      {"", cwd_line(real_repo() / "gone"), false},
      {"", std::string(50, '\n') + cwd_line(real_repo()), true},  // blank lines count: no cwd in 50 lines
  };
  for (const auto& c : cases) {
    // Clears the transcript of the case before, which could otherwise be found in place of this
    // one.
    fs::remove_all(projects());
    const fs::path file = transcript(repo_key() + c.folder_suffix, kUuidA, c.text);
    const auto found = claude_.resolve_session_file(repo_.path(), std::nullopt);
    EXPECT_EQ(found.has_value(), c.accepted) << c.folder_suffix << " " << c.text.substr(0, 80);
    EXPECT_EQ(claude_.get_session_id(repo_.path()), c.accepted ? std::optional<std::string>(kUuidA) : std::nullopt);
  }
}

// The two agent files are written last and keep the current time, so they are newer than the
// accepted transcript, which is 100 seconds old. They name the right folder too, so only their
// file names and places keep them from winning.
TEST_F(ClaudeDiscovery, RejectedNewestGivesWayToTheNextAndOtherNamesAreNeverCollected) {
  TempDir other;
  transcript(repo_key(), kUuidA, cwd_line(other.path()), 0);
  transcript(repo_key(), kUuidB, cwd_line(real_repo()), 100);
  testing::write_raw(projects() / repo_key() / "agent-1.jsonl", cwd_line(real_repo()));
  testing::write_raw(projects() / repo_key() / kUuidB / "subagents" / "agent-a.jsonl", cwd_line(real_repo()));
  EXPECT_EQ(claude_.get_session_id(repo_.path()), kUuidB);
}

TEST_F(ClaudeDiscovery, ExplicitIdsMustBeUuidsAndAreTrustedInAnyCandidate) {
  // The same id as kUuidA in capitals. The shape check accepts either case, but the file name must
  // match as given, so asking for the lower-case form finds nothing on a case-sensitive file
  // system.
  const std::string upper = "0B7E1C52-7A4D-4F0E-9B1A-3C2D4E5F6A7B";
  // This transcript has no "cwd" and sits in an extension folder, where discovery without an id
  // would refuse it. An explicit id skips that check.
  transcript(repo_key() + "-packages-web", upper, "{}\n");
  EXPECT_TRUE(claude_.resolve_session_file(repo_.path(), upper));
  EXPECT_FALSE(claude_.resolve_session_file(repo_.path(), std::string(kUuidA)));
  // The file exists, so "notes" is refused for its shape and not because nothing is there. The
  // shape check also keeps "../" from leading the lookup out of the folder.
  testing::write_raw(projects() / repo_key() / "notes.jsonl", "{}\n");
  for (const std::string& bad : {std::string("../notes"), std::string("notes"), upper + "/"}) {
    EXPECT_FALSE(claude_.resolve_session_file(repo_.path(), bad)) << bad;
  }
}

// Each step supplies what the one before lacked: first no store, then a store without a
// transcript, then a transcript in which no line parses. The reasons must stay distinct, since the
// caller has only the reason to go by when there are no facts.
TEST_F(ClaudeDiscovery, FailureReasonsFollowTheStore) {
  EXPECT_EQ(claude_.get_session_digest_result(repo_.path(), std::string(kUuidA)).reason, "store-missing");
  fs::create_directories(projects() / repo_key());
  EXPECT_EQ(claude_.get_session_digest_result(repo_.path()).reason, "session-missing");
  transcript(repo_key(), kUuidA, "not json\n");
  const SessionDigestResult result = claude_.get_session_digest_result(repo_.path(), std::string(kUuidA));
  EXPECT_FALSE(result.facts);
  EXPECT_EQ(result.reason, "parse-error");
}

TEST_F(ClaudeDiscovery, CwdScanReadsABoundedHead) {
  // A first line of 1 MiB fits the 4 MiB budget, so the scan gets past a long pasted prompt to the
  // row behind it.
  const fs::path long_prompt = transcript(repo_key(), kUuidA, std::string(1u << 20, 'x') + "\n" + cwd_line("/r"));
  EXPECT_EQ(claude_session_cwd(long_prompt), "/r");
  // Here the first line alone spends the byte budget, so the "cwd" on the second line is not
  // reached.
  const fs::path over_budget =
      transcript(repo_key(), kUuidA, std::string(CWD_SCAN_BYTES + 10, 'x') + "\n" + cwd_line("/r"));
  EXPECT_EQ(claude_session_cwd(over_budget), std::nullopt);
  const fs::path late = transcript(repo_key(), kUuidB, std::string(50, '\n') + cwd_line("/r"));
  EXPECT_EQ(claude_session_cwd(late), std::nullopt);
}

// ---- The walk

TEST(ClaudeWalk, CountsLinesAsTheyParse) {
  // Blank lines count on neither side. An array, a bare number and a broken object make three
  // invalid entries, and the two objects are valid even though one of them is empty.
  const ClaudeSessionWalk w = walk_text("\n  \n[1]\n42\n{broken\n{}\n{\"type\":\"system\"}\n");
  EXPECT_EQ(w.valid_entries, 2);
  EXPECT_EQ(w.invalid_entries, 3);
  EXPECT_EQ(w.totals,
            Value({{"input_uncached", 0}, {"cache_creation", 0}, {"cache_read", 0}, {"output", 0}, {"api_calls", 0}}));
}

TEST(ClaudeWalk, EachApiResponseCountsOnceWithItsLastRowsUsage) {
  const std::string snapshot =
      R"({"input_tokens":10,"cache_creation_input_tokens":100,"cache_read_input_tokens":1000,"output_tokens":1})";
  const std::string final_usage =
      R"({"input_tokens":10,"cache_creation_input_tokens":100,"cache_read_input_tokens":1000,"output_tokens":50})";
  const std::string other =
      R"({"input_tokens":1,"cache_creation_input_tokens":2,"cache_read_input_tokens":3,"output_tokens":4})";
  // The two msg_1 rows are one call and keep the output of 50, not 1 or 51. Added to msg_2 and the
  // two rows without an id, each its own call, output is 50 + 4 + 4 + 4 = 62 and uncached input 10
  // + 1 + 1 + 1 = 13, over four calls.
  const ClaudeSessionWalk w = walk_text(assistant_line("msg_1", snapshot, "[]", R"(,"requestId":"req_1")") +
                                        assistant_line("msg_1", final_usage, "[]", R"(,"requestId":"req_1")") +
                                        assistant_line("msg_2", other) + R"({"type":"assistant","message":{"usage":)" +
                                        other + "}}\n" + R"({"type":"assistant","message":{"usage":)" + other + "}}\n");
  EXPECT_EQ(
      w.totals,
      Value({{"input_uncached", 13}, {"cache_creation", 106}, {"cache_read", 1009}, {"output", 62}, {"api_calls", 4}}));
  // Taken from the first usage seen, whereas latest_usage follows the last row.
  EXPECT_EQ(w.first_stable_tokens, 100);
  EXPECT_EQ(w.latest_usage, core::parse_json(other));
}

// The second row would push the input sum past the 64-bit limit, and signed overflow is undefined
// in C++, so sums stop at INT64_MAX. The output of 1e300 is already too large before any addition
// and is clamped in the same way.
TEST(ClaudeWalk, HugeCountersSaturateInsteadOfOverflowing) {
  const std::string huge = R"({"input_tokens":9223372036854775807,"output_tokens":1e300})";
  const ClaudeSessionWalk w = walk_text(assistant_line("m1", huge) + assistant_line("m2", huge));
  EXPECT_EQ(w.totals["input_uncached"], INT64_MAX);
  EXPECT_EQ(w.totals["output"], INT64_MAX);
  EXPECT_EQ(claude_token_totals(w.totals)["input"], INT64_MAX);
}

// A fraction is cut off, so 1234.9 gives 1234. When the first value is not a number the result
// stays empty: the 9 in the second row is not taken in its place.
TEST(ClaudeWalk, FirstStableTokensComeFromTheFirstUsageOnly) {
  const struct {
    std::string first_value;
    std::optional<std::int64_t> expected;
  } cases[] = {{"1234.9", 1234}, {"true", std::nullopt}, {"\"7\"", std::nullopt}, {"null", std::nullopt}};
  for (const auto& c : cases) {
    const ClaudeSessionWalk w =
        walk_text(assistant_line("m1", R"({"cache_creation_input_tokens":)" + c.first_value + "}") +
                  assistant_line("m2", R"({"cache_creation_input_tokens":9})"));
    EXPECT_EQ(w.first_stable_tokens, c.expected) << c.first_value;
  }
}

TEST(ClaudeWalk, CommandsWrittenFilesAndOutcomes) {
  // Of the Bash calls only t1 and t3 are recorded. t2 runs tolvek itself, t4 is blank and one has
  // no id, while tolvekx is a different program and stays in. The Write and the Edit name one path
  // and make one entry, and t7 falls back to notebook_path because its file_path is a number.
  const std::string content = "[" + tool_use("t1", "Bash", R"({"command":"  pytest -q  "})") + "," +
                              tool_use("t2", "Bash", R"({"command":"  tolvek rules show"})") + "," +
                              tool_use("t3", "Bash", R"({"command":"tolvekx"})") + "," +
                              tool_use("t4", "Bash", R"({"command":"   "})") + "," +
                              R"({"type":"tool_use","name":"Bash","input":{"command":"no id"}})" + "," +
                              tool_use("t5", "Write", R"({"file_path":"/r/a.py","content":"x"})") + "," +
                              tool_use("t6", "Edit", R"({"file_path":"/r/a.py"})") + "," +
                              tool_use("t7", "NotebookEdit", R"({"file_path":3,"notebook_path":"/r/n.ipynb"})") + "," +
                              tool_use("t8", "Read", R"([1,2])") + "]";
  // The first result for t1 stands before the call it answers and a second one follows it, and
  // t3's result has a string where a boolean belongs. None of them adds a command, so the list
  // stays at two.
  const ClaudeSessionWalk w = walk_text(tool_result("t1", "true") + assistant_line("m", "{}", content) +
                                        tool_result("t3", "\"yes\"") + tool_result("t1", "true"));
  // Both commands are recorded; the steps read only the milestone's.
  ASSERT_EQ(w.commands.size(), 2u);
  EXPECT_EQ(w.commands[0].milestone, "test");
  EXPECT_EQ(w.commands[0].failed, true);
  EXPECT_EQ(w.commands[1].milestone, std::nullopt);
  EXPECT_EQ(w.command_index.text(1), "t3");
  // The text has lost its outer blanks, and tolvekx is absent because it has no milestone.
  EXPECT_EQ(w.command_records(), Value::parse(R"([{"command":"pytest -q","failed":true}])"));
  std::vector<std::string> paths;
  for (const auto& [p, f] : w.written.items()) paths.push_back(p);
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/a.py", "/r/n.ipynb"}));
  // The histogram counts calls before any of the command rules apply, so all five Bash calls are
  // in it, including the blank one and the one without an id.
  const Value breakdown = w.histogram.result().first;
  EXPECT_EQ(breakdown["Bash"], 5);
  EXPECT_EQ(breakdown["Read"], 1);
}

// Keys and types are matched in place when written plainly and decoded when escaped; what one
// line leaves in the walk's reused buffers never reaches the next.
TEST(ClaudeWalk, MembersReadHoweverSpelledAndNothingCarriesOverBetweenLines) {
  const std::string bash_t1 = tool_use("t1", "Bash", R"({"command":"make"})");
  const std::string text_block = R"({"type":"text","text":"hi"})";
  // The refused rows each carry 1000 input tokens, so a total of 10 shows that nothing of them was
  // counted. 1e400 is beyond the largest double, about 1.8e308, and so is a 1 followed by 400
  // zeros. The NUL case passes its length, 75, because a string built from the pointer alone would
  // end at the NUL and lose the text after it.
  const struct {
    std::string name, text;
    std::int64_t input_uncached, api_calls, bash_calls;
    std::vector<std::string> command_ids;
  } cases[] = {
      {"escaped keys and type",
       R"({"\u0074ype":"assist\u0061nt","message":{"\u0069d":"m1","usage":{"input\u005ftokens":7}}})"
       "\n",
       7,
       1,
       0,
       {}},
      {"escaped block type and input key",
       assistant_line("m1", "{}",
                      R"([{"type":"tool\u005fuse","id":"t1","name":"Bash","input":{"comm\u0061nd":"ls"}}])"),
       0,
       1,
       1,
       {"t1"}},
      {"type that is not a string",
       R"({"type":["assistant"],"message":{"usage":{"input_tokens":7}}})"
       "\n",
       0,
       0,
       0,
       {}},
      {"usage that is not an object",
       R"({"type":"assistant","message":{"usage":[7]}})"
       "\n",
       0,
       0,
       0,
       {}},
      {"a later usage member replaces the earlier one",
       R"({"type":"assistant","message":{"usage":{"input_tokens":7},"usage":{"output_tokens":1}}})"
       "\n",
       0,
       1,
       0,
       {}},
      {"a later message member replaces the earlier one",
       R"({"type":"assistant","message":{"usage":{"input_tokens":7}},"message":"gone"})"
       "\n",
       0,
       0,
       0,
       {}},
      {"interleaved responses keep each one's last usage",
       assistant_line("m1", R"({"input_tokens":1})") + assistant_line("m2", R"({"input_tokens":20})") +
           assistant_line("m1", R"({"input_tokens":300})"),
       320,
       2,
       0,
       {}},
      {"blocks of an earlier line are not read again",
       assistant_line("m1", "{}", "[" + bash_t1 + "," + tool_use("t2", "Bash", R"({"command":"make test"})") + "]") +
           assistant_line("m2", "{}", "[" + text_block + "]"),
       0,
       2,
       2,
       {"t1", "t2"}},
      {"an input of an earlier block is not read again",
       assistant_line("m1", "{}", "[" + bash_t1 + "]") +
           assistant_line("m2", "{}", R"([{"type":"tool_use","id":"t9","name":"Bash"}])"),
       0,
       2,
       2,
       {"t1"}},
      {"an input that is not an object",
       assistant_line("m1", "{}", "[" + bash_t1 + "]") +
           assistant_line("m2", "{}", R"([{"type":"tool_use","id":"t9","name":"Bash","input":"make"}])"),
       0,
       2,
       2,
       {"t1"}},
      // A record the parser refuses counts nothing, wherever its fault lies.
      {"a number no double holds beside the members read",
       assistant_line("m1", R"({"input_tokens":10})") +
           R"({"type":"assistant","message":{"id":"m2","usage":{"input_tokens":1000}},"x":1e400})"
           "\n",
       10,
       1,
       0,
       {}},
      {"a number no double holds in the usage",
       assistant_line("m1", R"({"input_tokens":10})") +
           assistant_line("m2", R"({"input_tokens":1000,"output_tokens":-1e400})"),
       10,
       1,
       0,
       {}},
      {"an integer of 401 digits in a tool's input",
       assistant_line("m1", R"({"input_tokens":10})") +
           assistant_line(
               "m2", R"({"input_tokens":1000})",
               "[" + tool_use("t1", "Bash", R"({"command":"make","n":1)" + std::string(400, '0') + "}") + "]"),
       10,
       1,
       0,
       {}},
      {"text after a NUL byte",
       assistant_line("m1", R"({"input_tokens":10})") +
           std::string("{\"type\":\"assistant\",\"message\":{\"id\":\"m2\",\"usage\":{\"input_tokens\":1000}}}\0x\n",
                       75),
       10,
       1,
       0,
       {}},
      {"a line led by a byte-order mark", "\xEF\xBB\xBF" + assistant_line("m1", R"({"input_tokens":7})"), 7, 1, 0, {}},
      // A response is its pair of ids, whatever characters they hold.
      {"ids that would join to the same text",
       assistant_line("a\\nb", R"({"input_tokens":1000})") +
           assistant_line("a", R"({"input_tokens":10})", "[]", R"(,"requestId":"b")"),
       1010,
       2,
       0,
       {}},
  };
  for (const auto& c : cases) {
    const ClaudeSessionWalk w = walk_text(c.text);
    // For the interleaved case m1 ends at 300 and m2 stays at 20, giving 320 over two calls: a
    // later row replaces its response's earlier usage even when another response came in between.
    EXPECT_EQ(w.totals["input_uncached"], c.input_uncached) << c.name;
    EXPECT_EQ(w.totals["api_calls"], c.api_calls) << c.name;
    // A histogram without Bash reads as 0 here, so cases with no tool calls need no branch of
    // their own.
    EXPECT_EQ(safe_int(core::find(w.histogram.result().first, "Bash")), c.bash_calls) << c.name;
    std::vector<std::string> ids;
    // Ids come out in the order they were first recorded. A call such as t9, whose input is
    // missing or not an object, is counted in the histogram but gets no number here.
    for (std::size_t i = 0; i < w.command_index.size(); ++i) ids.push_back(std::string(w.command_index.text(i)));
    EXPECT_EQ(ids, c.command_ids) << c.name;
  }
}

TEST(ClaudeWalk, WrittenFilesStopAtTheCap) {
  std::string text;
  // Every row has its own message id, tool id and path, so nothing merges and the five files past
  // 200 are dropped by the cap alone.
  for (int i = 0; i < 205; ++i) {
    text += assistant_line(
        "m" + std::to_string(i), "{}",
        "[" + tool_use("t" + std::to_string(i), "Write", R"({"file_path":"/r/f)" + std::to_string(i) + R"("})") + "]");
  }
  EXPECT_EQ(walk_text(text).written.size(), 200u);
}

TEST(ClaudeWalk, SizeCapAndOverlongLines) {
  TempDir dir;
  const fs::path at_cap = dir.path() / "at.jsonl";
  { std::ofstream(at_cap).put('\n'); }
  // Growing a file this way fills it with zero bytes, so the size is reached without writing the
  // content. Exactly the cap is accepted, and one byte more gives no walk at all.
  fs::resize_file(at_cap, MAX_SESSION_BYTES);
  EXPECT_TRUE(claude_walk_session(at_cap));
  fs::resize_file(at_cap, MAX_SESSION_BYTES + 1);
  EXPECT_FALSE(claude_walk_session(at_cap));

  // The data alone is as long as the line limit, so the JSON around it takes the line over. The
  // walk must skip to the line's end and still read the next row, whose 3 output tokens are
  // counted.
  const std::string image = R"({"type":"user","message":{"content":[{"type":"image","data":")" +
                            std::string(MAX_TRANSCRIPT_LINE_BYTES, 'A') + "\"}]}}\n";
  const ClaudeSessionWalk w = walk_text(image + assistant_line("m", R"({"output_tokens":3})"));
  EXPECT_EQ(w.invalid_entries, 1);
  EXPECT_EQ(w.valid_entries, 1);
  EXPECT_EQ(w.totals["output"], 3);
  EXPECT_FALSE(claude_walk_session(dir.path() / "missing.jsonl"));
}

// ---- The views, on the real recorded session

class ClaudeRecordedSession : public ClaudeDiscovery {
 protected:
  // The recording is placed under the key of this test's repository, so a lookup by id finds it
  // although its rows name another working folder. The base fixture's members are built before
  // this runs, so the temporary home already exists.
  void SetUp() override {
    const fs::path folder = projects() / repo_key();
    fs::create_directories(folder);
    fs::copy(recorded_project(), folder, fs::copy_options::recursive);
  }
};

TEST_F(ClaudeRecordedSession, TelemetryCountsEachResponseOnceAndCarriesNoCommandOrPath) {
  const auto telemetry = claude_.get_telemetry_for_session(repo_.path(), std::string(kRecordedSession));
  ASSERT_TRUE(telemetry);
  // Seven assistant rows in the main transcript for five API responses.
  EXPECT_EQ(telemetry->api_call_count, 5);
  // Input is the sum of the other three input figures: 36 + 4790 + 17400 = 22226. The sub-agent's
  // follow the same rule, 27 + 1580 + 1500 = 3107, and are kept apart from the main ones.
  EXPECT_EQ(telemetry->tokens, Value({{"input", 22226},
                                      {"output", 260},
                                      {"cache_read", 17400},
                                      {"cache_creation", 4790},
                                      {"input_uncached", 36}}));
  EXPECT_EQ(
      telemetry->subagent_tokens,
      Value({{"input", 3107}, {"output", 45}, {"cache_read", 1500}, {"cache_creation", 1580}, {"input_uncached", 27}}));
  // Tool calls are not split by owner: the Read was made by the sub-agent and appears beside the
  // main transcript's calls.
  EXPECT_EQ(telemetry->tool_breakdown, Value({{"Write", 1}, {"Bash", 2}, {"Agent", 1}, {"Read", 1}}));
  EXPECT_EQ(telemetry->completeness, "complete");
  const std::string uploaded = core::dump_json(telemetry->to_dict());
  // Pieces of the recorded commands and paths, searched for in the whole serialized upload, so a
  // leak through any member would show.
  for (const char* secret : {"hello.txt", "no-such-dir", "cat ", "/tmp/", "tolvek-claude-run"}) {
    EXPECT_EQ(uploaded.find(secret), std::string::npos) << secret;
  }
}

// Claude Code closes the session with its own account ("cost-state"): main and sub-agent calls
// together. Counting each response once gives exactly that; summing rows gave more.
TEST_F(ClaudeRecordedSession, TotalsAgreeWithClaudeCodesOwnAccount) {
  Value own;
  for (const std::string& line :
       core::splitlines(testing::read_raw(recorded_project() / (std::string(kRecordedSession) + ".jsonl")))) {
    const Value row = core::parse_json(line);
    // The last such row wins, and only the first model listed is read, so the comparison holds for
    // a session run on a single model.
    if (row["type"] == "cost-state") own = row["modelUsage"].begin().value();
  }
  ASSERT_TRUE(own.is_object());
  const auto telemetry = claude_.get_telemetry_for_session(repo_.path(), std::string(kRecordedSession));
  ASSERT_TRUE(telemetry);
  // Claude Code's account does not separate the sub-agent, so both sides are added first: 36 + 27
  // = 63 uncached input tokens and 260 + 45 = 305 output tokens.
  const auto both = [&](const char* key) {
    return telemetry->tokens[key].get<std::int64_t>() + telemetry->subagent_tokens[key].get<std::int64_t>();
  };
  EXPECT_EQ(both("input_uncached"), own["inputTokens"]);
  EXPECT_EQ(both("output"), own["outputTokens"]);
  EXPECT_EQ(both("cache_read"), own["cacheReadInputTokens"]);
  EXPECT_EQ(both("cache_creation"), own["cacheCreationInputTokens"]);
}

TEST_F(ClaudeRecordedSession, DigestHasTraceWritesStepsAndTheLastContextWindow) {
  const auto digest = claude_.get_session_digest(repo_.path(), std::string(kRecordedSession));
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->session_id, kRecordedSession);
  // The window describes the last response and not the session: 4675 tokens, against 22226 input
  // tokens over all main calls.
  EXPECT_EQ(digest->context_window["used"], 5 + 120 + 4550);
  EXPECT_EQ(digest->context_window["window"], 1000000);
  EXPECT_EQ(digest->context_window["segments"].size(), 3u);
  EXPECT_EQ(digest->tokens["input_uncached"], 36);
  EXPECT_EQ(digest->first_stable_tokens, 4000);
  ASSERT_EQ(digest->written_files.size(), 1u);
  EXPECT_EQ(digest->written_files[0]["change"], "deleted");  // the recording's folder is gone
  std::vector<std::string> tools;
  for (const Value& row : digest->trace) tools.push_back(row["tool"]);
  EXPECT_EQ(tools.size(), 3u);
  EXPECT_TRUE(digest->steps.is_array());
  // The number of top-level keys is pinned, so adding a member to the digest's output means
  // changing this line as well.
  EXPECT_EQ(digest->to_dict().size(), 13u);
}

// The same files answer to an explicit id in the tests above. Without one, the folder recorded in
// the transcript decides, even though the project folder carries this repository's exact key.
TEST_F(ClaudeRecordedSession, WithoutAnIdTheRecordedFolderMustLieInTheRepository) {
  // The recording's working folder is not this repository: nothing is attributed.
  EXPECT_EQ(claude_.get_session_id(repo_.path()), std::nullopt);
}

}  // namespace
}  // namespace tolvek::agents
