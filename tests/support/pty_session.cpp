/*
 * Runs a program on a pseudo-terminal and lets a test converse with it. The constructor forks the
 * child onto the slave side, while the parent keeps both ends open and reads the master without
 * blocking. Output reaches output_ only through pump(), which the waiting methods and mark() call,
 * so nothing is collected in between. mark_ is an offset into output_ that limits what wait_for()
 * and since_mark() see, and status_ stays empty until wait_exit() has reaped the child.
 */
#include "support/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <gtest/gtest.h>

extern char** environ;

namespace tolvek::testing {

PtySession::PtySession(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                       const std::map<std::string, std::string>& env) {
  struct winsize size {};
  size.ws_row = 40;
  size.ws_col = 100;
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty failed: " << errno;
    return;
  }
  master_.reset(master);
  slave_.reset(slave);
  ::fcntl(master_.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_.get(), F_SETFD, FD_CLOEXEC);
  ::tcgetattr(slave_.get(), &initial_);

  // Everything the child needs is built before fork: only exec-safe calls happen after it.
  std::vector<std::string> env_items;
  std::set<std::string> replaced;
  for (const auto& [name, value] : env) replaced.insert(name);
  for (char** e = environ; e && *e; ++e) {
    std::string_view item(*e);
    // An inherited variable that env also names is left out, so the child gets env's entry alone:
    // an inherited PATH=/bin gives way to a PATH in env.
    if (!replaced.contains(std::string(item.substr(0, item.find('='))))) env_items.emplace_back(item);
  }
  for (const auto& [name, value] : env) env_items.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken only once env_items is complete, because a growing vector would move
  // its strings and leave them dangling.
  for (std::string& item : env_items) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  const std::string dir = cwd.string();

  pid_ = ::fork();
  if (pid_ == 0) {
    // A new terminal session starts with the default signal actions, whatever the suite inherited
    // (a shell's background job ignores SIGINT and SIGQUIT, which would make Ctrl-C do nothing).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE})
      ::sigaction(signal_number, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    ::ioctl(slave_.get(), TIOCSCTTY, 0);
    ::dup2(slave_.get(), 0);
    ::dup2(slave_.get(), 1);
    ::dup2(slave_.get(), 2);
    // Status 126 means the folder could not be entered, 127 that the program could not be started;
    // _exit skips the exit handlers and buffered output copied from the test process.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  if (pid_ < 0) ADD_FAILURE() << "fork failed: " << errno;
  ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  // A set status_ means the child was already reaped, and its pid may by now belong to another
  // process.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// The wait covers only the first bytes; the non-blocking reads then drain whatever is ready and
// stop at an error or the end.
void PtySession::pump(std::chrono::milliseconds wait) {
  pollfd fd{master_.get(), POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
}

void PtySession::type(std::string_view keys) {
  const ssize_t n = ::write(master_.get(), keys.data(), keys.size());
  EXPECT_EQ(n, static_cast<ssize_t>(keys.size()));
}

bool PtySession::wait_echo_off(std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (settings().c_lflag & ECHO) {
    if (std::chrono::steady_clock::now() >= until) return false;
    pump(std::chrono::milliseconds(5));
  }
  return true;
}

bool PtySession::answer_hidden(std::string_view question, std::string_view keys) {
  if (!wait_for(question) || !wait_echo_off()) return false;
  mark();
  type(keys);
  return true;
}

bool PtySession::wait_for(std::string_view text, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // Searching the collected text from mark_ also finds text that arrived split over two reads.
  while (output_.find(text, mark_) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    pump(std::chrono::milliseconds(50));
  }
  return true;
}

void PtySession::mark() {
  // Output already waiting in the terminal is taken in first, so it counts as before the mark.
  pump(std::chrono::milliseconds(0));
  mark_ = output_.size();
}

std::string PtySession::since_mark() const { return output_.substr(mark_); }

std::optional<int> PtySession::wait_exit(std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!status_ && std::chrono::steady_clock::now() < until) {
    pump(std::chrono::milliseconds(20));
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  // Takes in what the program wrote just before it exited.
  pump(std::chrono::milliseconds(0));
  return status_;
}

termios PtySession::settings() const {
  termios now{};
  ::tcgetattr(slave_.get(), &now);
  return now;
}

}  // namespace tolvek::testing
