#include "hooks/hook_payload.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/json.hpp"

namespace tolvek::hooks {

using core::Value;

namespace {

constexpr std::size_t kMaxHookPayloadBytes = 16u << 20;

}  // namespace

Value parse_hook_payload(std::string_view text) noexcept {
  try {
    auto value = core::try_parse_json(text);
    if (value && value->is_object()) return *value;
  } catch (...) {
  }
  return Value::object();
}

Value read_hook_payload() {
  try {
    if (::isatty(STDIN_FILENO)) return Value::object();
    std::string data;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Value::object();
      }
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > kMaxHookPayloadBytes) return Value::object();
    }
    return parse_hook_payload(data);
  } catch (...) {
    return Value::object();
  }
}

}  // namespace tolvek::hooks
