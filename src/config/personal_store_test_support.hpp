#pragma once
// Helpers shared by the personal store's tests.
#include <functional>
#include <string>

#include "config/personal_store.hpp"

namespace tolvek::config::personal_store::test {

// The message of the PersonalStoreError that `fn` throws, or "<no PersonalStoreError>".
inline std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const PersonalStoreError& e) {
    return e.what();
  }
  return "<no PersonalStoreError>";
}

}  // namespace tolvek::config::personal_store::test
