#pragma once
// Error families. ValueError mirrors the "kind of value error" the modules raise.
#include <stdexcept>

namespace tolvek {

struct ValueError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct RuntimeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tolvek
