/*
 * Checks how derive_activity_steps turns a session's tool counts, written files and commands, or a
 * summary of milestones, into a list of activity steps. Inputs and expected steps are JSON text;
 * steps_of parses the four inputs and makes the call. Results are compared as whole values, so the
 * order of the steps, their wording and the presence of a "failed" key all count.
 */
#include <gtest/gtest.h>

#include "agents/session_digest.hpp"

namespace tolvek::agents::session_digest {
namespace {

using core::Value;

// The defaults parse to a null value, so a test that leaves out the commands or the summary passes
// null and not an empty list.
Value steps_of(const char* trace, const char* written, const char* commands = "null", const char* summary = "null") {
  return derive_activity_steps(Value::parse(trace), Value::parse(written), Value::parse(commands),
                               Value::parse(summary));
}

// Every field but `what` holds JSON text; `what` goes into the failure message to tell which row
// broke.
struct StepCase {
  const char* what;
  const char* trace;
  const char* written;
  const char* commands;
  const char* summary;
  const char* steps;
};

TEST(ActivitySteps, FromSmallSessions) {
  // Reads add up over tools: Read 5 and Grep 3 give "8 reads". Edits are taken from the written
  // paths, so an Edit call whose one file is a test gives no edit step. A step keeps the place of
  // its first tool, so Glob after Edit still adds to the explore step in front. For test runs only
  // a boolean "failed" changes the outcome: after true, a missing value, "yes" and 0 leave "last
  // failed" standing, yet all four runs are counted.
  const StepCase cases[] = {
      {"nothing", "[]", "[]", "null", "null", "[]"},
      {"reads and edits", R"~([{"tool":"Read","count":5},{"tool":"Edit","count":2},{"tool":"Grep","count":3}])~",
       R"~([{"path":"a.py","change":"modified"},{"path":"b.py","change":"added"}])~", "null", "null",
       R"~([{"kind":"explore","text":"Explored the codebase (8 reads)"},{"kind":"edit","text":"Edited 2 files"}])~"},
      {"only a test file written", R"~([{"tool":"Edit","count":1}])~",
       R"~([{"path":"src/x.test.ts","change":"added"}])~", "null", "null",
       R"~([{"kind":"wrote-tests","text":"Wrote tests (1 file)"}])~"},
      {"tests failed then passed", "[]", "[]",
       R"~([{"command":"npm test","failed":true},{"command":"npm test","failed":false}])~", "null",
       R"~([{"kind":"test","text":"Ran tests/checks (2×)","failed":false}])~"},
      {"tests passed then failed", "[]", "[]",
       R"~([{"command":"npm test","failed":false},{"command":"npm test","failed":true}])~", "null",
       R"~([{"kind":"test","text":"Ran tests/checks (2×, last failed)","failed":true}])~"},
      {"last outcome unknown keeps the known one", "[]", "[]",
       R"~([{"command":"pytest","failed":true},{"command":"pytest"},{"command":"pytest","failed":"yes"},{"command":"pytest","failed":0}])~",
       "null", R"~([{"kind":"test","text":"Ran tests/checks (4×, last failed)","failed":true}])~"},
      {"no milestone", "[]", "[]", R"~([{"command":"git status"},{"command":"ls"},{}])~", "null", "[]"},
      {"summary in first-sequence order", "[]", "[]", "null",
       R"~({"commit":{"count":1,"first_sequence":7,"last_sequence":7},"test":{"count":2,"first_sequence":2,"last_sequence":5},"deploy":{"count":1,"first_sequence":1}})~",
       R"~([{"kind":"test","text":"Ran tests/checks (2×)"},{"kind":"commit","text":"Committed (1×)"}])~"},
      {"push thrice", "[]", "[]", R"~([{"command":"git push"},{"command":"git push"},{"command":"git push origin"}])~",
       "null", R"~([{"kind":"push","text":"Pushed"}])~"},
      {"agent, other, web and the tool",
       R"~([{"tool":"Agent","count":1},{"tool":"Other","count":4},{"tool":"WebSearch","count":4},{"tool":"tolvek","count":2}])~",
       "[]", "null", "null",
       R"~([{"kind":"agent","text":"Delegated to 1 subagent"},{"kind":"web","text":"Searched the web (4×)"},{"kind":"tolvek","text":"Checked tolvek rules/context (2×)"}])~"},
      {"first place kept", R"~([{"tool":"Read","count":1},{"tool":"Edit","count":1},{"tool":"Glob","count":1}])~",
       R"~([{"path":"a","change":"added"}])~", "null", "null",
       R"~([{"kind":"explore","text":"Explored the codebase (2 reads)"},{"kind":"edit","text":"Edited 1 file"}])~"},
      {"commands and writes", R"~([{"tool":"Bash","count":3}])~",
       R"~([{"path":"db/migrations/1.sql","change":"added"},{"path":"a.spec.js","change":"added"},{"path":"b.spec.js","change":"added"}])~",
       R"~([{"command":"npm install"},{"command":"ruff check ."},{"command":"git commit -m x"}])~", "null",
       R"~([{"kind":"install","text":"Installed dependencies"},{"kind":"lint","text":"Linted"},{"kind":"commit","text":"Committed (1×)"},)~"
       R"~({"kind":"wrote-tests","text":"Wrote tests (2 files)"},{"kind":"migrations","text":"Edited migrations"}])~"},
  };
  for (const StepCase& c : cases) {
    EXPECT_EQ(steps_of(c.trace, c.written, c.commands, c.summary), Value::parse(c.steps)) << c.what;
  }
}

// One failed pytest run gives way to the summary's count of 3: the text says 3× and not 4×, and
// the failure seen in the command leaves no "failed" key behind.
TEST(ActivitySteps, SummaryReplacesWhatCommandsGave) {
  const Value steps =
      steps_of("[]", "[]", R"~([{"command":"pytest","failed":true}])~", R"~({"test":{"count":3,"first_sequence":1}})~");
  EXPECT_EQ(steps, Value::parse(R"~([{"kind":"test","text":"Ran tests/checks (3×)"}])~"));
}

// Both Read rows add nothing, and an explore step with zero reads is left out, so the result is an
// empty list and not "0 reads".
TEST(ActivitySteps, CountsThatAreNotIntegersReadAsZero) {
  // A boolean is no count, although it compares equal to 1 in the value layer.
  EXPECT_EQ(steps_of(R"~([{"tool":"Read","count":true},{"tool":"Read"}])~", "[]"), Value::array());
}

}  // namespace
}  // namespace tolvek::agents::session_digest
