#pragma once
// The JSON object an agent's hook runner writes to standard input.
#include <string_view>

#include "core/value.hpp"

namespace tolvek::agents {

// The JSON value on stdin, whatever it is; null on empty, unreadable, oversized (over 16 MiB) or
// invalid input, or a TTY. Never throws.
[[nodiscard]] core::Value read_hook_input();
// The object on stdin; an empty object on empty, unreadable, oversized or invalid input, on a
// value that is not an object, or a TTY. Throws only std::bad_alloc (an empty object is an
// allocation too), which a hook command's catch-all turns into silence.
[[nodiscard]] core::Value read_hook_payload();

}  // namespace tolvek::agents
