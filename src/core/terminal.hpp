#pragma once
// The terminal as the operating system sees it: whether a stream is one, its width, and
// switching echo off for hidden input.
#include <optional>

namespace tolvek::core {

enum class StdStream { In, Out, Err };

bool is_terminal(StdStream stream);
// Columns of the terminal behind `stream`; nullopt when it is not a terminal or will not say.
std::optional<int> terminal_columns(StdStream stream);

// Turns echo off on standard input while it lives (only when standard input is a terminal).
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
  unsigned saved_lflag_ = 0;
};

}  // namespace tolvek::core
