#include "core/terminal.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tolvek::core {

namespace {
int fd_of(StdStream stream) {
  switch (stream) {
    case StdStream::In: return STDIN_FILENO;
    case StdStream::Out: return STDOUT_FILENO;
    case StdStream::Err: return STDERR_FILENO;
  }
  return STDOUT_FILENO;
}
}  // namespace

bool is_terminal(StdStream stream) { return ::isatty(fd_of(stream)) == 1; }

std::optional<int> terminal_columns(StdStream stream) {
  const int fd = fd_of(stream);
  if (::isatty(fd) != 1) return std::nullopt;
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

EchoOff::EchoOff() {
  if (::isatty(STDIN_FILENO) != 1) return;
  struct termios settings {};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  saved_lflag_ = static_cast<unsigned>(settings.c_lflag);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings) == 0;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  struct termios settings {};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  settings.c_lflag = static_cast<tcflag_t>(saved_lflag_);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings);
}

}  // namespace tolvek::core
