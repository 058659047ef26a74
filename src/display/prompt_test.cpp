#include <gtest/gtest.h>

#include <sstream>

#include "display/output.hpp"

namespace tolvek::display {
namespace {

// End of input takes the default, and says so, so that a caller need not act on an answer
// nobody gave.
TEST(Prompts, EndOfInputTakesTheDefaultAndIsNoted) {
  struct Case {
    const char* name;
    std::string input;
    bool default_value;
    bool answer;
    bool ended;
  } cases[] = {
      {"typed yes", "y\n", false, true, false},
      {"blank line", "\n", true, true, false},
      {"end of input, default yes", "", true, true, true},
      {"end of input, default no", "", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, err;
    std::istringstream in(c.input);
    capture_output(&out, &err);
    set_input(&in);
    EXPECT_EQ(confirm("Go?", c.default_value), c.answer);
    EXPECT_EQ(input_ended(), c.ended);
    set_input(nullptr);
    capture_output(nullptr, nullptr);
  }
}

}  // namespace
}  // namespace tolvek::display
