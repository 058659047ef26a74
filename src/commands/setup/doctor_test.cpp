/*
 * Pins the exact text of the summary line and the detail cell, markup included. Both tests walk a
 * table of cases and compare whole strings, so a change to a separator, a space or a dim tag fails
 * here.
 */
#include "commands/setup/doctor.hpp"

#include <gtest/gtest.h>

namespace tolvek::commands::setup {
namespace {

using services::doctor_service::CheckResult;
using services::doctor_service::CheckStatus;

// Only the number of each status matters to the summary, so the labels are fillers and detail and
// fix stay empty.
std::vector<CheckResult> results_of(int pass, int warn, int fail) {
  std::vector<CheckResult> results;
  for (int i = 0; i < pass; ++i) results.push_back({"p", CheckStatus::PASS, "", ""});
  for (int i = 0; i < warn; ++i) results.push_back({"w", CheckStatus::WARN, "", ""});
  for (int i = 0; i < fail; ++i) results.push_back({"f", CheckStatus::FAIL, "", ""});
  return results;
}

TEST(DoctorSummary, CountsEachVerdictAndLeavesOutZeroes) {
  const struct {
    int pass, warn, fail;
    const char* line;
  } cases[] = {
      {3, 1, 1, "  [dim]3/5 passed · 1 warning(s) · 1 failed[/dim]"},
      {4, 0, 0, "  [dim]4/4 passed[/dim]"},
      {4, 0, 2, "  [dim]4/6 passed · 2 failed[/dim]"},
      {0, 0, 0, "  [dim]0/0 passed[/dim]"},
  };
  for (const auto& c : cases) EXPECT_EQ(doctor_summary_line(results_of(c.pass, c.warn, c.fail)), c.line);
}

// In the last row both texts hold brackets: those come back with a backslash, while the cell's own
// dim tags stay bare.
TEST(DoctorDetailCell, ShowsTheFixOnlyForChecksThatDidNotPass) {
  const struct {
    CheckResult result;
    const char* cell;
  } cases[] = {
      {{"x", CheckStatus::FAIL, "", "run it"}, "[dim]run it[/dim]"},
      {{"x", CheckStatus::WARN, "found", "run it"}, "found → [dim]run it[/dim]"},
      {{"x", CheckStatus::PASS, "fine", "run it"}, "fine"},
      {{"x", CheckStatus::FAIL, "broken", ""}, "broken"},
      {{"x", CheckStatus::PASS, "", ""}, ""},
      {{"x", CheckStatus::WARN, "[red]path", "[x]"}, "\\[red]path → [dim]\\[x][/dim]"},
  };
  for (const auto& c : cases) EXPECT_EQ(doctor_detail_cell(c.result), c.cell) << c.result.detail;
}

}  // namespace
}  // namespace tolvek::commands::setup
