#include "utils/dir_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "utils/filelock.hpp"

namespace tolvek::utils {

namespace fs = std::filesystem;

namespace {

constexpr const char* PID_FILE = "pid";
constexpr int GUARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int SIGNAL_COUNT = sizeof(GUARDED_SIGNALS) / sizeof(GUARDED_SIGNALS[0]);

// State the signal handler reads: plain buffers, so the handler only makes async-signal-safe calls.
char g_lock_dir[4096];
char g_pid_file[4096];
volatile std::sig_atomic_t g_signal_guard_active = 0;
struct sigaction g_previous[SIGNAL_COUNT];
// This process holds a lock folder right now (a folder naming our own pid is otherwise stale).
bool g_held_here = false;

void remove_lock_files(const char* pid_file, const char* dir) noexcept {
  ::unlink(pid_file);
  ::rmdir(dir);
}

extern "C" void on_guarded_signal(int sig) {
  if (g_signal_guard_active) {
    g_signal_guard_active = 0;
    remove_lock_files(g_pid_file, g_lock_dir);
  }
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    if (GUARDED_SIGNALS[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);
}

bool install_signal_guard(const fs::path& dir) {
  if (g_signal_guard_active) return false;
  const std::string dir_text = dir.string();
  const std::string pid_text = (dir / PID_FILE).string();
  if (dir_text.size() >= sizeof(g_lock_dir) || pid_text.size() >= sizeof(g_pid_file)) return false;
  std::memcpy(g_lock_dir, dir_text.c_str(), dir_text.size() + 1);
  std::memcpy(g_pid_file, pid_text.c_str(), pid_text.size() + 1);
  struct sigaction action {};
  action.sa_handler = on_guarded_signal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < SIGNAL_COUNT; ++i) ::sigaction(GUARDED_SIGNALS[i], &action, &g_previous[i]);
  g_signal_guard_active = 1;
  return true;
}

void remove_signal_guard() {
  g_signal_guard_active = 0;
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    struct sigaction current {};
    ::sigaction(GUARDED_SIGNALS[i], nullptr, &current);
    // A handler that already ran has put the previous action back itself.
    if (current.sa_handler == on_guarded_signal) ::sigaction(GUARDED_SIGNALS[i], &g_previous[i], nullptr);
  }
}

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime; they are delivered when it ends.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : GUARDED_SIGNALS) sigaddset(&blocked, sig);
    ::sigprocmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_{};
};

std::optional<long> read_owner_pid(const fs::path& dir) {
  const auto text = core::read_file(dir / PID_FILE, core::RECORD_READ_LIMIT);
  if (!text) return std::nullopt;
  const std::string digits = core::strip(*text);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

// mkdir of the lock folder with our pid written inside; false when the folder exists.
bool try_create(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    if (err == EEXIST) return false;
    throw fs::filesystem_error("could not create lock folder", dir, std::error_code(err, std::generic_category()));
  }
  const fs::path pid_file = dir / PID_FILE;
  int err = 0;
  {
    const core::UniqueFd fd(::open(pid_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      err = errno;
    } else {
      const std::string text = std::to_string(::getpid()) + "\n";
      if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) err = errno ? errno : EIO;
    }
  }
  if (err != 0) {
    remove_lock_files(pid_file.c_str(), dir.c_str());
    throw fs::filesystem_error("could not record the lock owner", pid_file,
                               std::error_code(err, std::generic_category()));
  }
  return true;
}

// True when the folder records a process id and no process with that id runs.
bool lock_owner_is_gone(const fs::path& dir) {
  const auto pid = read_owner_pid(dir);
  if (!pid) return false;
  if (*pid == static_cast<long>(::getpid())) return !g_held_here;
  if (::kill(static_cast<pid_t>(*pid), 0) == 0) return false;
  return errno == ESRCH;
}

}  // namespace

std::optional<DirLock> DirLock::acquire(const fs::path& dir) {
  // A signal between creating the folder and arming its clean-up would leave a lock without an
  // owner, which nobody takes over: the guarded signals wait until the clean-up is armed.
  const SignalBlock block;
  bool created = try_create(dir);
  if (!created) {
    if (!lock_owner_is_gone(dir)) return std::nullopt;
    // Two processes may find the same dead owner: the takeover itself is serialised, and the
    // owner is checked again under that guard, so a fresh lock is never removed.
    auto guard = FileLock::acquire(fs::path(dir.string() + ".takeover"), std::chrono::milliseconds(2000));
    if (!guard || !lock_owner_is_gone(dir)) return std::nullopt;
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return std::nullopt;
    created = try_create(dir);
    if (!created) return std::nullopt;
  }
  DirLock lock(dir);
  lock.held_ = true;
  lock.guards_signals_ = install_signal_guard(dir);
  g_held_here = true;
  return lock;
}

DirLock::DirLock(DirLock&& other) noexcept
    : dir_(std::move(other.dir_)), held_(other.held_), guards_signals_(other.guards_signals_) {
  other.held_ = false;
  other.guards_signals_ = false;
}

DirLock& DirLock::operator=(DirLock&& other) noexcept {
  if (this != &other) {
    release();
    dir_ = std::move(other.dir_);
    held_ = other.held_;
    guards_signals_ = other.guards_signals_;
    other.held_ = false;
    other.guards_signals_ = false;
  }
  return *this;
}

DirLock::~DirLock() { release(); }

void DirLock::release() noexcept {
  if (!held_) return;
  held_ = false;
  // No guarded signal may slip in between removing the folder and restoring the handlers.
  const SignalBlock block;
  remove_lock_files((dir_ / PID_FILE).c_str(), dir_.c_str());
  if (guards_signals_) {
    remove_signal_guard();
    guards_signals_ = false;
  }
  g_held_here = false;
}

}  // namespace tolvek::utils
