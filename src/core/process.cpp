/*
 * Starts programs with posix_spawnp and answers a few questions about the system they run on.
 * run_process joins the child to pipes, and one poll loop feeds its stdin and drains its output
 * until both outputs close and the child is reaped, or until the deadline, when the child's group
 * is killed; run_git goes through it. launch_detached shares the environment and attribute helpers
 * but has no pipes and merely looks for an early exit. The rest searches PATH, weighs free
 * processors and finds the running executable.
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/unique_fd.hpp"

extern char** environ;

namespace tolvek::core {

namespace {

using Clock = std::chrono::steady_clock;

// Both ends are close-on-exec, so the child keeps just the copies dup2 makes. Were it to inherit
// the write end of its own stdin, it would never read end of file there.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

// Inherited variables pass env_allow first, then lose every name in env_set or env_unset, so a
// replaced name does not appear twice. env_unset wins over env_set: with A=1 and B=2 inherited,
// env_set A=3, B=4 and env_unset B, the child gets A=3 and no B.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::set<std::string> drop(options.env_unset.begin(), options.env_unset.end());
  for (const auto& [name, value] : options.env_set) drop.insert(name);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string name(entry.substr(0, eq));
    if (options.env_allow &&
        std::find(options.env_allow->begin(), options.env_allow->end(), name) == options.env_allow->end()) {
      continue;
    }
    if (!drop.count(name)) env.emplace_back(entry);
  }
  std::set<std::string> unset(options.env_unset.begin(), options.env_unset.end());
  for (const auto& [name, value] : options.env_set) {
    if (!unset.count(name)) env.push_back(name + "=" + value);
  }
  return env;
}

// The pointers lead into the strings of `items`, which must stay alive and unchanged until the
// spawn returns. The closing null ends the array for exec.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Writing to a child that has closed its stdin raises SIGPIPE; it is blocked in this thread for
// the run and a pending one is consumed afterwards, so the process-wide disposition stays as is.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE pending before the run is not this run's, so the destructor leaves it for its
    // owner.
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeBlock() {
    if (!already_pending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        // The zero time-out takes the pending signal without waiting. This must come before the
        // old mask returns, or unblocking would deliver the signal.
        struct timespec zero {};
        while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_{};
  bool already_pending_ = false;
};

// Default signal handling and an empty signal mask in the child, whatever this process uses, plus
// `flags` (its own process group, or its own session).
void init_child_attributes(posix_spawnattr_t& attr, short flags) {
  posix_spawnattr_init(&attr);
  sigset_t empty_mask, all_signals;
  sigemptyset(&empty_mask);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  posix_spawnattr_setsigdefault(&attr, &all_signals);
  // The mask and the default set count only with their flags. Both are needed, since blocked and
  // ignored signals otherwise survive exec.
  posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

}  // namespace

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  if (argv.empty()) return result;

  Pipe in, out, err;
  if (!out.open() || !err.open()) return result;
  const bool feed = options.stdin_data.has_value();
  if (feed && !in.open()) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (feed) {
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  // This happens in the child before exec, so a relative program path with a slash is looked up
  // from `cwd`.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  // Its own process group, so that a time-out kills what the child started too.
  posix_spawnattr_t attr;
  init_child_attributes(attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, which is what lets kill(-pid) reach the whole
  // group.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(options);
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, c_args[0], &actions, &attr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child's ends must close here: while this process held a write end, the output pipes would
  // never report end of file.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (rc != 0) return result;
  result.started = true;

  SigpipeBlock sigpipe_block;
  std::string_view pending_in;
  if (feed) {
    // A view, not a copy: `options` must outlive the loop. The pipe is made non-blocking because a
    // write that waited for room could deadlock with a child that is itself waiting for its output
    // to be read.
    pending_in = *options.stdin_data;
    ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);
    if (pending_in.empty()) in.write.reset();
  }

  const auto deadline = Clock::now() + options.timeout;
  int status = 0;
  bool reaped = false;
  char buf[65536];
  // End of output needs every holder of the pipe to close it, so a descendant that keeps stdout
  // open holds the loop after the child's own exit, up to the time limit.
  while (out.read || err.read || !reaped) {
    if (!reaped && !out.read && !err.read) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) {
        reaped = true;
        break;
      }
    }
    // Cut to whole milliseconds, so less than one left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (out.read) fds[n++] = {out.read.get(), POLLIN, 0};
    if (err.read) fds[n++] = {err.read.get(), POLLIN, 0};
    if (in.write) fds[n++] = {in.write.get(), POLLOUT, 0};
    // With no pipe left, poll is just a 10 ms pause between waitpid calls. Otherwise it wakes at
    // least once a second; the cap also keeps a long timeout within int.
    int wait_ms = static_cast<int>(std::min<long long>(left.count(), n == 0 ? 10 : 1000));
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ::kill(-pid, SIGKILL);
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write.get()) {
        // A write may take only part: of 100,000 bytes, one that takes 65,536 leaves 34,464 for
        // the next round. When all is written, closing the pipe gives the child its end of file.
        // An error such as EPIPE closes it too, and the run goes on collecting output.
        ssize_t w = ::write(in.write.get(), pending_in.data(), std::min<std::size_t>(pending_in.size(), 65536));
        if (w > 0) pending_in.remove_prefix(static_cast<std::size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending_in.empty()) in.write.reset();
        continue;
      }
      UniqueFd& fd = fds[i].fd == out.read.get() ? out.read : err.read;
      std::string& sink = fds[i].fd == out.read.get() ? result.out : result.err;
      // One read per wake-up; a hang-up also leads here, and what is still buffered is read before
      // the 0 that closes the pipe.
      ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    }
  }
  in.write.reset();
  out.read.reset();
  err.read.reset();
  // A child still unreaped here had SIGKILL sent to its group, after a time-out or a failed poll.
  // The wait collects it so that no zombie stays.
  if (!reaped) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

LaunchResult launch_detached(const std::vector<std::string>& argv, std::chrono::milliseconds wait) {
  LaunchResult result;
  if (argv.empty()) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process's descriptors: a pipe the caller's caller holds open (a shell's
  // `7>&1`) would otherwise wait on the child's end, not on this process's.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // Its own session: the terminal's Ctrl-C and this process's end do not reach it.
  posix_spawnattr_t attr;
  init_child_attributes(attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(RunOptions{});
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, c_args[0], &actions, &attr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return result;
  result.started = true;
  const auto deadline = Clock::now() + wait;
  // The child is checked before the clock, so even a zero `wait` looks once. With 25 ms, the
  // checks fall at about 0, 10, 20 and 30 ms.
  while (true) {
    int status = 0;
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    if (w < 0 && errno != EINTR) return result;
    if (Clock::now() >= deadline) return result;
    struct timespec pause {
      0, 10 * 1000 * 1000
    };
    ::nanosleep(&pause, nullptr);
  }
}

RunResult run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back("git");
  argv.insert(argv.end(), args.begin(), args.end());
  // stdin_data stays unset, so git reads end of file from stdin.
  RunOptions options;
  options.cwd = cwd;
  options.timeout = timeout;
  return run_process(argv, options);
}

std::optional<std::filesystem::path> which(const std::string& name) {
  auto runnable = [](const std::filesystem::path& p) {
    // The regular-file test matters because a directory can pass the X_OK check as well.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (runnable(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::string_view rest = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    auto colon = rest.find(':');
    // An empty entry means the current directory: "/a::/b" tries /a, then ".", then /b. The
    // built-in list serves only when PATH is unset, not when it is empty.
    std::string_view dir = rest.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
    if (runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

unsigned usable_processors() {
  // All the system has, beyond the 1,024 a CPU set holds.
  cpu_set_t set;
  CPU_ZERO(&set);
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(std::thread::hardware_concurrency(), 1U);
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

namespace detail {

unsigned idle_processors(std::string_view loadavg, unsigned usable, unsigned online) {
  // "0.52 0.58 0.59 2/455 12345": the load averages of one, five and fifteen minutes, then the
  // tasks runnable now (this one among them) over all tasks, then the last process id.
  std::string_view fields[4];
  for (std::string_view& field : fields) {
    const std::size_t end = loadavg.find(' ');
    if (end == std::string_view::npos) return usable;
    field = loadavg.substr(0, end);
    loadavg.remove_prefix(end + 1);
  }
  double minute = 0;
  unsigned runnable = 0;
  // from_chars stops at the slash, so "2/455" gives 2. The negated comparison also turns away a
  // NaN.
  if (std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), minute).ec != std::errc() ||
      std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), runnable).ec != std::errc() ||
      !(minute >= 0)) {
    return usable;
  }
  // With the sample text and 8 processors, the larger of 0.52 and 2 - 1 is 1, which leaves 7. A
  // minute's load of 3.5 would leave 4.5, cut to 4.
  const double others = std::max(minute, runnable > 0 ? static_cast<double>(runnable - 1) : 0.0);
  const double idle = static_cast<double>(std::max(online, usable)) - others;
  // Handled before the cast, as a load above the processor count makes `idle` negative.
  if (idle < 1) return 0;
  return idle >= usable ? usable : static_cast<unsigned>(idle);
}

}  // namespace detail

unsigned idle_processors() {
  const unsigned usable = usable_processors();
  const UniqueFd fd(::open("/proc/loadavg", O_RDONLY | O_CLOEXEC));
  if (!fd) return usable;
  char buffer[128];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n <= 0) return usable;
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return detail::idle_processors(std::string_view(buffer, static_cast<std::size_t>(n)), usable,
                                 online > 0 ? static_cast<unsigned>(online) : usable);
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  // If the file was deleted after the start, Linux adds " (deleted)" to the link's text, so the
  // path may name nothing that exists.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

}  // namespace tolvek::core
