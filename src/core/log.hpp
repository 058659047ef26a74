#pragma once
// Debug logger on stderr, switched on by TOLVEK_DEBUG (any non-empty value but "0").
#include <string_view>

namespace tolvek::core {

bool debug_enabled();
// "tolvek[<module>] <message>" on stderr when enabled; never throws.
void debug(std::string_view module, std::string_view message);

}  // namespace tolvek::core
