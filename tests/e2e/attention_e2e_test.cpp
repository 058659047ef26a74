// `tolvek attention` run as the real binary: the Notification hook of Claude Code, explicit
// records and the listing.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.hpp"
#include "core/text.hpp"
#include "services/attention_log.hpp"
#include "support/test_support.hpp"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using core::Value;
using testing::GitRepo;
using testing::run_tolvek;
using testing::TempDir;
using testing::TempHome;

// What Claude Code writes to a Notification hook's standard input.
std::string notification(const std::string& message, const std::optional<Value>& session_id = Value("6f1d2c3b")) {
  Value payload = Value::object();
  // An omitted argument gives the default id, while std::nullopt leaves the key out of the payload
  // altogether. An empty string is a third case: the key is sent with "" as its value.
  if (session_id) payload["session_id"] = *session_id;
  payload["transcript_path"] = "/home/ana/.claude/projects/-work-app/6f1d2c3b.jsonl";
  payload["cwd"] = "/work/app";
  payload["hook_event_name"] = "Notification";
  payload["message"] = message;
  return payload.dump();
}

// Neither --text nor --kind is given here, so a run with just these arguments has to take both
// from the JSON on its standard input.
const std::vector<std::string> kHook = {"attention", "record", "--from-hook", "--agent", "claude-code"};

// Each test drives the binary as a separate process and then reads the log back in-process through
// services::attention_log, so what was stored is checked apart from what was printed. GoogleTest
// builds a new fixture object for each test, so records never carry over from one test to the
// next, but they do add up within one.
class AttentionE2E : public ::testing::Test {
 protected:
  // Puts extra behind the fixed hook arguments and feeds payload to standard input, at the
  // repository root unless cwd is given. The rows without a usable session id expect null, which
  // rests on the environment passed here offering none.
  testing::TolvekRun hook(const std::string& payload, std::vector<std::string> extra = {},
                          const std::optional<fs::path>& cwd = std::nullopt) const {
    std::vector<std::string> args = kHook;
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tolvek(args, cwd.value_or(repo_.path()), payload, testing::agent_free_env());
  }
  Value records() const { return services::attention_log::read(repo_.path()); }

  TempHome home_;
  GitRepo repo_;
};

TEST_F(AttentionE2E, NotificationHookRecordsSilently) {
  struct Case {
    std::string name;
    std::string payload;
    std::vector<std::string> extra;
    std::string kind;
    std::string text;
    // A Value and not a string, because "" and null are different results: an empty id is stored
    // as "", whereas a missing id or the number 7 is stored as null.
    Value session_id;
  };
  const std::vector<Case> cases = {
      {"permission",
       notification("Claude needs your permission to use Bash"),
       {},
       "permission",
       "Claude needs your permission to use Bash",
       "6f1d2c3b"},
      {"waiting for input",
       notification("Claude is waiting for your input"),
       {},
       "question",
       "Claude is waiting for your input",
       "6f1d2c3b"},
      {"--kind overrides, --text is ignored",
       notification("Claude needs your permission to use Write"),
       {"--kind", "review", "--text", "ignored"},
       "review",
       "Claude needs your permission to use Write",
       "6f1d2c3b"},
      {"empty session id is kept",
       notification("Allow this edit?", Value("")),
       {},
       "permission",
       "Allow this edit?",
       ""},
      {"no session id and no Claude session here",
       notification("Question?", std::nullopt),
       {},
       "question",
       "Question?",
       nullptr},
      {"a number as session id", notification("Question?", Value(7)), {}, "question", "Question?", nullptr},
  };
  // The log is not cleared between rows, so this runs on across them: after the third row there
  // must be exactly three records. A row that writes twice or not at all fails under its own name.
  std::size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = hook(c.payload, c.extra);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const Value all = records();
    // This must be an ASSERT, since back() below needs a list that is not empty. The macro
    // evaluates its arguments once, so count goes up by one per row.
    ASSERT_EQ(all.size(), ++count);
    // Refers into all, so that copy has to stay alive in a named variable until the row is done.
    const Value& record = all.back();
    EXPECT_EQ(record["kind"], c.kind);
    EXPECT_EQ(record["text"], c.text);
    EXPECT_EQ(record["agent"], "claude-code");
    EXPECT_EQ(record["session_id"], c.session_id);
  }
}

// The hook finds the repository from the file system: with no git to run, it still records.
TEST_F(AttentionE2E, HookRunsNoGit) {
  const TempDir empty_bin;
  auto env = testing::agent_free_env();
  // Replaces the whole search path with an empty folder, so looking up git by name finds nothing.
  env["PATH"] = empty_bin.path().string();
  // The run starts two levels below the root, while records() reads at the root. The record is
  // found only if the search climbed from src/deep to the folder that holds .git.
  fs::create_directories(repo_.path() / "src/deep");
  const auto run =
      run_tolvek(kHook, repo_.path() / "src/deep", notification("Claude needs your permission to use Bash"), env);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0]["kind"], "permission");
}

// With --from-hook in the arguments even a command-line mistake ends with exit code 0 and no
// output. All rows but the last run in the same repository, and the log has to be empty after each
// one.
TEST_F(AttentionE2E, HookWritesNothingAndSaysNothingWhenThereIsNoSignal) {
  const TempDir outside;
  fs::create_directories(outside.path() / "x");
  struct Case {
    std::string name;
    std::string payload;
    // Holds the full command line, because several rows change or cut the agent part, which hook()
    // would always put in front.
    std::vector<std::string> args;
    std::optional<fs::path> cwd;
  };
  const std::vector<Case> cases = {
      {"not JSON", "Claude needs your permission", kHook, std::nullopt},
      {"a JSON list", "[1, 2]", kHook, std::nullopt},
      {"empty input", "", kHook, std::nullopt},
      {"another event", R"({"hook_event_name":"Stop","message":"Claude needs your permission"})", kHook, std::nullopt},
      {"blank message", notification("   "), kHook, std::nullopt},
      {"message not text", R"({"hook_event_name":"Notification","message":5})", kHook, std::nullopt},
      {"unknown agent",
       notification("Allow?"),
       {"attention", "record", "--from-hook", "--agent", "nobody"},
       std::nullopt},
      {"no agent detected", notification("Allow?"), {"attention", "record", "--from-hook"}, std::nullopt},
      {"an unknown option", notification("Allow?"), {"attention", "record", "--from-hook", "--bogus"}, std::nullopt},
      {"a missing option value",
       notification("Allow?"),
       {"attention", "record", "--from-hook", "--agent"},
       std::nullopt},
      {"outside a repository", notification("Allow?"), kHook, outside.path() / "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_tolvek(c.args, c.cwd.value_or(repo_.path()), c.payload, testing::agent_free_env());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Checked inside the loop, so a row that does write is reported under its own name.
    EXPECT_EQ(records().size(), 0u);
  }
  // records() looks only into repo_, so a folder made around the last row's working directory has
  // to be looked for separately.
  EXPECT_FALSE(fs::exists(outside.path() / ".tolvek"));
}

// Puts two obstacles in turn where the state folder belongs, first a link to another folder and
// then a plain file. The hook stays silent with exit code 0 for both, and the closing run without
// the flag shows that the second one really is a failure.
TEST_F(AttentionE2E, HookNeverWritesOutOfTheWorkingTreeOrFailsOnAnUnwritableLog) {
  const TempDir elsewhere;
  fs::create_directories(repo_.path() / ".tolvek");
  // The log lies in .tolvek/state, so a write that followed this link would leave a file in
  // elsewhere, which the emptiness check would show.
  fs::create_directory_symlink(elsewhere.path(), repo_.path() / ".tolvek/state");
  auto run = hook(notification("Claude needs your permission to use Bash"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // Removes the link itself and not the folder it leads to, which frees the name for the plain
  // file.
  fs::remove(repo_.path() / ".tolvek/state");
  testing::write_raw(repo_.path() / ".tolvek/state", "a file where the folder belongs");
  run = hook(notification("Claude needs your permission to use Bash"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");

  // Without the hook flag the same failure is reported.
  run = run_tolvek({"attention", "record", "--text", "t"}, repo_.path(), std::nullopt, testing::agent_free_env());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("attention record failed: "), std::string::npos) << run.err;
}

TEST_F(AttentionE2E, ExplicitRecords) {
  const std::string long_text = std::string(499, 'a') + "\u00e9\u00e9";
  struct Case {
    std::vector<std::string> args;
    std::string kind;
    std::string text;
  };
  // An unknown kind such as "urgent" is stored as "question", the same as when no kind is given.
  // The long text has to stay the last row, as the checks after the loop look at the last record.
  const std::vector<Case> cases = {
      {{"--text", "Pick a library"}, "question", "Pick a library"},
      {{"--text", "Look at this", "--kind", "review"}, "review", "Look at this"},
      {{"--text", "Odd kind", "--kind", "urgent"}, "question", "Odd kind"},
      {{"--text", long_text}, "question", std::string(499, 'a') + "\u00e9"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"attention", "record", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = run_tolvek(args, repo_.path(), std::nullopt, testing::agent_free_env());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const Value stored = records().back();
    EXPECT_EQ(stored["kind"], c.kind);
    EXPECT_EQ(stored["text"], c.text);
    EXPECT_EQ(stored["agent"], nullptr);
    EXPECT_EQ(stored["session_id"], nullptr);
    // With --json the command prints the record as it was stored, as one line, so output and log
    // must agree in keys, order and spacing.
    EXPECT_EQ(run.out, core::dump_json(stored, core::JsonStyle::Default) + "\n");
  }
  EXPECT_NE(core::dump_json(records().back(), core::JsonStyle::Default).find("\", \"text\": \"aaa"), std::string::npos);
  EXPECT_NE(core::dump_json(records().back(), core::JsonStyle::Default).find("a\\u00e9\", \"created_at\": \""),
            std::string::npos);

  for (const std::vector<std::string>& args : {std::vector<std::string>{"attention", "record"},
                                               std::vector<std::string>{"attention", "record", "--text", ""}}) {
    const auto run = run_tolvek(args, repo_.path(), std::nullopt, testing::agent_free_env());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("--text is required (non-hook use)"), std::string::npos) << run.err;
  }
  // The two refused runs added nothing, so the count is still one record per row.
  EXPECT_EQ(records().size(), cases.size());
}

// An empty log gives a notice in the text listing but no output at all with --json, where each
// line is a record.
TEST_F(AttentionE2E, ShowListsTheLog) {
  auto show = run_tolvek({"attention", "show"}, repo_.path());
  EXPECT_EQ(show.out, "  (no attention records)\n");
  EXPECT_EQ(run_tolvek({"attention", "show", "--json"}, repo_.path()).out, "");

  testing::write_raw(
      repo_.path() / ".tolvek/state/attention.jsonl",
      R"({"id":"1","session_id":null,"agent":null,"kind":"task","text":"Ship [bold]it[/bold]","created_at":"2026-12-17T08:00:00Z"})"
      "\nnot json\n"
      R"({"id":"2","text":"caf\u00e9"})"
      "\n");
  show = run_tolvek({"attention", "show"}, repo_.path());
  EXPECT_EQ(show.exit_code, 0);
  // The broken line is skipped without failing the run. A question mark fills in for a missing
  // time or kind, and the square brackets in the text come out unchanged.
  EXPECT_EQ(show.out, "  \u00b7 2026-12-17T08:00:00Z  task  Ship [bold]it[/bold]\n  \u00b7 ?  ?  caf\u00e9\n");
  const auto json = run_tolvek({"attention", "show", "--json"}, repo_.path());
  // Nothing is filled in here: the second record keeps its two keys. The compact input comes back
  // with spaces after commas and colons.
  EXPECT_EQ(
      json.out,
      R"({"id": "1", "session_id": null, "agent": null, "kind": "task", "text": "Ship [bold]it[/bold]", "created_at": "2026-12-17T08:00:00Z"})"
      "\n"
      R"({"id": "2", "text": "caf\u00e9"})"
      "\n");
}

}  // namespace
}  // namespace tolvek
