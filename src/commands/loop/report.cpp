/*
 * Renders a change's report as Markdown and serves it through the `report` command.
 * report_markdown reads the ledger once, derives the chain check and the milestones from those
 * records, and combines them with the tracker's status summary and the staged impact. Sections are
 * appended to one list of lines in a fixed order; Tests and Waves appear only when they have
 * content, the others even when empty. Both ways out of the function join the lines and strip
 * control characters, so a new return has to do the same.
 */
#include "commands/common/repo.hpp"
#include "commands/loop/loop_internal.hpp"
#include "commands/state/state.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"
#include "services/ledger_service.hpp"
#include "services/loop_tracker.hpp"

namespace tolvek::commands::loop {

namespace {

namespace report_ledger = services::ledger_service;

// A value as it reads in the report; a member the milestone lacks reads "None".
std::string report_text(const Value& value) {
  if (value.is_null()) return "None";
  // Strings are taken as they are, so they appear without quotes; other types go through
  // text_form.
  return value.is_string() ? value.get<std::string>() : core::text_form(value);
}

// Takes the pointer from core::find, so an absent member, a null and an empty text all read as
// nothing to show. A number 0 would too, which is why round is not tested with it.
bool report_nonempty(const Value* value) { return value && !value->is_null() && core::truthy(*value); }

// Evidence that is missing or not an object becomes an empty one, so callers can look up members
// without checking its type.
Value report_evidence(const Value& milestone) {
  const Value evidence = core::get(milestone, "evidence");
  return evidence.is_object() ? evidence : Value::object();
}

// An optional extra: if git cannot start, exceeds ten seconds or throws, the block is left out and
// the report still appears.
void add_git_stat_block(const fs::path& repo_root, std::vector<std::string>& lines) {
  try {
    const core::RunResult run = core::run_git(repo_root, {"diff", "--cached", "--stat"}, std::chrono::seconds(10));
    if (!run.started || run.timed_out) return;
    const std::string out = core::strip(core::to_valid_utf8(run.out));
    if (out.empty()) return;
    std::vector<std::string> stat = core::splitlines(out);
    // Keeps the last six lines, because git prints its totals last. With 20 staged files there are
    // 21 lines, so from is 15 and five files plus the totals remain.
    const std::size_t from = stat.size() > 6 ? stat.size() - 6 : 0;
    lines.push_back("```");
    for (std::size_t i = from; i < stat.size(); ++i) lines.push_back(stat[i]);
    lines.push_back("```");
  } catch (const std::exception&) {
  }
}

int run_report(const cli::Args& args) {
  const fs::path root = get_repo_root();
  const auto slug = resolve_command_slug(root, args);
  if (!slug) {
    display::error(display::escape(NO_BINDING));
    return 1;
  }
  display::markdown(report_markdown(root, *slug));
  return 0;
}

}  // namespace

// The ledger's and loop files' texts are the repository's: the report keeps none of their control
// characters, on a terminal or not.
std::string report_markdown(const fs::path& repo_root, std::string_view slug) {
  const Value records = report_ledger::read(repo_root, slug);
  const report_ledger::ChainCheck chain = report_ledger::verify_chain(records);
  const Value milestones = report_ledger::milestones(records);
  const Value summary = services::loop_tracker::status_summary(repo_root, slug);
  const Value impact = state::derive_staged_impact(repo_root);

  std::vector<std::string> lines;
  lines.push_back("# Change report — " + std::string(slug));
  lines.push_back("");
  const std::string stage = core::get_string(summary, "loop");
  // A broken chain does not stop the report; it is flagged in the header line, with "None" when
  // the check gives no sequence number.
  const std::string chain_note = chain.ok
                                     ? "chain verified"
                                     : "**⚠ CHAIN NOT VERIFIED (break at seq " +
                                           report_text(chain.break_seq ? Value(*chain.break_seq) : Value()) + ")**";
  lines.push_back("loop: **" + (stage.empty() ? std::string("unstarted") : stage) + "** · " +
                  std::to_string(records.size()) + " ledger records · " + chain_note +
                  " · observation tier: milestone (hook/CLI-validated marks; tamper-evident, not cryptographic proof)");
  lines.push_back("");

  lines.push_back("## Process timeline");
  if (milestones.empty()) lines.push_back("_no milestones recorded_");
  for (const Value& milestone : milestones) {
    // Optional parts are added only when present and joined at the end, so a milestone with few
    // details leaves no stray dashes.
    std::vector<std::string> pieces;
    pieces.push_back("- `" + report_text(core::get(milestone, "ts")) + "` **" +
                     report_text(core::get(milestone, "kind")) + "**");
    const Value* round = core::find(milestone, "round");
    // Tested for null only, so that round 0 is still printed.
    if (round && !round->is_null()) pieces.push_back("round " + report_text(*round));
    const Value* ref = core::find(milestone, "ref");
    if (report_nonempty(ref)) pieces.push_back("ref `" + report_text(*ref) + "`");
    const Value evidence = report_evidence(milestone);
    const Value* source = core::find(evidence, "source");
    if (report_nonempty(source)) pieces.push_back("source: " + report_text(*source));
    const Value* note = core::find(evidence, "note");
    if (report_nonempty(note)) pieces.push_back(report_text(*note));
    lines.push_back(core::join(pieces, " — "));
  }
  lines.push_back("");

  // Points into milestones, which must stay unchanged while these pointers are in use.
  std::vector<const Value*> tests;
  std::size_t review_rounds = 0;
  for (const Value& milestone : milestones) {
    const std::string kind = core::get_string(milestone, "kind");
    // Uncredited runs are neither counted nor shown as the last: exits 0, 0, 0, 1 give three runs,
    // the third being the last.
    if (kind == "tests-run" && report_ledger::is_credited(milestone)) tests.push_back(&milestone);
    if (kind == "review-round") ++review_rounds;
  }
  if (!tests.empty()) {
    const Value evidence = report_evidence(*tests.back());
    lines.push_back("## Tests");
    lines.push_back(std::to_string(tests.size()) + " run(s) recorded — last: `" +
                    report_text(core::get(evidence, "cmd", "?")) +
                    "` exit=" + report_text(core::get(evidence, "exit", "?")) + " at " +
                    report_text(core::get(*tests.back(), "ts")));
    lines.push_back("");
  }

  // Only a review-clean milestone makes the review clean; the number of rounds has no say, so five
  // rounds without it still read "not yet clean".
  bool clean = false;
  for (const Value& kind : core::get(summary, "milestone_kinds", Value::array()))
    clean = clean || kind == Value("review-clean");
  lines.push_back("## Review");
  lines.push_back(std::to_string(review_rounds) + " recorded round(s) — " + (clean ? "CLEAN" : "not yet clean"));
  lines.push_back("");

  const Value total = core::get(summary, "waves_total", 0);
  // Without loaded waves the whole section is dropped instead of showing "0/0 verified".
  if (total != Value(0)) {
    std::string waves = report_text(core::get(summary, "waves_verified", 0)) + "/" + report_text(total) + " verified";
    const std::string next = core::get_string(summary, "next_wave");
    if (!next.empty()) waves += " — next: " + next;
    lines.push_back("## Waves");
    lines.push_back(waves);
    lines.push_back("");
  }

  lines.push_back("## Staged impact");
  const Value staged = core::get(impact, "staged_files", Value::array());
  // Returns early, so git is not run when there is nothing staged to summarize.
  if (staged.empty()) {
    lines.push_back("_nothing staged_");
    return display::strip_control(core::join(lines, "\n"));
  }
  std::vector<std::string> elements;
  for (const Value& element : core::get(impact, "affected_elements", Value::array()))
    elements.push_back(report_text(element));
  // Sorted so that the line does not depend on the order in which the impact lists its elements.
  std::sort(elements.begin(), elements.end());
  if (!elements.empty()) lines.push_back("elements: " + core::join(elements, ", "));
  std::vector<std::string> unmapped;
  for (const Value& file : core::get(impact, "unmapped_files", Value::array())) {
    // Lists at most the first ten names, which keeps a large commit from flooding the report.
    if (unmapped.size() == 10) break;
    unmapped.push_back(report_text(file));
  }
  if (!unmapped.empty()) lines.push_back("unmapped files: " + core::join(unmapped, ", "));
  add_git_stat_block(repo_root, lines);
  return display::strip_control(core::join(lines, "\n"));
}

cli::Command report_command() {
  cli::Command command;
  command.name = "report";
  command.help = "Render the human-gate document: process, evidence, and impact.";
  command.options.push_back(slug_option());
  command.handler = run_report;
  return command;
}

}  // namespace tolvek::commands::loop
