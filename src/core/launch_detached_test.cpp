/*
 * Runs real programs through launch_detached and checks both parts of its result: whether the
 * program started, and its exit code if it ended within the wait.
 */
#include <gtest/gtest.h>

#include "core/process.hpp"

namespace tolvek::core {
namespace {

TEST(LaunchDetached, ReportsAnEndWithinTheWaitAndLeavesARunningProgramAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool started;
    std::optional<int> exit_code;
  } cases[] = {
      {"ends well", {"/bin/sh", "-c", "echo to /dev/null; exit 0"}, true, 0},
      {"fails", {"/bin/sh", "-c", "exit 4"}, true, 4},
      {"still running", {"/bin/sleep", "2"}, true, std::nullopt},
      {"not found", {"no-such-program-anywhere"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sleeper gets 100 ms of its 2 seconds, so no code is known yet; programs expected to end
    // get a generous 5000 ms.
    const LaunchResult result = launch_detached(c.argv, std::chrono::milliseconds(c.exit_code ? 5000 : 100));
    EXPECT_EQ(result.started, c.started);
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
}

}  // namespace
}  // namespace tolvek::core
