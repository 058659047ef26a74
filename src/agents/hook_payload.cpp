/*
 * Reads standard input to its end and parses it as one JSON value, turning failures into null or,
 * for the payload, an empty object.
 */
#include "agents/hook_payload.hpp"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "core/json.hpp"

namespace tolvek::agents {

using core::Value;

namespace {

constexpr std::size_t kMaxHookPayloadBytes = 16u << 20;

}  // namespace

Value read_hook_input() {
  try {
    // On a terminal the read would wait for someone to type.
    if (::isatty(STDIN_FILENO)) return nullptr;
    std::string data;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return nullptr;
      }
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      // Checked after each chunk, so an endless input is cut off early.
      if (data.size() > kMaxHookPayloadBytes) return nullptr;
    }
    return core::try_parse_json(data).value_or(nullptr);
  } catch (...) {
    return nullptr;
  }
}

Value read_hook_payload() {
  Value input = read_hook_input();
  return input.is_object() ? std::move(input) : Value::object();
}

}  // namespace tolvek::agents
