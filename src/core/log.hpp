#pragma once
// The log on stderr: debug lines when TOLVEK_DEBUG is set (any non-empty value but "0"), warnings
// always.
#include <string_view>

namespace tolvek::core {

[[nodiscard]] bool debug_enabled();
// "tolvek[<module>] <message>" on stderr when enabled; never throws.
void debug(std::string_view module, std::string_view message);
// "tolvek[<module>] warning: <message>" on stderr; never throws.
void warning(std::string_view module, std::string_view message);

}  // namespace tolvek::core
