#pragma once
// The terminal as the operating system sees it: whether a stream is one, its width, switching
// echo off for hidden input, reading single keys without waiting, and noticing an interrupt.
#include <optional>

namespace tolvek::core {

enum class StdStream { In, Out, Err };

bool is_terminal(StdStream stream);
// True when the stream is the null device: what is printed there reaches no one (a detached run
// started with its output thrown away).
bool is_null_device(StdStream stream);
// Columns of the terminal behind `stream`; nullopt when it is not a terminal or will not say.
[[nodiscard]] std::optional<int> terminal_columns(StdStream stream);

// Turns echo off on standard input while it lives (only when standard input is a terminal). An
// interrupt, termination or hang-up meanwhile puts echo back before the signal ends the process
// as it would have (Ctrl-C: status 130), since the destructor never runs then.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
  unsigned saved_lflag_ = 0;
  bool handlers_installed_ = false;
};

// One byte from standard input when one is ready now (a zero-timeout poll); nullopt when none is
// pending, at end of input, or when polling or reading fails. Changes no terminal setting: in the
// terminal's line mode a key becomes readable only with its line.
[[nodiscard]] std::optional<char> read_pending_byte();

// Puts a terminal on standard input into character mode (keys readable at once, not echoed) while
// it lives, and restores the settings it found when it goes. Does nothing when standard input is
// not a terminal.
class CharacterMode {
 public:
  CharacterMode();
  ~CharacterMode();
  CharacterMode(const CharacterMode&) = delete;
  CharacterMode& operator=(const CharacterMode&) = delete;

 private:
  bool active_ = false;
  unsigned saved_lflag_ = 0;
  unsigned char saved_vmin_ = 0;
  unsigned char saved_vtime_ = 0;
};

// While it lives, SIGINT, SIGTERM and SIGHUP no longer end the process: they are noted, so that a
// loop can stop cleanly and put the terminal back. The previous handlers return when it goes.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  bool interrupted() const;
};

}  // namespace tolvek::core
