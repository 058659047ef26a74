/*
 * Runs the doctor service's checks and prints them as a table with a tally beneath. The handler
 * picks a root, collects the results and turns each into a row through the verdict and detail
 * helpers; the summary then goes over the same list. What the checks found does not change the
 * exit code, so a caller has to read the output to learn of a FAIL.
 */
#include "commands/setup/doctor.hpp"

#include "commands/common/repo.hpp"
#include "commands/setup/setup.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "services/doctor_service.hpp"

namespace tolvek::commands::setup {

namespace doctor_svc = services::doctor_service;

namespace {

// The text returned is markup and must not be escaped later. A status that is neither PASS nor
// WARN shows as FAIL.
std::string doctor_verdict(doctor_svc::CheckStatus status) {
  if (status == doctor_svc::CheckStatus::PASS) return "[green]PASS[/green]";
  if (status == doctor_svc::CheckStatus::WARN) return "[yellow]WARN[/yellow]";
  return "[red]FAIL[/red]";
}

}  // namespace

std::string doctor_detail_cell(const doctor_svc::CheckResult& result) {
  const std::string detail = display::escape(result.detail);
  // A passing check's hint is dropped even when it has one: PASS with "fine" and "run it" gives
  // just "fine".
  if (result.fix.empty() || result.status == doctor_svc::CheckStatus::PASS) return detail;
  const std::string fix = display::escape(result.fix);
  if (detail.empty()) return "[dim]" + fix + "[/dim]";
  return detail + " → [dim]" + fix + "[/dim]";
}

std::string doctor_summary_line(const std::vector<doctor_svc::CheckResult>& results) {
  std::size_t passed = 0;
  std::size_t warned = 0;
  std::size_t failed = 0;
  for (const doctor_svc::CheckResult& result : results) {
    if (result.status == doctor_svc::CheckStatus::PASS) ++passed;
    if (result.status == doctor_svc::CheckStatus::WARN) ++warned;
    if (result.status == doctor_svc::CheckStatus::FAIL) ++failed;
  }
  // The total is the whole list: 3 passes, 1 warning and 1 failure start with "3/5 passed", and an
  // empty list gives "0/0 passed".
  std::vector<std::string> parts = {std::to_string(passed) + "/" + std::to_string(results.size()) + " passed"};
  if (warned > 0) parts.push_back(std::to_string(warned) + " warning(s)");
  if (failed > 0) parts.push_back(std::to_string(failed) + " failed");
  return "  [dim]" + core::join(parts, " · ") + "[/dim]";
}

namespace {

int setup_doctor_run(const cli::Args&) {
  fs::path root;
  // Without a repository root the checks still run, against the current folder, instead of ending
  // the command.
  try {
    root = get_repo_root();
  } catch (const cli::CommandError&) {
    root = fs::current_path();
  }
  display::command_header("setup doctor");
  const std::vector<doctor_svc::CheckResult> results = doctor_svc::run_doctor_checks(root);
  display::Table table;
  table.header_style = "bold cyan";
  table.columns = {{"Check", "bold", "left"}, {"Result", "", "left"}, {"Detail / Fix", "", "left"}};
  for (const doctor_svc::CheckResult& result : results) {
    table.rows.push_back({display::escape(result.label), doctor_verdict(result.status), doctor_detail_cell(result)});
  }
  display::print_table(table);
  display::console().print();
  display::console().print(doctor_summary_line(results));
  display::console().print();
  return 0;
}

}  // namespace

cli::Command setup_doctor_command() {
  cli::Command command;
  command.name = "doctor";
  command.help =
      "Read-only repo-health check for tolvek install integrity.\n"
      "\n"
      "Diagnoses silently-broken installs (dangling core.hooksPath, missing hook\n"
      "rows, stale agent hooks). Always exits 0 — reports pass/fail with fix hints.\n"
      "\n"
      "\b\n"
      "Example:\n"
      "    tolvek setup doctor";
  command.handler = setup_doctor_run;
  return command;
}

}  // namespace tolvek::commands::setup
