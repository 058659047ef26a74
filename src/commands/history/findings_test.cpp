/*
 * Checks the findings display and the --fail-on decision on small JSON runs. The counter and the
 * blocking test return values that are compared directly; the printing functions write to the
 * shared console, so their output is captured first and compared as plain text. Most tests are
 * tables whose failure message names the JSON input concerned.
 */
#include <gtest/gtest.h>

#include "commands/history/history_internal.hpp"
#include "core/json.hpp"
#include "display/output.hpp"

namespace tolvek::commands::history {
namespace {

// Runs `fn` while the console writes into two local strings and returns what went to standard
// output; error output is captured but dropped. The expected texts hold no colour tags because the
// captured text comes with the markup already rendered.
template <typename Fn>
std::string printed_by(Fn&& fn) {
  std::string out, err;
  ::tolvek::display::capture_output(&out, &err);
  // Has to stand between the two capture calls: the second one detaches the console from the local
  // strings before they go out of scope.
  fn();
  ::tolvek::display::capture_output(nullptr, nullptr);
  return out;
}

TEST(HistoryFindings, CounterSumsErrorsAndWarningsOfMappingSummaries) {
  // The row with "quality": "n/a" shows that one malformed category does not spoil the others: 2
  // and 1 errors still give 3E. A count sent as the text "2" is accepted, and a zero count drops
  // its part instead of printing "0E".
  const struct {
    const char* run;
    const char* counter;
  } cases[] = {
      {"null", "\u2014"},
      {"{}", "\u2014"},
      {R"({"findings_summary": null})", "\u2014"},
      {R"({"findings_summary": {"rules": {"info": 4}}})", "\u2014"},
      {R"({"findings_summary": {"rules": {"error": 2, "warning": 4}, "security": {"error": 1}, "quality": "n/a"}})",
       "[red]3E[/red] [yellow]4W[/yellow]"},
      {R"({"findings_summary": {"rules": {"warning": 1, "error": 0}}})", "[yellow]1W[/yellow]"},
      {R"({"findings_summary": {"rules": {"error": "2", "warning": null}}})", "[red]2E[/red]"},
      {R"({"findings_summary": ["not", "a", "mapping"]})", "\u2014"},
  };
  for (const auto& c : cases) {
    const Value run = core::parse_json(c.run);
    // The "null" row is passed as a null pointer, the way a commit without a run reaches the
    // counter.
    EXPECT_EQ(format_findings_counter(run.is_null() ? nullptr : &run), c.counter) << c.run;
  }
  EXPECT_EQ(format_findings_counter(nullptr), "\u2014");
}

TEST(HistoryFindings, SectionsInCanonicalThenTextOrderAndSeverityWithinEach) {
  // The input is shuffled on purpose: categories are interleaved and the "rules" findings do not
  // arrive by severity, so each position in the expected text comes from grouping or sorting.
  const Value run = core::parse_json(R"({"findings": [
    {"category": "zeta", "severity": "info", "title": "z"},
    {"category": "security", "severity": "info", "title": "s-info"},
    {"severity": "warning", "title": "no category"},
    {"category": "Alpha", "severity": "error", "title": "a"},
    {"category": "rules", "severity": "info", "title": "r-info"},
    {"category": "rules", "title": "r-missing"},
    {"category": "rules", "severity": "warning", "title": "r-warning"},
    {"category": "rules", "severity": "error", "title": "r-error-1"},
    {"category": "rules", "severity": "critical", "title": "r-critical"},
    {"category": "rules", "severity": "error", "title": "r-error-2"},
    {"category": "rules", "severity": "Error", "title": "r-capital"}
  ]})");
  // Inside "rules", the missing severity ranks as "info" and follows r-info by input order.
  // "critical" and "Error" share the unknown rank and come last, yet "Error" still gets the cross,
  // since only the look is lower-cased. The categories outside the fixed list follow in byte
  // order, where the capital of "Alpha" sorts before "unknown" and "zeta".
  EXPECT_EQ(printed_by([&] { print_findings_block(run); }),
            "    rules\n"
            "      \u2717 r-error-1\n"
            "      \u2717 r-error-2\n"
            "      ! r-warning\n"
            "      \u00b7 r-info\n"
            "      \u00b7 r-missing\n"
            "      \u00b7 r-critical\n"
            "      \u2717 r-capital\n"
            "    security\n"
            "      \u00b7 s-info\n"
            "    Alpha\n"
            "      \u2717 a\n"
            "    unknown\n"
            "      ! no category\n"
            "    zeta\n"
            "      \u00b7 z\n");
}

TEST(HistoryFindings, TruncationNoteOnlyUnderListedFindings) {
  // An empty list prints nothing at all, even with the truncation flag set.
  EXPECT_EQ(
      printed_by([] { print_findings_block(core::parse_json(R"({"findings": [], "findings_truncated": true})")); }),
      "");
  EXPECT_EQ(
      printed_by([] {
        print_findings_block(core::parse_json(
            R"({"findings": [{"category": "impact", "severity": "info", "title": "t"}], "findings_truncated": true})"));
      }),
      "    impact\n      \u00b7 t\n"
      "    (finding list truncated by server \u2014 re-query with tighter filters to see more)\n");
}

TEST(HistoryFindings, FindingLineLocationAndSuggestion) {
  // The rows cover each fallback of the line: "file" wins over "path", a line of 0 is left off,
  // and evidence that is a list or a bare text gives no location. An empty or null title falls
  // back to the rule name and then to a fixed text. Bracketed words in a title come out literally,
  // and "ERROR" gets the same cross as "error".
  const struct {
    const char* finding;
    const char* line;
  } cases[] = {
      {R"({"severity": "warning", "title": "t", "evidence": {"path": "a.py", "line": 0}})", "      ! t  a.py\n"},
      {R"({"severity": "warning", "title": "t", "evidence": {"file": "b.py", "path": "a.py", "line": 12}})",
       "      ! t  b.py:12\n"},
      {R"({"title": "t", "evidence": ["b.py", 12]})", "      \u00b7 t\n"},
      {R"({"title": "t", "evidence": "b.py"})", "      \u00b7 t\n"},
      {R"({"title": "", "rule_name": "small-modules"})", "      \u00b7 small-modules\n"},
      {R"({"title": null, "rule_name": null})", "      \u00b7 (untitled finding)\n"},
      {R"({"severity": "error", "title": "t", "suggestion": "do x"})", "      \u2717 t\n        \u2192 do x\n"},
      {R"({"severity": "ERROR", "title": "[bold]not bold[/bold]"})", "      \u2717 [bold]not bold[/bold]\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printed_by([&] { print_finding_line(core::parse_json(c.finding)); }), c.line) << c.finding;
  }
}

TEST(HistoryFindings, AttestationLineWithDashesForMissingFields) {
  EXPECT_EQ(printed_by([] { print_attestation_block(core::parse_json(R"({"attestation": {"agent": "aider"}})")); }),
            "    attestation: \u2014 \u00b7 aider (\u2014/\u2014)\n");
  EXPECT_EQ(
      printed_by([] {
        print_attestation_block(core::parse_json(
            R"({"attestation": {"git_author_email": "a@b.c", "agent": "claude-code", "agent_provider": "anthropic", "agent_model": "m"}})"));
      }),
      "    attestation: a@b.c \u00b7 claude-code (anthropic/m)\n");
  // An absent, an empty and a null attestation must all print nothing, not a line made up of
  // dashes.
  for (const char* run : {"{}", R"({"attestation": {}})", R"({"attestation": null})"}) {
    EXPECT_EQ(printed_by([&] { print_attestation_block(core::parse_json(run)); }), "") << run;
  }
}

TEST(HistoryFindings, FailOnDecidesOnSummaryAndListOfEveryRun) {
  // Rows come in near pairs that differ in one point. Two warnings pass at "error" but block at
  // "warning", and "Error" blocks from the list but not as a summary key. An empty first run does
  // not end the search, since the second run still blocks. The unknown threshold "bogus" behaves
  // like "error": an error blocks, a warning does not.
  const struct {
    const char* response;
    const char* threshold;
    bool blocks;
  } cases[] = {
      {R"({})", "error", false},
      {R"({"runs": null})", "warning", false},
      {R"({"runs": [{"findings_summary": {"rules": {"error": 1}}}]})", "error", true},
      {R"({"runs": [{"findings_summary": {"rules": {"error": 0, "warning": 2}}}]})", "error", false},
      {R"({"runs": [{"findings_summary": {"rules": {"error": 0, "warning": 2}}}]})", "warning", true},
      {R"({"runs": [{"findings_summary": {"rules": {"info": 5}}, "findings": [{"severity": "info"}]}]})", "warning",
       false},
      // The list is consulted even with a summary present, lower-cased.
      {R"({"runs": [{"findings_summary": {"rules": {"warning": 0}}, "findings": [{"severity": "WARNING"}]}]})",
       "warning", true},
      {R"({"runs": [{"findings": [{"severity": "warning"}, {"severity": "info"}]}]})", "error", false},
      {R"({"runs": [{}, {"findings": [{"severity": "Error"}]}]})", "error", true},
      // A summary key is taken as written.
      {R"({"runs": [{"findings_summary": {"rules": {"Error": 3}}}]})", "error", false},
      {R"({"runs": [{"findings": [{"severity": "critical"}, {"severity": null}]}]})", "warning", false},
      {R"({"runs": [{"findings_summary": {"rules": "2 errors"}, "findings": "none"}]})", "warning", false},
      {R"({"runs": [{"findings": [{"severity": "error"}]}]})", "bogus", true},
      {R"({"runs": [{"findings": [{"severity": "warning"}]}]})", "bogus", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_blocking_finding(core::parse_json(c.response), c.threshold), c.blocks)
        << c.response << " at " << c.threshold;
  }
}

}  // namespace
}  // namespace tolvek::commands::history
