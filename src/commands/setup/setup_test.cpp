/*
 * Pins the exact plain text of the step lines, running a table of cases through `step_done` or
 * `step_skip` with the output captured.
 */
#include "commands/setup/setup.hpp"

#include <gtest/gtest.h>

#include <string>

#include "display/output.hpp"

namespace tolvek::commands::setup {
namespace {

struct StepCase {
  bool done;
  std::string label;
  std::string detail;
  std::string expected;  // plain rendering
};

TEST(SetupStepLines, DoneAndSkippedLinesRenderTheirMarkerLabelAndDetail) {
  const StepCase cases[] = {
      {true, "Git repository", "", "  ● Git repository\n"},
      {true, "API key", "from config", "  ● API key · from config\n"},
      {false, "Hooks", "no git repository", "  ○ Hooks — no git repository\n"},
      {false, "Hooks", "", "  ○ Hooks\n"},
      {true, "Count", "3", "  ● Count · 3\n"},
      // Label and detail are markup: a tag inside them takes effect.
      {true, "[bold]Project[/bold]", "[dim]x[/dim]", "  ● Project · x\n"},
  };
  for (const StepCase& c : cases) {
    std::string out, err;
    // Both streams go into strings local to this iteration, so the capture has to be switched off
    // before they go out of scope.
    display::capture_output(&out, &err);
    if (c.done)
      step_done(c.label, c.detail);
    else
      step_skip(c.label, c.detail);
    display::capture_output(nullptr, nullptr);
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the message
    // names the failing one.
    EXPECT_EQ(out, c.expected) << c.label << " / " << c.detail;
    EXPECT_EQ(err, "");
  }
}

}  // namespace
}  // namespace tolvek::commands::setup
