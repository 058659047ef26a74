#pragma once
// Helpers shared by the personal store's tests.
#include <functional>
#include <string>

#include "config/personal_store.hpp"

namespace tolvek::config::personal_store::test {

// The message of the core::InvalidInput that `fn` throws, or "<no core::InvalidInput>".
inline std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const core::InvalidInput& e) {
    return e.what();
  }
  return "<no core::InvalidInput>";
}

}  // namespace tolvek::config::personal_store::test
