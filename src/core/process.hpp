#pragma once
// The one child-process runner: argv only (never a shell), raw-byte output, a time limit.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::core {

struct RunOptions {
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> stdin_data;  // nullopt: stdin is /dev/null
  std::chrono::milliseconds timeout{30000};
  std::map<std::string, std::string> env_set;  // added to / replacing the inherited environment
  std::vector<std::string> env_unset;
  // When set, only these inherited variables reach the child (env_set is added after them).
  std::optional<std::vector<std::string>> env_allow;
};

struct RunResult {
  bool started = false;    // false: the program could not be run at all
  bool timed_out = false;  // the child was killed at the time limit
  int exit_code = -1;      // -1 unless it exited normally
  std::string out;         // raw bytes
  std::string err;
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

[[nodiscard]] RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// A program started for the user that may rightly go on running (a browser that a browser opener
// starts in the foreground, the post-commit hook's sync): a session of its own, so that neither
// the terminal's Ctrl-C nor the end of this process's group reaches it, every standard stream on
// /dev/null and no other descriptor of this process, waited for at most `wait` and never killed. It is in its own
// session when this returns. exit_code is nullopt while it still runs.
struct LaunchResult {
  bool started = false;
  std::optional<int> exit_code;  // -1 when it ended by a signal
};
[[nodiscard]] LaunchResult launch_detached(const std::vector<std::string>& argv, std::chrono::milliseconds wait);

// git with `args` in `cwd` (adds nothing else to the command line).
[[nodiscard]] RunResult run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

// First entry of PATH that holds an executable `name`.
[[nodiscard]] std::optional<std::filesystem::path> which(const std::string& name);
// The file of the running program (Linux: /proc/self/exe; Windows would ask GetModuleFileNameW).
[[nodiscard]] std::optional<std::filesystem::path> current_executable();

// ---- Processors
// The processors this process may run on (at least one).
[[nodiscard]] unsigned usable_processors();
// Those of them no other work holds now, this process's own included: the machine's processors
// less its load beyond this process, as `make -l` weighs it (the larger of the tasks runnable now
// and the last minute's load average, from /proc/loadavg), at most the usable ones. The usable
// processors where the load cannot be read.
[[nodiscard]] unsigned idle_processors();

namespace detail {
// idle_processors from the text of /proc/loadavg and the processor counts.
[[nodiscard]] unsigned idle_processors(std::string_view loadavg, unsigned usable, unsigned online);
}  // namespace detail

}  // namespace tolvek::core
