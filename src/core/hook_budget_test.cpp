#include "core/hook_budget.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <vector>

namespace tolvek::core {
namespace {

// Runs `body` in a child under a budget; returns the child's exit status, or -1 when it did not
// exit normally.
// `inherit`, when given, runs in the child first: what the hook's caller left it.
template <class Body>
int exit_status_under_budget(HookBudgetLimits limits, Body body, void (*inherit)() = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (inherit) inherit();
    HookBudget budget(limits);
    ::_exit(body(budget));
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(HookBudget, TimeRunningOutEndsTheProcessSilentlyWithStatusZero) {
  const int status = exit_status_under_budget({.time = std::chrono::milliseconds(50)}, [](HookBudget&) {
    for (;;) ::pause();  // a hook stuck on a hostile file
    return 7;
  });
  EXPECT_EQ(status, 0);
}

void block_alarm() {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::sigprocmask(SIG_BLOCK, &alarm, nullptr);
}

void ignore_alarm() { ::signal(SIGALRM, SIG_IGN); }

// The caller's signal mask and dispositions are the caller's: the time runs out all the same, and
// an alarm the caller left pending does not end the hook before it starts.
TEST(HookBudget, TimeRunsOutWhateverTheCallerLeftOfTheAlarm) {
  struct Case {
    const char* name;
    void (*inherit)();
  };
  const std::vector<Case> cases = {
      {"alarm blocked", block_alarm},
      {"alarm ignored", ignore_alarm},
      {"alarm blocked and ignored",
       [] {
         block_alarm();
         ignore_alarm();
       }},
      {"alarm blocked and pending",
       [] {
         block_alarm();
         ::raise(SIGALRM);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int status = exit_status_under_budget(
        {.time = std::chrono::milliseconds(50)},
        [&](HookBudget&) {
          if (::write(pipe_fds[1], "s", 1) != 1) return 3;
          for (;;) ::pause();  // a hook whose input never ends
          return 7;
        },
        c.inherit);
    ::close(pipe_fds[1]);
    char byte = 0;
    EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 1);  // the hook began
    ::close(pipe_fds[0]);
    EXPECT_EQ(status, 0);
  }
}

TEST(HookBudget, HoldDefersTheEndUntilTheWriteIsDone) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int status = exit_status_under_budget({.time = std::chrono::milliseconds(20)}, [&](HookBudget&) {
    {
      HookBudgetHold hold;
      // The time runs out in here: the end waits, pending.
      sigset_t pending;
      do {
        ::usleep(1000);
        sigpending(&pending);
      } while (!sigismember(&pending, SIGALRM));
      if (::write(pipe_fds[1], "w", 1) != 1) return 3;
    }
    return 5;  // never reached: the end comes as the hold is let go
  });
  ::close(pipe_fds[1]);
  char byte = 0;
  EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 1);
  ::close(pipe_fds[0]);
  EXPECT_EQ(status, 0);
}

TEST(HookBudget, DisarmedBudgetLetsTheAnswerThrough) {
  const int status = exit_status_under_budget({.time = std::chrono::milliseconds(30)}, [](HookBudget& budget) {
    budget.disarm();
    ::usleep(80'000);
    return 4;
  });
  EXPECT_EQ(status, 4);
}

TEST(HookBudget, MemoryBeyondTheCeilingFailsToAllocate) {
  if (!memory_ceiling_applies()) GTEST_SKIP() << "the sanitizers need the address space the ceiling takes away";
  const int status = exit_status_under_budget({.memory_bytes = std::size_t{512} << 20}, [](HookBudget&) {
    try {
      std::vector<char> big(std::size_t{2} << 30, 'x');
      return big[12345] == 'x' ? 1 : 2;
    } catch (const std::bad_alloc&) {
      return 9;
    }
  });
  EXPECT_EQ(status, 9);
}

}  // namespace
}  // namespace tolvek::core
