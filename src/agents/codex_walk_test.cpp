/*
 * Checks the reader of Codex rollouts by writing JSONL files, walking them and comparing what the
 * walk collected. Most tests pass their lines to walk_lines, which writes a temporary file for
 * walk_both_ways; that walks the file plainly and again with lines classified ahead, and expects
 * equal summaries before the test looks at the plain walk. Two long tests call walk_session
 * themselves on files of 9 and 10 MiB. The last tests call the patch readers and the map of
 * pending calls directly, without a file. Many expected strings fix an order too, since a JSON
 * object here keeps its members in the order of insertion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "agents/codex_agent_internal.hpp"
#include "core/json.hpp"
#include "support/test_support.hpp"

namespace tolvek::agents::codex_agent {
namespace {

using core::Value;
using testing::TempDir;

// Gives the waiting ids in the order entries() holds them, oldest first, so a comparison notices
// another order or eviction as well as a missing id. What is stored under an id is left out.
template <typename T>
Value awaited(const PendingCalls<T>& calls) {
  // Starting from an array makes an empty map give [] and not null.
  Value ids = Value::array();
  for (const auto& entry : calls.entries()) ids.push_back(entry.first);
  return ids;
}

// All a walk found, for comparing two walks.
Value walk_summary(const CodexSessionWalk& walk) {
  // result() is a pair: the counts per tool first, then the usage of the tool's own commands and
  // server. Later tests read the halves as .first and .second.
  const auto [tools, usage] = walk.histogram.result();
  // An unset optional becomes null, so a walk that found no size differs from one that found a
  // size of 0. The waiting ids belong here because a call still waiting and a call already evicted
  // both leave a milestone's last_failed null, and the ids tell them apart.
  return Value{{"total", walk.last_total_token_usage},
               {"reports", walk.token_count_entries},
               {"turn", walk.last_turn_usage},
               {"window", walk.last_context_window},
               {"instructions", walk.context_instruction_tokens ? Value(*walk.context_instruction_tokens) : Value()},
               {"skills", walk.context_skill_tokens ? Value(*walk.context_skill_tokens) : Value()},
               {"tools", tools},
               {"usage", usage},
               {"trace", walk.trace_agg.finalize()},
               {"tool event", walk.saw_tool_event},
               {"written", walk.written},
               {"milestones", walk.milestone_summary},
               {"sequence", walk.milestone_sequence},
               {"cwd", walk.session_cwd},
               {"awaited", awaited(walk.pending_milestones)},
               {"awaited patches", awaited(walk.pending_patch_changes)}};
}

// Walks a rollout alone and with its lines classified on two helper threads in windows of a few lines
// (so that lines cross windows), and expects both walks to find the same.
CodexSessionWalk walk_both_ways(const fs::path& path) {
  // No file reaches the largest size_t, so this walk stays below the limit for classifying ahead
  // and serves as the yardstick.
  std::optional<CodexSessionWalk> walk = walk_session(path, {.least_size = std::size_t(-1)});
  if (!walk) throw std::runtime_error("walk gave nothing");
  // The limits of zero let even a file of one short line be classified ahead. With the default
  // size limit the small files of most tests would not exercise the helpers.
  const std::optional<CodexSessionWalk> sieved =
      walk_session(path, {.least_size = 0, .probe = 0, .least_lines = 0, .window = 97, .helpers = 2, .ahead = 3});
  // This function returns a value, so GoogleTest's ASSERT macros, which return without one, cannot
  // be used. The check for a result below keeps an empty optional from being dereferenced after
  // the failure is noted.
  EXPECT_TRUE(sieved);
  if (sieved) {
    EXPECT_EQ(walk_summary(*sieved), walk_summary(*walk)) << path;
  }
  // Returning *walk alone would copy the whole walk, because the optional is the local object and
  // not the walk in it.
  return std::move(*walk);
}

// Writes each string as one line and walks the file both ways. The strings go out as they are, so
// a test can pass broken JSON, control characters or bytes that are not UTF-8; binary mode keeps
// the platform from changing line ends.
CodexSessionWalk walk_lines(const std::vector<std::string>& lines) {
  TempDir dir;
  const fs::path path = dir.path() / "rollout-x.jsonl";
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) out << line << "\n";
  // The stream must be closed before the walk opens the file, or the last buffered lines could be
  // absent from it.
  out.close();
  return walk_both_ways(path);
}

// Wraps a payload as a response_item record. The payload is JSON text spliced in without escaping,
// so the caller keeps it valid or breaks it on purpose.
std::string item(const std::string& payload) {
  return R"({"timestamp":"t","type":"response_item","payload":)" + payload + "}";
}
// Does the same for an event_msg record, the kind that carries token reports, patch events and
// completed items.
std::string event(const std::string& payload) {
  return R"({"timestamp":"t","type":"event_msg","payload":)" + payload + "}";
}

// Joins the written files as "path:change " in the order the walk keeps them, each with a space
// after it. The expected strings therefore end with a space, and a walk that wrote nothing gives
// an empty string.
std::string written(const CodexSessionWalk& walk) {
  std::string out;
  for (const auto& [path, change] : walk.written.items()) out += path + ":" + change["change"].get<std::string>() + " ";
  return out;
}

const std::string kPatch =
    R"({"type":"custom_tool_call","name":"apply_patch","call_id":"p1","input":"*** Begin Patch\n*** Add File: a.txt\n+x\n*** Update File: b.txt\n*** Delete File: c.txt\n*** End Patch\n"})";

// Equal summaries would also come from two walks that found nothing, so the count of token reports
// must be above zero as well.
TEST(CodexWalk, RecordedRolloutsReadTheSameClassifiedAhead) {
  for (const char* name : {"session.jsonl", "session_mcp.jsonl"}) {
    const CodexSessionWalk walk = walk_both_ways(testing::source_dir() / "tests/fixtures/codex" / name);
    EXPECT_GT(walk.token_count_entries, 0) << name;
  }
}

// A rollout of many small records past the sieve's own size and probe, so that its windows, its
// start after the probe and a call whose output lies windows later are those of a real walk.
TEST(CodexWalk, ALongRolloutOfSmallRecordsReadsTheSameClassifiedAhead) {
  TempDir dir;
  const fs::path path = dir.path() / "rollout-x.jsonl";
  std::ofstream out(path, std::ios::binary);
  const std::string output(600, 'o');
  // The size written so far ends the loop, not a number of turns. tellp counts the bytes put into
  // the stream, and 10u << 20 is 10 MiB.
  for (int turn = 0; out.tellp() < std::streamoff(10u << 20); ++turn) {
    const std::string id = "c" + std::to_string(turn);
    // The turns rotate through a test run, a commit and a listing, so neighbouring calls differ in
    // kind. As 3 and 7 share no factor, the outputs held back below fall on all three kinds.
    const std::string command = turn % 3 == 0 ? "pytest -q" : turn % 3 == 1 ? "git commit -m x" : "ls src";
    out << item(R"({"type":"message","role":"user","content":[{"type":"input_text","text":"turn"}]})") << "\n"
        << item(R"({"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\")" + command +
                R"(\"}","call_id":")" + id + R"("})")
        << "\n";
    // Every seventh output comes much later, after its call's window has been walked.
    if (turn % 7 != 0) {
      // The "\\n" writes the two characters of a JSON escape; a real line break here would split
      // the record into two broken lines. The exit code alternates between 0 and 1 with the turn.
      out << item(R"({"type":"function_call_output","call_id":")" + id + R"(","output":"Process exited with code )" +
                  std::to_string(turn % 2) + "\\n" + output + R"("})")
          << "\n";
    }
    // 7000 is a multiple of 7, so the call named here is one whose own output was held back: turn
    // 7007 answers c7. About a thousand other calls have been left open between the two.
    if (turn % 7 == 0 && turn >= 7000) {
      out << item(R"({"type":"function_call_output","call_id":"c)" + std::to_string(turn - 7000) +
                  R"(","output":"Process exited with code 1"})")
          << "\n";
    }
    // The input count is the turn number, so the last total differs from the earlier ones and a
    // walk that ends on another report is noticed.
    out << event(R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":)" + std::to_string(turn) +
                 R"(},"last_token_usage":{"input_tokens":1},"model_context_window":100}})")
        << "\n";
  }
  out.close();
  const std::optional<CodexSessionWalk> alone = walk_session(path, {.least_size = std::size_t(-1)});
  // Only the number of helpers is given, so the default size, probe and window apply, unlike in
  // walk_both_ways.
  const std::optional<CodexSessionWalk> classified = walk_session(path, {.helpers = 2});
  // Stops the test here if either walk gave nothing, since both are dereferenced below.
  ASSERT_TRUE(alone && classified);
  EXPECT_EQ(walk_summary(*classified), walk_summary(*alone));
  // There is one report per turn, so more than 9000 reports also prove that the turns passed 7000
  // and that over 280 late outputs were written.
  EXPECT_GT(alone->token_count_entries, 9000);
}

// The two shapes that cost most per byte, at their real sizes: awaited test runs whose outputs are
// colourised logs of up to 400 KB (longer than the sieve classifies), and turns of 300 patch calls
// whose outputs mostly never arrive. Classified ahead (helpers forced, since long lines fail the
// probe), each reads as it does alone.
TEST(CodexWalk, HardShapesReadTheSameClassifiedAhead) {
  const std::string colour_line = R"( \u001b[32m✓\u001b[39m src/retry.test.ts \"ok\" — \u001b[2m12ms\u001b[22m\n)";
  const auto report = [](int n) {
    return event(R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":)" + std::to_string(n) +
                 R"(},"last_token_usage":{"input_tokens":1},"model_context_window":100}})");
  };
  // Each call updates a file named after its id, src/p7.py for p7, so the number of written files
  // tells how many calls were matched with an output.
  const auto patch = [](const std::string& id) {
    return item(R"({"type":"custom_tool_call","name":"apply_patch","call_id":")" + id +
                R"(","input":"*** Begin Patch\n*** Update File: src/)" + id + R"(.py\n@@\n-a\n+b\n*** End Patch\n"})");
  };
  const auto patch_output = [](const std::string& id) {
    return item(R"({"type":"custom_tool_call_output","call_id":")" + id + R"(","output":"Exit code: 0\n"})");
  };
  for (const bool colour : {true, false}) {
    TempDir dir;
    const fs::path path = dir.path() / "rollout-x.jsonl";
    std::ofstream out(path, std::ios::binary);
    int call = 0;
    int turns = 0;
    // The step copies the counter into turns, which outlives the loop. After the last pass turns
    // holds the number of turns written.
    for (int turn = 0; out.tellp() < std::streamoff(9u << 20); turns = ++turn) {
      if (colour) {
        const std::string id = "c" + std::to_string(turn);
        std::string log = "Process exited with code " + std::to_string(turn % 2) + "\\n";
        // Multiplication and remainder go from left to right, so the log has 300 to 5299 lines:
        // 300 in turn 0, 1297 in turn 1 and 1282 in turn 6. Lengths thus jump up and down from
        // turn to turn.
        for (int n = 0; n < 300 + turn * 997 % 5000; ++n) log += colour_line;
        out << item(
                   R"({"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"npm test\"}","call_id":")" +
                   id + R"("})")
            << "\n"
            << item(R"({"type":"function_call_output","call_id":")" + id + R"(","output":")" + log + R"("})") << "\n";
      } else {
        // The counter runs on across turns, so ids do not repeat. After the first turn it stands
        // at 300 and p100 to p299 are waiting, which means the outputs below name p150, still
        // held, and p50, already evicted.
        for (int i = 0; i < 300; ++i) out << patch("p" + std::to_string(call++)) << "\n";
        // Outputs of calls 150 and 250 back: the first still awaited, the second long evicted.
        out << patch_output("p" + std::to_string(call - 150)) << "\n"
            << patch_output("p" + std::to_string(call - 250)) << "\n";
      }
      out << report(turn) << "\n";
    }
    out.close();
    const std::optional<CodexSessionWalk> alone = walk_session(path, {.least_size = std::size_t(-1)});
    // The size limit keeps its default here, which is why the file is 9 MiB long. Only the probe
    // and the least number of lines are set aside.
    const std::optional<CodexSessionWalk> classified = walk_session(path, {.probe = 0, .least_lines = 0, .helpers = 2});
    ASSERT_TRUE(alone && classified);
    EXPECT_EQ(walk_summary(*classified), walk_summary(*alone)) << colour;
    if (colour) {
      // Whether the last run failed depends on whether the last turn was odd, and so on the file's
      // size. What matters is that the outcome is not null, which shows that a code was read from
      // a very long output.
      EXPECT_EQ(alone->milestone_summary["test"]["last_failed"].is_boolean(), true);
    } else {
      // Each turn's awaited output writes its file; the last turn's took its call from the 200.
      EXPECT_EQ(alone->written.size(), static_cast<std::size_t>(std::min(turns, 200)));
      // Each turn brings 300 new calls, enough to push out those of the turn before and fill the
      // 200 places. One matching output then takes one call, and the output of an evicted call
      // takes none.
      EXPECT_EQ(alone->pending_patch_changes.entries().size(), 199u);
    }
  }
}

// Covers blank lines, broken JSON, JSON that is not an object and a record of unknown type. All
// are passed over, and the walk still gives a result with its members as they began.
TEST(CodexWalk, EmptyOrBrokenFileGivesTheStartValues) {
  const CodexSessionWalk walk =
      walk_lines({"", "   ", "{not json", "[1,2]", "\"text\"", R"({"type":"mystery","payload":{}})"});
  EXPECT_TRUE(walk.last_total_token_usage.is_null());
  EXPECT_EQ(walk.token_count_entries, 0);
  EXPECT_FALSE(walk.saw_tool_event);
  EXPECT_EQ(walk.trace_agg.finalize(), Value::array());
  // A file that cannot be opened gives no walk at all, unlike a file without a usable line.
  EXPECT_EQ(walk_session("/nonexistent/rollout.jsonl").has_value(), false);
}

// A line counts as the JSON parser reads it: the last member of a name wins, escaped names are
// names, and a line that does not parse is skipped however plain its members look.
TEST(CodexWalk, LinesAreReadAsTheParserReadsThem) {
  const std::string usage = R"({"total_token_usage":{"input_tokens":1}})";
  // The number of reports expected from a file holding just this line: 1 if the line is a token
  // report after parsing, otherwise 0.
  struct Case {
    std::string line;
    std::int64_t counted;
  };
  // Where a name is repeated, the last one decides: a closing "type":"other" or "info":null undoes
  // the report, and a second payload can make one. The number 01 and the escape \q are not JSON. A
  // number of 401 sevens is past the range of a double, as 1e400 is, while 1e-400 merely
  // underflows and is accepted.
  for (
      const Case& c : std::vector<Case>{
          {R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + "}}", 1},
          {R"({"timestamp":"{t}","type":"event_msg","payload":{"type":"token_count","info":)" + usage + "}}", 1},
          {R"({"type":"event_msg","payload" : {"type":"token_count","info":)" + usage + "}}", 1},
          {R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + R"(},"type":"other"})", 0},
          {R"({"type":"other","payload":{},"type":"event_msg","payload":{"type":"token_count","info":)" + usage + "}}",
           1},
          {R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + R"(,"info":null}})", 0},
          {R"({"t\u0079pe":"event_msg","payload":{"type":"token_\u0063ount","info":)" + usage + "}}", 1},
          {R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + "}} x", 0},
          {R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":01}}}})",
           0},
          {R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + R"(,"note":"a\qb"}})", 0},
          // Numbers no double holds are refused as the parser refuses them, in the members read or not.
          {R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1e400}}}})",
           0},
          {R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + R"(,"rate":-1e400}})", 0},
          {R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + R"(},"n":)" +
               std::string(401, '7') + "}",
           0},
          {R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + R"(},"n":1e-400})", 1},
          // A byte-order mark leads a line as it may lead a text the parser reads; text after a NUL
          // byte is refused.
          {"\xEF\xBB\xBF"
           R"({"type":"event_msg","payload":{"type":"token_count","info":)" +
               usage + "}}",
           1},
          {R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + "}}" + std::string(1, '\0') + "x",
           0},
      }) {
    EXPECT_EQ(walk_lines({c.line}).token_count_entries, c.counted) << c.line;
    // A line the walk counts is one the parser reads.
    if (c.counted != 0) {
      // The reverse is not checked, because a line can be valid JSON and still hold no report,
      // such as the one whose last type is "other".
      EXPECT_TRUE(core::try_parse_json(c.line)) << c.line;
    }
  }
  // A broken line is skipped whatever its members spell, and the lines after it still count.
  const std::string report = R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + "}}";
  // The first string has an unknown escape, the second a lone surrogate and the third a real tab
  // inside a string, as its literal is not raw. Each otherwise looks like a record the walk would
  // read.
  for (const std::string broken : {
           R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"a\q","output":"x"}})",
           R"({"type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"\ud800","output":"x"}})",
           "{\"type\":\"response_item\",\"payload\":{\"type\":\"function_call\",\"call_id\":\"c\tx\"}}",
       }) {
    // The one report comes from the second line, so the broken line neither counts nor stops the
    // walk.
    EXPECT_EQ(walk_lines({broken, report}).token_count_entries, 1) << broken;
  }
}

// The parts of a report are judged separately. The third has an array as its total and is not
// counted, yet its last usage is taken; the last two have an info that is not an object and change
// nothing.
TEST(CodexWalk, TokenReports) {
  const CodexSessionWalk walk = walk_lines({
      event(
          R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":1},"last_token_usage":{"input_tokens":10},"model_context_window":100}})"),
      event(
          R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":2},"last_token_usage":{"input_tokens":"20"},"model_context_window":200}})"),
      event(
          R"({"type":"token_count","info":{"total_token_usage":[1],"last_token_usage":{"input_tokens":30.0},"model_context_window":"300"}})"),
      event(R"({"type":"token_count","info":"nothing"})"),
      event(R"({"type":"token_count","info":null})"),
  });
  // Only the first two reports have an object as total_token_usage.
  EXPECT_EQ(walk.token_count_entries, 2);
  EXPECT_EQ(walk.last_total_token_usage, Value::parse(R"({"input_tokens":2})"));
  // The usage comes from the third report, although that report did not raise the count above.
  EXPECT_EQ(walk.last_turn_usage, Value::parse(R"({"input_tokens":30.0})"));
  // The third report gives its window as text, "300". The result is null and not the 100 or 200 of
  // the reports before it.
  EXPECT_TRUE(walk.last_context_window.is_null());
}

// Sizes are estimated at four characters a token: the instruction text of 8 gives 2 and the skill
// body of 4000 gives 1000.
TEST(CodexWalk, WorldStateSizes) {
  const std::string body(4000, 'b');
  // Both arguments are spliced in as JSON text, so "true" becomes a boolean and "\"true\"" a
  // string. The walk treats the two differently.
  const auto state = [](const std::string& full, const std::string& inner) {
    return R"({"type":"world_state","payload":{"full":)" + full + R"(,"state":)" + inner + "}}";
  };
  const std::string both =
      R"({"agents_md":{"text":"12345678"},"host_skills":{"includeInstructions":true,"body":")" + body + R"("}})";
  CodexSessionWalk walk = walk_lines({state("true", both)});
  EXPECT_EQ(walk.context_instruction_tokens, 2);
  EXPECT_EQ(walk.context_skill_tokens, 1000);
  // A state that is not full leaves the sizes found before, even if it is empty. The text "true"
  // does not count as full.
  walk = walk_lines({state("true", both), state("false", "{}"), state("\"true\"", "{}")});
  EXPECT_EQ(walk.context_skill_tokens, 1000);
  // A full state replaces the one before it, so an empty one clears both sizes instead of keeping
  // the old numbers.
  walk = walk_lines({state("true", both), state("true", "{}")});
  EXPECT_EQ(walk.context_instruction_tokens, std::nullopt);
  EXPECT_EQ(walk.context_skill_tokens, std::nullopt);
  // Without includeInstructions the skill body is not counted, though its four characters would
  // make one token.
  walk = walk_lines({state("true", R"({"host_skills":{"body":"xxxx"}})")});
  EXPECT_EQ(walk.context_skill_tokens, std::nullopt);
}

// The output must be a string that starts with exactly "Exit code: 0", in that case and without a
// space before it. The code must end there too: 01 is refused, while a line break or the end of
// the text is accepted.
TEST(CodexWalk, PatchConfirmedByItsOutput) {
  struct Case {
    std::string output;
    std::string written;
  };
  for (const Case& c : std::vector<Case>{
           {R"("Exit code: 0\nWall time: 0 seconds\nOutput:\nSuccess.")", "a.txt:added b.txt:modified c.txt:deleted "},
           {R"("Exit code: 0")", "a.txt:added b.txt:modified c.txt:deleted "},
           {R"("Exit code: 1\nOutput:\nfailed")", ""},
           {R"("exit code: 0\n")", ""},
           {R"(" Exit code: 0\n")", ""},
           {R"("Exit code: 01\n")", ""},
           {R"({"text":"Exit code: 0"})", ""},
       }) {
    const std::string output = item(R"({"type":"custom_tool_call_output","call_id":"p1","output":)" + c.output + "}");
    // The second output reports success in every case, yet adds nothing after a failure. The first
    // output has already taken the waiting call, whatever its outcome, so the id matches no more.
    const CodexSessionWalk walk = walk_lines(
        {item(kPatch), output, item(R"({"type":"custom_tool_call_output","call_id":"p1","output":"Exit code: 0"})")});
    EXPECT_EQ(written(walk), c.written) << c.output;
    EXPECT_TRUE(walk.saw_tool_event);
    // Patch calls count as tool events but add no entry to the trace.
    EXPECT_EQ(walk.trace_agg.finalize(), Value::array());
  }
}

// A patch call's name, id and paths count as they decode, and a later call of the same id replaces
// what the first proposed.
TEST(CodexWalk, PatchCallsReadAsTheirMembersDecode) {
  const auto call = [](const std::string& members) { return item(R"({"type":"custom_tool_call",)" + members + "}"); };
  const std::string done = item(R"({"type":"custom_tool_call_output","call_id":"p1","output":"Exit code: 0"})");
  struct Case {
    std::vector<std::string> calls;
    std::string written;
  };
  // In the first case the name and the id decode to apply_patch and p1, the carriage return is cut
  // from the path, b\\c becomes b\c, and the header followed only by a tab names no file. The
  // later cases give input that is not text, an empty id and a name in another case; they write
  // nothing.
  for (const Case& c : std::vector<Case>{
           {{call(R"("name":"apply\u005fpatch","call_id":"p\u0031","input":"*** Add File: \u00e9 \"q\".txt\r\n)"
                  R"(*** Delete File: b\\c\n*** Update File: \t\n")")},
            "é \"q\".txt:added b\\c:deleted "},
           {{call(R"("name":"apply_patch","call_id":"p1","input":"*** Add File: a\n*** Add File: b\n")"),
             call(R"("name":"apply_patch","call_id":"p1","input":"*** Delete File: c\n")")},
            "c:deleted "},
           {{call(R"("name":"apply_patch","call_id":"p1","input":{"patch":"*** Add File: a\n"})")}, ""},
           {{call(R"("name":"apply_patch","call_id":"","input":"*** Add File: a\n")")}, ""},
           {{call(R"("name":"Apply_patch","call_id":"p1","input":"*** Add File: a\n")")}, ""},
       }) {
    std::vector<std::string> lines = c.calls;
    lines.push_back(done);
    const CodexSessionWalk walk = walk_lines(lines);
    EXPECT_EQ(written(walk), c.written) << c.calls.front();
    // A call that proposes no file is still a tool event.
    EXPECT_TRUE(walk.saw_tool_event);
  }
}

// Shows what happens when a patch event and the call's output both arrive. The event carries the
// actual changes and overrides what the patch text proposed for the same call.
TEST(CodexWalk, PatchEventAndOutputInEitherOrder) {
  const std::string done = item(R"({"type":"custom_tool_call_output","call_id":"p1","output":"Exit code: 0\n"})");
  const std::string moved = event(
      R"({"type":"patch_apply_end","call_id":"p1","success":true,"changes":{"b.txt":{"type":"update","move_path":"d.txt"},"e.txt":{"type":"add"}}})");
  // The output first writes a.txt, b.txt and c.txt. The event then turns b.txt into a deletion at
  // its old place and appends d.txt and e.txt.
  EXPECT_EQ(written(walk_lines({item(kPatch), done, moved})),
            "a.txt:added b.txt:deleted c.txt:deleted d.txt:added e.txt:added ");
  // Here the event settles the call, so the later output finds nothing waiting and a.txt and c.txt
  // from the patch text are not written.
  EXPECT_EQ(written(walk_lines({item(kPatch), moved, done})), "b.txt:deleted d.txt:added e.txt:added ");
  const std::string failed =
      event(R"({"type":"patch_apply_end","call_id":"p1","success":false,"changes":{"x":{"type":"add"}}})");
  // A failed event also removes the waiting call; an exit code of 0 after it writes nothing.
  EXPECT_EQ(written(walk_lines({item(kPatch), failed, done})), "");
  const CodexSessionWalk no_id =
      walk_lines({event(R"({"type":"patch_apply_end","call_id":"","success":true,"changes":{"x":{"type":"add"}}})")});
  EXPECT_EQ(written(no_id), "");
  // An event with an empty call id is ignored completely and does not even count as a tool event.
  EXPECT_FALSE(no_id.saw_tool_event);
}

TEST(CodexWalk, WrittenFilesKeepTheirPlaceAndStopAt200) {
  std::vector<std::string> lines;
  // Appends one successful event that changes a single file. The path and type go into the JSON
  // unescaped, so they must hold no quotes or backslashes.
  const auto add = [&](const std::string& path, const std::string& type) {
    lines.push_back(event(R"({"type":"patch_apply_end","call_id":"c","success":true,"changes":{")" + path +
                          R"(":{"type":")" + type + R"("}}})"));
  };
  add("first", "add");
  for (int i = 0; i < 210; ++i) add("f" + std::to_string(i), "add");
  add("first", "update");
  const CodexSessionWalk walk = walk_lines(lines);
  // "first" and f0 to f198 fill the 200 places, so f199 is the first path turned away.
  EXPECT_EQ(walk.written.size(), 200u);
  EXPECT_EQ(walk.written.begin().key(), "first");
  // The last event arrives when the list is full, but its path is already held. It is overwritten
  // in place, which is why "first" is both modified and still at the front.
  EXPECT_EQ(walk.written["first"]["change"], "modified");
  EXPECT_FALSE(walk.written.contains("f199"));
}

TEST(CodexWalk, The201stPendingPatchEvictsTheFirst) {
  std::vector<std::string> lines;
  // The bound is inclusive and gives 201 calls, c0 to c200, each adding a file of its own.
  for (int i = 0; i <= 200; ++i) {
    lines.push_back(item(R"({"type":"custom_tool_call","name":"apply_patch","call_id":"c)" + std::to_string(i) +
                         R"(","input":"*** Add File: f)" + std::to_string(i) + R"(\n"})"));
  }
  lines.push_back(item(R"({"type":"custom_tool_call_output","call_id":"c0","output":"Exit code: 0"})"));
  lines.push_back(item(R"({"type":"custom_tool_call_output","call_id":"c1","output":"Exit code: 0"})"));
  // The output for c0 finds no call, as c200 pushed it out, while c1 is still waiting and writes
  // f1.
  EXPECT_EQ(written(walk_lines(lines)), "f1:added ");
}

// Codex writes a record's payload type first; a line is read for what its members hold, not for
// what its first members suggest: a later repetition, another order, escapes and trailing text.
TEST(CodexWalk, RecordsCountByTheWholeLine) {
  const std::string call = R"({"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"ls\"}"})";
  const std::string usage = R"({"total_token_usage":{"input_tokens":1}})";
  // The histogram is compared as dumped JSON, where "null" means that no tool was counted.
  struct Case {
    std::string line;
    std::string histogram;
    std::int64_t reports;
  };
  // Most lines begin like a tool call or a token report and are then undone by a repeated payload
  // or type, trailing text, the number 01 or the escape \x. Others hold the type behind the name
  // or spell it with an escape, and they still count. exec_command is counted as Bash.
  for (const Case& c : std::vector<Case>{
           {item(call), R"({"Bash":1})", 0},
           {R"({"type":"response_item","payload":)" + call + R"(,"payload":{"type":"message"}})", "null", 0},
           {R"({"type":"response_item","payload":)" + call + R"(,"type":"event_msg"})", "null", 0},
           {R"({"type":"response_item","payload":{"name":"exec_command","type":"function_call"}})", R"({"Bash":1})", 0},
           {R"({"type":"response_item","payload":{"type":"function_c\u0061ll","name":"exec_command"}})",
            R"({"Bash":1})", 0},
           {R"({"type":"response_item","payload":{"type":"function_call","name":"exec_command","type":"message"}})",
            "null", 0},
           {R"({"type":"response_item","payload":)" + call + "} x", "null", 0},
           {R"({"type":"response_item","payload":{"type":"function_call","name":"exec_command","x":01}})", "null", 0},
           {R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + R"(,"type":"other"}})", "null",
            0},
           {R"({"type":"event_msg","payload":{"info":)" + usage + R"(,"type":"token_count"}})", "null", 1},
           {R"({"type":"event_msg","payload":{"type":"token_count","info":)" + usage + R"(,"n":"\x"}})", "null", 0},
       }) {
    const CodexSessionWalk walk = walk_lines({c.line});
    EXPECT_EQ(core::dump_json(walk.histogram.result().first), c.histogram) << c.line;
    EXPECT_EQ(walk.token_count_entries, c.reports) << c.line;
  }
}

// A custom call without a name is listed as custom_tool under Other. A call of "exec" has a group
// and label of its own in the trace, while the histogram keeps the plain name.
TEST(CodexWalk, CustomToolCallsInTheTrace) {
  const CodexSessionWalk walk = walk_lines({
      item(R"({"type":"custom_tool_call","call_id":"x"})"),
      item(R"({"type":"custom_tool_call","name":"exec","call_id":"y"})"),
  });
  EXPECT_EQ(core::dump_json(walk.trace_agg.finalize()),
            R"([{"tool":"Other","count":1,"children":[{"label":"custom_tool","count":1}]},)"
            R"({"tool":"Exec","count":1,"children":[{"label":"code-mode cell","count":1}]}])");
  EXPECT_EQ(core::dump_json(walk.histogram.result().first), R"({"custom_tool":1,"exec":1})");
}

TEST(CodexWalk, ShellMilestonesAndTheirOutcome) {
  // The command sits in a JSON text inside a JSON string, hence the doubled escaping around it. It
  // is spliced in as given and must hold no quotes or backslashes.
  const auto call = [](const std::string& id, const std::string& cmd) {
    return item(R"({"type":"function_call","name":"exec_command","call_id":")" + id + R"(","arguments":"{\"cmd\":\")" +
                cmd + R"(\"}"})");
  };
  // The text is the inside of a JSON string, so callers write "\\n" for a line break and can add
  // invalid escapes or raw control characters.
  const auto output = [](const std::string& id, const std::string& text) {
    return item(R"({"type":"function_call_output","call_id":")" + id + R"(","output":")" + text + R"("})");
  };
  // A colourised test log as Codex writes it: a colour escape and raw non-ASCII marks in every line,
  // of lengths that put escapes across every boundary of the reader's blocks, ending with `tail`.
  // 600 KiB reach past the line reader's chunk and the sieve's longest line; 100 KiB are classified
  // ahead.
  const auto colour_log = [](const std::string& tail, std::size_t size = 600u << 10) {
    std::string log = "Process exited with code 1\\nOutput:\\n";
    // The size is a lower bound: whole lines are added until it is reached, so the log ends a
    // little past it.
    for (int n = 0; log.size() < size; ++n) {
      log += R"( \u001b[32m✓\u001b[39m src/retry_)" + std::to_string(n) + ".test.ts " + std::string(n % 67, '.') +
             R"( \"ok\" — \ud83d\ude00 \u001b[2m)" + std::to_string(n % 900) + R"(ms\u001b[22m\n)";
    }
    // With the tail at the very end, a fault in it is found only by a reader that checks the whole
    // string, long after the exit code has gone by.
    return log + tail;
  };
  // Many calls whose outputs never arrive (Codex parks hundreds a turn): an awaited call stays
  // awaited behind 199 later ones and is dropped behind 200.
  const auto unanswered = [&](int later) {
    std::vector<std::string> lines{call("a", "npm test")};
    // Each commit is a milestone that waits for its own output and so takes one of the 200 places.
    // With 199 of them the test run still fits; one more pushes it out before its output arrives.
    for (int i = 0; i < later; ++i) lines.push_back(call("u" + std::to_string(i), "git commit -m x"));
    lines.push_back(output("a", "Process exited with code 1"));
    return lines;
  };
  // Builds the end of the expected summary, including the brace that closes the whole object. The
  // test run has sequence 1, so the commits start at 2, and 199 of them end at 200.
  const auto commits = [](int count) {
    return R"(,"commit":{"count":)" + std::to_string(count) +
           R"(,"last_failed":null,"first_sequence":2,"last_sequence":)" + std::to_string(count + 1) + "}}";
  };
  // In the summary last_failed is null until an output with a code is matched, then true for a
  // code other than 0 and false for 0. The sequences number the milestones in the order of their
  // calls.
  struct Case {
    std::vector<std::string> lines;
    std::string summary;
  };
  // Where a broken output is followed by a valid one with code 0, the expected false shows two
  // things: the broken line's code was not used, and the call was still waiting afterwards. With
  // two valid outputs the first one decides. A code without digits, "?", is skipped in favour of
  // the next report, whose 00 counts as success.
  for (const Case& c : std::vector<Case>{
           {{call("a", "npm test")}, R"({"test":{"count":1,"last_failed":null,"first_sequence":1,"last_sequence":1}})"},
           {{call("a", "npm test"), output("a", colour_log(""))},
            R"({"test":{"count":1,"last_failed":true,"first_sequence":1,"last_sequence":1}})"},
           {{call("a", "npm test"), output("a", colour_log("", 100u << 10))},
            R"({"test":{"count":1,"last_failed":true,"first_sequence":1,"last_sequence":1}})"},
           {{call("a", "npm test"), output("a", colour_log(R"(\u001g)", 100u << 10)),
             output("a", "Process exited with code 0")},
            R"({"test":{"count":1,"last_failed":false,"first_sequence":1,"last_sequence":1}})"},
           // The same log is not a string a parser reads with an escape it lacks, a lone surrogate or
           // a raw control character at its end: the output does not count.
           {{call("a", "npm test"), output("a", colour_log(R"(\u001g)")), output("a", "Process exited with code 0")},
            R"({"test":{"count":1,"last_failed":false,"first_sequence":1,"last_sequence":1}})"},
           {{call("a", "npm test"), output("a", colour_log(R"(\udc00)")), output("a", "Process exited with code 0")},
            R"({"test":{"count":1,"last_failed":false,"first_sequence":1,"last_sequence":1}})"},
           {{call("a", "npm test"), output("a", colour_log("\x1b[0m")), output("a", "Process exited with code 0")},
            R"({"test":{"count":1,"last_failed":false,"first_sequence":1,"last_sequence":1}})"},
           {unanswered(199),
            R"({"test":{"count":1,"last_failed":true,"first_sequence":1,"last_sequence":1})" + commits(199)},
           {unanswered(200),
            R"({"test":{"count":1,"last_failed":null,"first_sequence":1,"last_sequence":1})" + commits(200)},
           {{call("a", "npm test"), output("a", "Process exited with code 2\\n")},
            R"({"test":{"count":1,"last_failed":true,"first_sequence":1,"last_sequence":1}})"},
           {{call("a", "npm test"), output("a", "Process exited with code 0\\n"),
             output("a", "Process exited with code 1")},
            R"({"test":{"count":1,"last_failed":false,"first_sequence":1,"last_sequence":1}})"},
           {{call("a", "npm test"), output("a", "no code here")},
            R"({"test":{"count":1,"last_failed":null,"first_sequence":1,"last_sequence":1}})"},
           // B's outcome arrives first; A's later one changes nothing.
           {{call("a", "npm test"), call("b", "npm test"), output("b", "Process exited with code 0"),
             output("a", "Process exited with code 1")},
            R"({"test":{"count":2,"last_failed":false,"first_sequence":1,"last_sequence":2}})"},
           {{call("a", "tolvek rules check --staged"), call("b", "tolvek"), call("c", "tolvekx run")}, "{}"},
           // The code is read where it lies, however the output spells it: the first report with
           // digits counts, a line that does not parse is not the output.
           {{call("a", "npm test"), output("a", R"(\u0050rocess exited with code\u00201\n)")},
            R"({"test":{"count":1,"last_failed":true,"first_sequence":1,"last_sequence":1}})"},
           {{call("a", "npm test"), output("a", R"(Process exited with code ?\nProcess exited with code 00\t)")},
            R"({"test":{"count":1,"last_failed":false,"first_sequence":1,"last_sequence":1}})"},
           {{call("a", "npm test"), output("a", std::string(300000, 'x') + R"(\\Process exited with code 7)")},
            R"({"test":{"count":1,"last_failed":true,"first_sequence":1,"last_sequence":1}})"},
           {{call("a", "npm test"), output("a", "Process exited with code 3\tbroken"),
             output("a", "Process exited with code 0")},
            R"({"test":{"count":1,"last_failed":false,"first_sequence":1,"last_sequence":1}})"},
       }) {
    const CodexSessionWalk walk = walk_lines(c.lines);
    // A failure prints only the number of lines, because some of them are hundreds of KiB long.
    EXPECT_EQ(core::dump_json(walk.milestone_summary), c.summary) << c.lines.size();
  }
  // A command of the tool itself with a subcommand gets a group of its own, labelled "rules" here.
  // The bare name stays under Bash like another program, and the histogram below counts all three
  // calls as Bash.
  const CodexSessionWalk walk =
      walk_lines({call("a", "npm test"), call("b", "tolvek rules check --staged"), call("c", "tolvek")});
  EXPECT_EQ(core::dump_json(walk.trace_agg.finalize()),
            R"([{"tool":"Bash","count":2,"children":[{"label":"npm","count":1},{"label":"tolvek","count":1}]},)"
            R"({"tool":"tolvek","count":1,"children":[{"label":"rules","count":1}]}])");
  EXPECT_EQ(core::dump_json(walk.histogram.result().first), R"({"Bash":3})");
}

TEST(CodexWalk, CommandTextOfTheCallShapes) {
  // The trace groups a call by the command it ran, while the histogram counts it by tool name, so
  // the same call can look different in the two.
  struct Case {
    std::string payload;
    std::string trace;
    std::string histogram;
  };
  // Arguments that are not an object, such as broken text or a list, give no command, and the call
  // falls under Other with its tool name. From a command list the first word is the label. An
  // absent name is counted as "tool", an empty one is not counted. A namespace is joined to the
  // name with two underscores in the histogram.
  for (
      const Case& c : std::vector<Case>{
          {R"({"type":"local_shell_call","call_id":"l","command":["git","commit","-m","x"]})",
           R"([{"tool":"Bash","count":1,"children":[{"label":"git","count":1}]}])", "null"},
          {R"({"type":"function_call","call_id":"f"})",
           R"([{"tool":"Other","count":1,"children":[{"label":"tool","count":1}]}])", R"({"tool":1})"},
          {R"({"type":"function_call","name":"","call_id":"f"})",
           R"([{"tool":"Other","count":1,"children":[{"label":"","count":1}]}])", "null"},
          {R"({"type":"function_call","name":"shell_command","arguments":"not json","command":"ls"})",
           R"([{"tool":"Other","count":1,"children":[{"label":"shell_command","count":1}]}])", R"({"Bash":1})"},
          {R"({"type":"function_call","name":"shell","arguments":"[\"ls\"]"})",
           R"([{"tool":"Other","count":1,"children":[{"label":"shell","count":1}]}])", R"({"shell":1})"},
          {R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\",\"-la\"]}"})",
           R"([{"tool":"Bash","count":1,"children":[{"label":"ls","count":1}]}])", R"({"shell":1})"},
          {R"({"type":"function_call","name":"tolvek__get_rules","arguments":"{}"})",
           R"([{"tool":"tolvek","count":1,"children":[{"label":"get_rules","count":1}]}])",
           R"({"tolvek__get_rules":1})"},
          // Current Codex names an MCP tool alone, with its server beside it.
          {R"({"type":"function_call","name":"get_rules","namespace":"mcp__tolvek","arguments":"{}"})",
           R"([{"tool":"tolvek","count":1,"children":[{"label":"get_rules","count":1}]}])",
           R"({"mcp__tolvek__get_rules":1})"},
          {R"({"type":"function_call","name":"create_issue","namespace":"mcp__github","arguments":"{\"title\":\"x\"}"})",
           R"([{"tool":"mcp__github","count":1,"children":[{"label":"create_issue","count":1}]}])",
           R"({"mcp__github__create_issue":1})"},
      }) {
    const CodexSessionWalk walk = walk_lines({item(c.payload)});
    EXPECT_EQ(core::dump_json(walk.trace_agg.finalize()), c.trace) << c.payload;
    EXPECT_EQ(core::dump_json(walk.histogram.result().first), c.histogram) << c.payload;
    EXPECT_TRUE(walk.saw_tool_event);
  }
}

// A call's arguments are a JSON text of their own, read as the parser reads it: the shell
// command is "cmd" for the trace and "command" (when truthy) for the usage counts.
TEST(CodexWalk, CallArgumentsAreReadAsTheParserReadsThem) {
  // Trace and usage are checked side by side because they choose differently between "cmd" and
  // "command".
  struct Case {
    std::string arguments;  // the payload's "arguments" member as written in the line
    std::string trace;
    std::string cli_commands;
  };
  const std::string sync = R"([{"tool":"tolvek","count":1,"children":[{"label":"sync","count":1}]}])";
  // The trace to expect when the arguments cannot be read as an object: the call is then known
  // only by its tool name.
  const std::string other = R"([{"tool":"Other","count":1,"children":[{"label":"exec_command","count":1}]}])";
  for (const Case& c : std::vector<Case>{
           {R"("{\"cmd\":\"tolvek sync\"}")", sync, R"({"sync":1})"},
           {R"("{\"cmd\":\"tolvek sync\",\"command\":\"\"}")", sync, R"({"sync":1})"},
           {R"("{\"cmd\":\"tolvek sync\",\"command\":0}")", sync, R"({"sync":1})"},
           {R"("{\"cmd\":\"tolvek sync\",\"command\":[\"ls\"]}")", sync, "{}"},
           {R"("{\"command\":\"tolvek rules check\",\"cmd\":\"tolvek sync\"}")", sync, R"({"rules check":1})"},
           {R"("{\"cmd\":\"ls\",\"cmd\":\"tolvek sync\"}")", sync, R"({"sync":1})"},
           {R"("{\"c\\u006dd\":\"tolvek \\u0073ync\"}")", sync, R"({"sync":1})"},
           {R"("\ufeff {\"cmd\":\" tolvek sync\"}\n")", sync, R"({"sync":1})"},
           {R"("{\"cmd\":\"\\ttolvek sync\\u00a0\"}")", sync, R"({"sync":1})"},
           {R"("{\"cmd\":\"\\u2003tolvek sync\\n\"}")", sync, R"({"sync":1})"},
           {R"("{\"command\":\"tolvek sync \"}")", sync, R"({"sync":1})"},
           {R"("{\"cmd\":\"tolvek sync\",\"command\":\"ls\"}")", sync, "{}"},
           {R"("{\"command\":[\"tolvek\",\"sync\"]}")", sync, "{}"},
           {R"("{\"cmd\":\"tolvek sync\",}")", other, "{}"},
           {R"("{\"cmd\":\"tolvek sync\"} x")", other, "{}"},
           {R"("\"tolvek sync\"")", other, "{}"},
           {R"({"cmd":"tolvek sync"},"command":"tolvek sync")", sync, "{}"},
       }) {
    const CodexSessionWalk walk = walk_lines(
        {item(R"({"type":"function_call","name":"exec_command","call_id":"c","arguments":)" + c.arguments + "}")});
    EXPECT_EQ(core::dump_json(walk.trace_agg.finalize()), c.trace) << c.arguments;
    EXPECT_EQ(core::dump_json(walk.histogram.result().second["cli_commands"]), c.cli_commands) << c.arguments;
  }
}

// Both calls have the same tool name, so the namespace alone decides: get_rules is counted once,
// for the tool's own server.
TEST(CodexWalk, McpCallsOfTheToolsOwnServerAreItsUsage) {
  const CodexSessionWalk walk = walk_lines({
      item(R"({"type":"function_call","name":"get_rules","namespace":"mcp__tolvek","call_id":"m1","arguments":"{}"})"),
      item(R"({"type":"function_call","name":"get_rules","namespace":"mcp__other","call_id":"m2","arguments":"{}"})"),
  });
  EXPECT_EQ(core::dump_json(walk.histogram.result().second),
            R"({"calls":1,"mcp_tools":{"get_rules":1},"cli_commands":{},"memory_reads":{}})");
}

// Current Codex records an applied patch as a "FileChange" item, keyed by absolute path.
TEST(CodexWalk, FileChangeItems) {
  // The session's folder is /w, and paths below it are shown relative to it. The record must come
  // before the changes it applies to, as in the cases here.
  const std::string meta = R"({"type":"session_meta","payload":{"id":"s","cwd":"/w"}})";
  const auto change = [](const std::string& id, const std::string& status, const std::string& changes) {
    return event(R"({"type":"item_completed","item":{"type":"FileChange","id":")" + id + R"(","changes":)" + changes +
                 R"(,"status":")" + status + R"(","stdout":"Success"}})");
  };
  // /wide/y.txt begins with the characters /w but does not lie in that folder, so it keeps its
  // absolute path. A null move_path is a plain update, a real one gives a deletion and an
  // addition, and the unknown type "rename" is dropped.
  const std::string edits =
      R"({"/w/src/calc.py":{"type":"update","unified_diff":"@@ -1 +1 @@\n-a\n+b\n","move_path":null},)"
      R"("/w/new.txt":{"type":"add","content":"x"},"/elsewhere/x.txt":{"type":"delete","content":"y"},)"
      R"("/wide/y.txt":{"type":"delete"},"/w/a.py":{"type":"update","move_path":"/w/b.py"},"/w/odd":{"type":"rename"}})";
  const std::string patch_b = item(
      R"({"type":"custom_tool_call","name":"apply_patch","call_id":"p1","input":"*** Begin Patch\n*** Update File: a.py\n*** Add File: c.py\n*** End Patch\n"})");
  const auto patch_output = [](const std::string& code) {
    return item(R"({"type":"custom_tool_call_output","call_id":"p1","output":"Exit code: )" + code +
                R"(\nOutput:\n"})");
  };
  // Lists a.py, its new name b.py and then c.py. The patch text names only a.py and c.py, so the
  // place of b.py in the result tells whether the item replaced the text's list or was merged into
  // it.
  const std::string moved = R"({"/w/a.py":{"type":"update","move_path":"/w/b.py"},"/w/c.py":{"type":"add"}})";
  struct Case {
    std::vector<std::string> lines;
    std::string written;
  };
  // In the merged cases b.py comes last: a.py and c.py keep their places from the patch text, a.py
  // becomes a deletion and b.py is appended. An exit code of 1 discards everything, even though
  // the item says "completed". This differs from patch_apply_end, which settles the call by
  // itself.
  for (const Case& c : std::vector<Case>{
           {{meta, change("f1", "completed", edits)},
            "src/calc.py:modified new.txt:added /elsewhere/x.txt:deleted /wide/y.txt:deleted a.py:deleted b.py:added "},
           {{meta, change("f1", "failed", edits), change("", "completed", edits)}, ""},
           // Without the session's folder the paths stay as recorded.
           {{change("f1", "completed", R"({"/w/n.txt":{"type":"add"}})")}, "/w/n.txt:added "},
           // While the patch text waits for its output, the item refines it and the output decides.
           {{meta, patch_b, change("p1", "completed", moved), patch_output("0")},
            "a.py:deleted c.py:added b.py:added "},
           {{meta, patch_b, change("p1", "completed", moved), patch_output("1")}, ""},
           {{meta, patch_b, patch_output("0"), change("p1", "completed", moved)},
            "a.py:deleted c.py:added b.py:added "},
       }) {
    const CodexSessionWalk walk = walk_lines(c.lines);
    EXPECT_EQ(written(walk), c.written) << c.lines.back();
    EXPECT_TRUE(walk.saw_tool_event);
  }
}

// The first line exceeds the limit by its content alone. The reader must skip to its end and go
// on, since the report after it is still counted.
TEST(CodexWalk, OverLongLinesArePassedOver) {
  const std::string huge =
      item(R"({"type":"message","content":")" + std::string(MAX_ROLLOUT_LINE_BYTES + 10, 'x') + R"("})");
  const CodexSessionWalk walk =
      walk_lines({huge, event(R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":7}}})")});
  EXPECT_EQ(walk.token_count_entries, 1);
}

// The byte FF cannot occur in UTF-8. It lies inside the arguments, and the call is still counted,
// so one bad byte does not cost the whole line.
TEST(CodexWalk, UndecodableBytesAreReplacedNotFatal) {
  const CodexSessionWalk walk = walk_lines(
      {item("{\"type\":\"function_call\",\"name\":\"exec_command\",\"arguments\":\"{\\\"cmd\\\":\\\"ls \xff\\\"}\"}")});
  EXPECT_EQ(core::dump_json(walk.histogram.result().first), R"({"Bash":1})");
}

TEST(CodexPatchChanges, RawPatchText) {
  const auto paths = [](const Value& changes) {
    std::string out;
    for (const Value& c : changes) out += c["path"].get<std::string>() + ":" + c["change"].get<std::string>() + " ";
    return out;
  };
  EXPECT_EQ(paths(raw_patch_changes("*** Add File: a.txt\n*** Update File: b.txt\n*** Delete File: c.txt\n")),
            "a.txt:added b.txt:modified c.txt:deleted ");
  // Only the second header counts. The first has a blank path, the third is in lower case and the
  // fourth has two spaces after the stars. The carriage return is not part of d.txt.
  EXPECT_EQ(paths(raw_patch_changes("*** Add File:    \n*** Add File: d.txt\r\n*** add File: e\n***  Add File: f\n")),
            "d.txt:added ");
  // The raw text's "Move to" line is ignored and the old path is merely modified; a structured
  // event reports the move in full.
  EXPECT_EQ(paths(raw_patch_changes("*** Update File: src/x.py\n*** Move to: src/y.py\n")), "src/x.py:modified ");
  // A header needs a character after it, its space and a line of its own; the last line needs no break.
  EXPECT_EQ(paths(raw_patch_changes("*** Delete File: \n*** Delete File:x\nx *** Add File: y\n\n*** Delete File: g")),
            "g:deleted ");
  // Input that is not text gives an empty array and not null, so callers can iterate over it.
  for (const Value& input : {Value(), Value(3), Value::object()}) EXPECT_EQ(raw_patch_changes(input), Value::array());
  std::string many;
  // 250 headers name only 240 files, as f0 to f9 come again at the end. The list stops at 200, so
  // its last entry is f199.
  for (int i = 0; i < 250; ++i) many += "*** Add File: f" + std::to_string(i % 240) + "\n";
  const Value changes = raw_patch_changes(many);
  EXPECT_EQ(changes.size(), 200u);
  EXPECT_EQ(changes[199]["path"], "f199");
}

TEST(CodexPatchChanges, StructuredPatchEvent) {
  const auto paths = [](const std::string& payload) {
    std::string out;
    for (const Value& c : structured_patch_changes(Value::parse(payload))) {
      out += c["path"].get<std::string>() + ":" + c["change"].get<std::string>() + " ";
    }
    return out;
  };
  // A move counts as two changes, the old path deleted and the new one added, in that order.
  EXPECT_EQ(paths(R"({"success":true,"changes":{"src/x.py":{"type":"update","move_path":"src/y.py"}}})"),
            "src/x.py:deleted src/y.py:added ");
  // A blank move_path is treated as no move.
  EXPECT_EQ(paths(R"({"success":true,"changes":{"src/x.py":{"type":"update","move_path":"  "}}})"),
            "src/x.py:modified ");
  // Dropped are an unknown type, a change that is not an object and a blank path; the valid
  // entries beside them remain.
  EXPECT_EQ(
      paths(
          R"({"success":true,"changes":{"a":{"type":"add"},"d":{"type":"delete"},"u":{"type":"rename"},"v":"add","  ":{"type":"add"}}})"),
      "a:added d:deleted ");
  // Success must be the boolean true, so the text "true" or an absent member gives nothing. The
  // changes must be an object.
  for (const char* payload :
       {R"({"success":false,"changes":{"a":{"type":"add"}}})", R"({"success":"true","changes":{"a":{"type":"add"}}})",
        R"({"changes":{"a":{"type":"add"}}})", R"({"success":true,"changes":[]})"}) {
    EXPECT_EQ(paths(payload), "") << payload;
  }
  Value payload = Value::parse(R"({"success":true,"changes":{}})");
  // The 199 additions leave one free place, while the move that follows needs two.
  for (int i = 0; i < 199; ++i) payload["changes"]["f" + std::to_string(i)] = Value{{"type", "add"}};
  payload["changes"]["moved"] = Value{{"type", "update"}, {"move_path", "to"}};
  const Value changes = structured_patch_changes(payload);
  EXPECT_EQ(changes.size(), 200u);
  // The limit falls in the middle of the move: the deletion takes the last place and the addition
  // of "to" is cut off.
  EXPECT_EQ(changes[199], Value::parse(R"({"path":"moved","change":"deleted"})"));
}

// The map is full with c0 to c199. Writing c5 again changes its value without evicting an entry or
// moving it to the end; only the new id pushes out c0.
TEST(CodexPendingCalls, EvictsTheOldestAndKeepsPlaceOnOverwrite) {
  PendingCalls<int> calls;
  for (int i = 0; i < 200; ++i) remember_pending(calls, "c" + std::to_string(i), i);
  remember_pending(calls, "c5", 55);
  EXPECT_EQ(calls.entries().size(), 200u);
  EXPECT_EQ(calls.entries()[5].second, 55);
  remember_pending(calls, "new", 1);
  EXPECT_EQ(calls.entries().size(), 200u);
  EXPECT_EQ(calls.entries().front().first, "c1");
  EXPECT_EQ(calls.entries().back().first, "new");
}

// Against the plain list the map stands for (oldest first, the oldest evicted at 200, a held id
// overwritten in place), over a long run of remembering, taking and asking, with ids from a pool
// larger than the map so that every kind of step meets held and unheld ids.
TEST(CodexPendingCalls, AgreesWithAPlainListOverALongRun) {
  PendingCalls<int> calls;
  std::vector<std::pair<std::string, int>> plain;
  // Searches the list from the front. The iterator it returns is valid only until the list is next
  // changed, so each step looks the id up anew.
  const auto plain_find = [&](const std::string& id) {
    return std::find_if(plain.begin(), plain.end(), [&](const auto& entry) { return entry.first == id; });
  };
  // The fixed seed makes each run take the same steps, so a step number printed by a failure can
  // be reached again. The unsigned arithmetic wraps around at 32 bits, which is well defined.
  std::uint32_t seed = 54;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int step = 0; step < 50000; ++step) {
    const std::string id = "call_" + std::to_string(next() % 700);
    // About one step in seven takes an id, one asks for an id and five remember one. Additions
    // outweigh removals, so the map is usually full and eviction is tested often.
    switch (next() % 7) {
      case 0: {
        const std::optional<int> taken = calls.take(id);
        const auto held = plain_find(id);
        ASSERT_EQ(taken.has_value(), held != plain.end()) << step;
        if (taken) {
          // The value is compared before the erase, which makes the iterator invalid.
          ASSERT_EQ(*taken, held->second) << step;
          plain.erase(held);
        }
        break;
      }
      case 1:
        ASSERT_EQ(calls.contains(id), plain_find(id) != plain.end()) << step;
        break;
      // The map is changed first and the list is then brought to the state expected of it. Whether
      // the id is held is asked of the list, so the map cannot influence its own expectation.
      default: {
        const int value = static_cast<int>(next() % 1000);
        remember_pending(calls, id, value);
        if (const auto held = plain_find(id); held != plain.end()) {
          held->second = value;
        } else {
          // Makes room only for an id not yet held; an overwrite at 200 entries must evict
          // nothing. The front is the oldest entry because new ones are appended.
          if (plain.size() >= 200) plain.erase(plain.begin());
          plain.emplace_back(id, value);
        }
      }
    }
    // Comparing all entries at every step would be slow; the checks in between look at the one id
    // in question.
    if (step % 1000 == 0) {
      ASSERT_EQ(calls.entries(), plain) << step;
    }
  }
  // The last comparison inside the loop is at step 49000, so this one covers the 999 steps after
  // it.
  ASSERT_EQ(calls.entries(), plain);
  // A copy is a map of its own; a moved-from map is empty.
  PendingCalls<int> copy = calls;
  // Takes an entry from the copy and then checks the source in full, which would show storage
  // shared between the two.
  ASSERT_TRUE(copy.take(plain.front().first));
  EXPECT_EQ(calls.entries(), plain);
  PendingCalls<int> moved = std::move(calls);
  EXPECT_EQ(moved.entries(), plain);
  EXPECT_TRUE(calls.entries().empty());  // NOLINT(bugprone-use-after-move)
  // The emptied map must also be usable again, with nothing left over from its old entries.
  remember_pending(calls, "again", 1);
  EXPECT_EQ(calls.entries().size(), 1u);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace tolvek::agents::codex_agent
