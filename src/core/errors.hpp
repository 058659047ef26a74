#pragma once
// The two families of errors a command reports with their message, written for the user.
// InvalidInput: an argument, a document or a stored file the program refuses (its shape, a name,
// a value out of range). Failure: an operation that could not be carried out (a file that cannot
// be read or written, a peer that refused). Catchers that turn a refusal into a usage error or an
// MCP tool result catch these families, never the standard bases, so a library's own
// std::invalid_argument or std::system_error is not mistaken for one.
#include <stdexcept>

namespace tolvek::core {

struct InvalidInput : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tolvek::core
