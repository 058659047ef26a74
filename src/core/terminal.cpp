/*
 * Tells what the standard streams are attached to, and changes how the terminal on standard input
 * or the interrupting signals behave for the life of an object. EchoOff and CharacterMode save
 * settings when built and put them back when destroyed; EchoOff also catches signals, so that echo
 * returns before they take their earlier effect. InterruptWatch turns the same signals into a
 * flag. The saved signal actions and the flag are shared by the whole file, so only one object of
 * each kind may hold them at a time.
 */
#include "core/terminal.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace tolvek::core {

namespace {
int fd_of(StdStream stream) {
  switch (stream) {
    case StdStream::In:
      return STDIN_FILENO;
    case StdStream::Out:
      return STDOUT_FILENO;
    case StdStream::Err:
      return STDERR_FILENO;
  }
  return STDOUT_FILENO;
}
// A type that a handler can write and ordinary code read without seeing a half-written value.
volatile std::sig_atomic_t terminal_interrupt_noted = 0;

void terminal_note_interrupt(int) { terminal_interrupt_noted = 1; }

// Both arrays of previous actions are indexed in step with this list and must be as long.
constexpr int kTerminalInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction terminal_previous_actions[3];

// The settings EchoOff found, for its signal handler (which may use only async-signal-safe calls).
struct termios echo_saved_settings {};
struct sigaction echo_previous_actions[3];

// The signal is blocked while its own handler runs, so the raise takes effect on return, under the
// previous action just put back.
void echo_restore_and_reraise(int signal_number) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &echo_saved_settings);
  const char newline = '\n';
  (void)!::write(STDOUT_FILENO, &newline, 1);
  for (std::size_t i = 0; i < std::size(kTerminalInterruptSignals); ++i) {
    if (kTerminalInterruptSignals[i] == signal_number) ::sigaction(signal_number, &echo_previous_actions[i], nullptr);
  }
  ::raise(signal_number);
}

}  // namespace

bool is_terminal(StdStream stream) { return ::isatty(fd_of(stream)) == 1; }

bool is_null_device(StdStream stream) {
  struct stat open_file {};
  struct stat null_device {};
  if (::fstat(fd_of(stream), &open_file) != 0 || ::stat("/dev/null", &null_device) != 0) return false;
  // Compares device numbers, not paths, so the null device is recognised under another name too.
  return S_ISCHR(open_file.st_mode) && open_file.st_rdev == null_device.st_rdev;
}

std::optional<int> terminal_columns(StdStream stream) {
  const int fd = fd_of(stream);
  if (::isatty(fd) != 1) return std::nullopt;
  struct winsize size {};
  // A terminal that reports a width of 0 does not know it, which counts as no answer.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

EchoOff::EchoOff() {
  if (::isatty(STDIN_FILENO) != 1) return;
  struct termios settings {};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  saved_lflag_ = static_cast<unsigned>(settings.c_lflag);
  // The handler cannot reach the object, so it gets its own full copy, filled before it is
  // installed.
  echo_saved_settings = settings;
  // Handlers first, so that no moment passes with echo off and no way back.
  struct sigaction action {};
  action.sa_handler = echo_restore_and_reraise;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kTerminalInterruptSignals); ++i) {
    ::sigaction(kTerminalInterruptSignals[i], nullptr, &echo_previous_actions[i]);
    // A signal the process ignores stays ignored.
    if (echo_previous_actions[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kTerminalInterruptSignals[i], &action, nullptr);
  }
  // Set apart from active_, so the destructor gives the signals back even when turning echo off
  // fails.
  handlers_installed_ = true;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings) == 0;
}

EchoOff::~EchoOff() {
  if (handlers_installed_) {
    for (std::size_t i = 0; i < std::size(kTerminalInterruptSignals); ++i) {
      ::sigaction(kTerminalInterruptSignals[i], &echo_previous_actions[i], nullptr);
    }
  }
  if (!active_) return;
  struct termios settings {};
  // Reads the settings afresh and replaces only the local flags, keeping other changes made
  // meanwhile.
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  settings.c_lflag = static_cast<tcflag_t>(saved_lflag_);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings);
}

// Never waits for input: the zero timeout makes select return at once. End of input counts as
// readable, but read then gives 0 bytes and the result is nullopt.
std::optional<char> read_pending_byte() {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(STDIN_FILENO, &readable);
  struct timeval no_wait {};
  if (::select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &no_wait) <= 0) return std::nullopt;
  char byte = 0;
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return std::nullopt;
  return byte;
}

CharacterMode::CharacterMode() {
  if (::isatty(STDIN_FILENO) != 1) return;
  struct termios settings {};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  saved_lflag_ = static_cast<unsigned>(settings.c_lflag);
  saved_vmin_ = settings.c_cc[VMIN];
  saved_vtime_ = settings.c_cc[VTIME];
  // Without ICANON bytes arrive before Enter is pressed; ISIG is untouched, so Ctrl-C still raises
  // its signal.
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // A read blocks until one byte is there, with no timer.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
}

CharacterMode::~CharacterMode() {
  if (!active_) return;
  struct termios settings {};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  settings.c_lflag = static_cast<tcflag_t>(saved_lflag_);
  settings.c_cc[VMIN] = saved_vmin_;
  settings.c_cc[VTIME] = saved_vtime_;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

InterruptWatch::InterruptWatch() {
  // Cleared before the handlers go in, so a signal arriving right after is not lost.
  terminal_interrupt_noted = 0;
  struct sigaction action {};
  action.sa_handler = terminal_note_interrupt;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kTerminalInterruptSignals); ++i) {
    ::sigaction(kTerminalInterruptSignals[i], &action, &terminal_previous_actions[i]);
  }
}

InterruptWatch::~InterruptWatch() {
  for (std::size_t i = 0; i < std::size(kTerminalInterruptSignals); ++i) {
    ::sigaction(kTerminalInterruptSignals[i], &terminal_previous_actions[i], nullptr);
  }
}

bool InterruptWatch::interrupted() const { return terminal_interrupt_noted != 0; }

}  // namespace tolvek::core
