#include "core/hook_budget.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace tolvek::core {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryCeilingWorks = false;  // the sanitizers reserve terabytes of address space
constexpr int kSlowdown = 10;                // and run unoptimised code several times slower
#else
constexpr bool kMemoryCeilingWorks = true;
constexpr int kSlowdown = 1;
#endif

void end_silently(int) { ::_exit(0); }

void set_timer(std::chrono::milliseconds time) {
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(time.count() / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>((time.count() % 1000) * 1000);
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

bool memory_ceiling_applies() { return kMemoryCeilingWorks; }

HookBudget::HookBudget(HookBudgetLimits limits) {
  struct sigaction action {};
  action.sa_handler = end_silently;
  sigemptyset(&action.sa_mask);
  // The handler replaces whatever disposition the hook inherited (an ignored SIGALRM too), and
  // the alarm is let through a mask the caller left blocking it: an agent's hook runner decides
  // neither. An alarm the caller left pending is dropped first (ignoring a pending signal
  // discards it), so only this budget's own ends the hook.
  struct sigaction drop {};
  drop.sa_handler = SIG_IGN;
  sigemptyset(&drop.sa_mask);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  if (::sigaction(SIGALRM, &drop, nullptr) == 0 && ::sigaction(SIGALRM, &action, nullptr) == 0 &&
      ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr) == 0) {
    set_timer(limits.time * kSlowdown);
    armed_ = true;
  }
  rlimit memory{};
  if (kMemoryCeilingWorks && ::getrlimit(RLIMIT_AS, &memory) == 0 &&
      (memory.rlim_cur == RLIM_INFINITY || memory.rlim_cur > limits.memory_bytes)) {
    old_memory_soft_ = memory.rlim_cur;
    memory.rlim_cur = limits.memory_bytes;
    memory_set_ = ::setrlimit(RLIMIT_AS, &memory) == 0;
  }
}

HookBudget::~HookBudget() { disarm(); }

void HookBudget::disarm() {
  if (armed_) {
    set_timer(std::chrono::milliseconds(0));
    armed_ = false;
  }
  if (memory_set_) {
    rlimit memory{};
    if (::getrlimit(RLIMIT_AS, &memory) == 0) {
      memory.rlim_cur = static_cast<rlim_t>(old_memory_soft_);
      ::setrlimit(RLIMIT_AS, &memory);
    }
    memory_set_ = false;
  }
}

HookBudgetHold::HookBudgetHold() {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  blocked_ = ::sigprocmask(SIG_BLOCK, &alarm, nullptr) == 0;
}

HookBudgetHold::~HookBudgetHold() {
  if (!blocked_) return;
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
}

}  // namespace tolvek::core
