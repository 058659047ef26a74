// Hook commands run as the real binary with the agent's pipe left open after a whole payload: an
// agent's hook runner may keep its end of standard input open, and no hook may wait on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/test_support.hpp"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::TempHome;

// Far above the hooks' own budget, also under the sanitizers: a hook still running by then
// waits on its input.
constexpr auto kPatience = std::chrono::minutes(4);

// A run of the binary whose standard input is a pipe this side keeps open.
struct OpenStdinRun {
  pid_t pid = -1;
  int stdin_fd = -1;
};

// Starts the binary in `cwd` and writes `payload` (small enough for the pipe's buffer) to its
// standard input, which stays open. With `alarm_held`, the binary starts with SIGALRM blocked and
// ignored, as a caller may leave it.
OpenStdinRun start_with_open_stdin(const std::vector<std::string>& args, const fs::path& cwd,
                                   const std::string& payload, bool alarm_held = false) {
  int in[2];
  if (::pipe(in) != 0) return {};
  const auto env = testing::agent_free_env({{"NO_COLOR", "1"}});
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (alarm_held) {
      sigset_t alarm;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      ::sigprocmask(SIG_BLOCK, &alarm, nullptr);
      ::signal(SIGALRM, SIG_IGN);
    }
    std::vector<char*> argv{const_cast<char*>(testing::tolvek_binary())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (pid < 0) {
    ::close(in[1]);
    return {};
  }
  if (::write(in[1], payload.data(), payload.size()) != static_cast<ssize_t>(payload.size())) {
    ADD_FAILURE() << "payload not written";
  }
  return {pid, in[1]};
}

// The run's exit status, or nullopt when it was still running at `give_up` (it is killed then).
std::optional<int> exit_status_by(const OpenStdinRun& run, std::chrono::steady_clock::time_point give_up) {
  if (run.pid < 0) return std::nullopt;
  std::optional<int> status;
  while (!status && std::chrono::steady_clock::now() < give_up) {
    int raw = 0;
    if (::waitpid(run.pid, &raw, WNOHANG) == run.pid) {
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!status) {
    ::kill(run.pid, SIGKILL);
    ::waitpid(run.pid, nullptr, 0);
  }
  ::close(run.stdin_fd);
  return status;
}

TEST(HookStdin, EveryHookCommandEndsWhileTheAgentKeepsItsPipeOpen) {
  TempHome home;
  GitRepo repo;
  repo.write(
      ".tolvek/.platform/tolvekrules.yaml",
      "process:\n  review:\n    title: Review\n    description: Ask for review.\n    applies_at: [pre_commit]\n");
  const std::string payload =
      R"({"session_id":"6f1d2c3b","hook_event_name":"Notification","message":"Claude needs your permission",)"
      R"("tool_name":"Bash","tool_input":{"command":"git commit -m wip"}})";
  const std::vector<std::vector<std::string>> hooks = {
      {"attention", "record", "--from-hook", "--agent", "claude-code"},
      {"ledger", "mark", "spec-approved", "--from-hook", "--agent", "claude-code"},
      {"rules", "context", "--phase", "pre_commit", "--event", "PreToolUse", "--agent", "claude-code"},
      {"loop", "gate", "--agent", "claude-code"},
      {"loop", "status", "--brief", "--from-hook", "--agent", "claude-code"},
      {"sync", "--session-start"},
  };
  // The session-start sync starts the background sync only in a repository linked to a project.
  GitRepo linked;
  linked.write(".tolvek/.platform/config.yaml", "project_id: 7\napi_url: http://127.0.0.1:9\n");
  // All at once: each may take its whole time budget.
  std::vector<OpenStdinRun> runs;
  for (const auto& args : hooks) {
    runs.push_back(start_with_open_stdin(args, args[0] == "sync" ? linked.path() : repo.path(), payload));
  }
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    EXPECT_EQ(exit_status_by(runs[i], give_up), 0) << hooks[i][0] << " " << hooks[i][1];
  }
}

// A payload that never ends keeps every hook reading until its time budget ends it; the budget
// fires whatever the caller did to SIGALRM.
TEST(HookStdin, TheBudgetEndsAHookWhoseInputNeverEnds) {
  TempHome home;
  GitRepo repo;
  repo.write(
      ".tolvek/.platform/tolvekrules.yaml",
      "process:\n  review:\n    title: Review\n    description: Ask for review.\n    applies_at: [pre_commit]\n");
  const std::string unfinished = R"({"session_id":"6f1d2c3b","tool_input":{"command":"git commit)";
  struct Case {
    const char* name;
    bool alarm_held;
  };
  const std::vector<Case> cases = {{"as started by an agent", false}, {"SIGALRM blocked and ignored", true}};
  const std::vector<std::string> hook = {"rules",   "context",    "--phase", "pre_commit",
                                         "--event", "PreToolUse", "--agent", "claude-code"};
  std::vector<OpenStdinRun> runs;
  for (const Case& c : cases) runs.push_back(start_with_open_stdin(hook, repo.path(), unfinished, c.alarm_held));
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(exit_status_by(runs[i], give_up), 0) << cases[i].name;
}

}  // namespace
}  // namespace tolvek
