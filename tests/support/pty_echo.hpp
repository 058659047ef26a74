#pragma once
// A hidden prompt shows its question before echo goes off, and turning echo off discards what was
// typed ahead: tests type a hidden answer only once the terminal no longer echoes.
#include <chrono>
#include <thread>

#include "support/pty_session.hpp"

namespace tolvek::testing {

inline bool wait_echo_off(const PtySession& session, std::chrono::seconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if ((session.settings().c_lflag & ECHO) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace tolvek::testing
