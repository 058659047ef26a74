#pragma once
// The errors the program tells apart; each message is written for the user.
//
// InvalidInput: an argument, a document or a stored file the program refuses (its shape, a name,
// a value out of range). Two kinds of it are caught on their own:
//   ParseError: JSON, YAML or a regular expression that does not parse. A reader of a user's file
//     says the file is not valid and leaves it alone; the rules reader marks the cache invalid.
//   UnsafePathError: a name from outside input that cannot be one path component ("..", "/",
//     "\\", NUL, empty, or a slug that fails the safe-slug pattern). A batch skips that record.
// Failure: an operation that could not be carried out (a file that cannot be read or written, a
// symbolic link leading out of the workspace, a sign-in or a platform request that failed).
//
// Callers that turn a refusal into a usage error or an MCP tool result catch these families,
// never the standard bases, so that a library's own std::invalid_argument or std::system_error
// is not mistaken for one.
#include <stdexcept>

namespace tolvek::core {

struct InvalidInput : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct ParseError : InvalidInput {
  using InvalidInput::InvalidInput;
};

struct UnsafePathError : InvalidInput {
  using InvalidInput::InvalidInput;
};

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tolvek::core
