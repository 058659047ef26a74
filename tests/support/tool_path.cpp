// Compiled into each test executable on its own, naming the tool built with the same flags.
#include "support/test_support.hpp"

namespace tolvek::testing {

const char* tolvek_binary() { return TOLVEK_TOOL_PATH; }

}  // namespace tolvek::testing
