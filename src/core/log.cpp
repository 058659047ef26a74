#include "core/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolvek::core {

bool debug_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("TOLVEK_DEBUG");
    return value && *value && std::string_view(value) != "0";
  }();
  return enabled;
}

void debug(std::string_view module, std::string_view message) {
  if (!debug_enabled()) return;
  try {
    std::string line = "tolvek[";
    line.append(module).append("] ").append(message).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
  }
}

}  // namespace tolvek::core
