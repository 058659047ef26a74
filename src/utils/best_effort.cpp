#include "utils/best_effort.hpp"

#include <exception>
#include <string>

#include "core/log.hpp"

namespace tolvek::utils {

bool best_effort(std::string_view label, const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    core::debug("best_effort", std::string(label) + " failed: " + e.what());
  }
  return false;
}

}  // namespace tolvek::utils
