/*
 * Builds each message as one string and hands it to stderr in one write, debug lines only when the
 * environment asks.
 */
#include "core/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolvek::core {

bool debug_enabled() {
  // Read once, on the first call: later changes to the variable have no effect.
  static const bool enabled = [] {
    const char* value = std::getenv("TOLVEK_DEBUG");
    return value && *value && std::string_view(value) != "0";
  }();
  return enabled;
}

namespace {

void write_log_line(std::string_view module, std::string_view level, std::string_view message) {
  // A failed allocation drops the line rather than throwing.
  try {
    std::string line = "tolvek[";
    line.append(module).append("] ").append(level).append(message).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
  }
}

}  // namespace

void debug(std::string_view module, std::string_view message) {
  if (debug_enabled()) write_log_line(module, "", message);
}

void warning(std::string_view module, std::string_view message) { write_log_line(module, "warning: ", message); }

}  // namespace tolvek::core
