#pragma once
// A ceiling on the wall time and memory of one hook answer. Whatever a repository's cached files
// hold, an agent's turn waits at most this long: when the time runs out the process ends at once,
// silently and with status 0, and an allocation beyond the memory ceiling fails (the hook's
// fail-open handler turns that into silence too). Hook commands print only after disarming, so an
// answer is whole or absent. The time runs out whatever the caller left of SIGALRM: blocked in
// the signal mask, ignored, or pending.
#include <chrono>
#include <cstddef>

namespace tolvek::core {

struct HookBudgetLimits {
  // Far above any honest answer (milliseconds; a first read of a large document, tenths of a
  // second), so that only a hostile cache or payload meets it, even on a loaded machine.
  std::chrono::milliseconds time{5000};
  std::size_t memory_bytes = std::size_t{1} << 30;  // address space; not applied under sanitizers
};

// Whether the memory ceiling is applied in this build: not under the sanitizers, which reserve
// terabytes of address space.
[[nodiscard]] bool memory_ceiling_applies();

class HookBudget {
 public:
  explicit HookBudget(HookBudgetLimits limits = {});
  ~HookBudget();
  HookBudget(const HookBudget&) = delete;
  HookBudget& operator=(const HookBudget&) = delete;

  // Stops the clock and lifts the memory ceiling; call before printing the answer.
  void disarm();

 private:
  bool armed_ = false;
  bool memory_set_ = false;
  unsigned long long old_memory_soft_ = 0;
};

// Holds off the end of the time budget while alive, so a file write in progress completes (the
// end comes right after). Does nothing when no budget is armed.
class HookBudgetHold {
 public:
  HookBudgetHold();
  ~HookBudgetHold();
  HookBudgetHold(const HookBudgetHold&) = delete;
  HookBudgetHold& operator=(const HookBudgetHold&) = delete;

 private:
  bool blocked_ = false;
};

}  // namespace tolvek::core
