#pragma once
// A program run on a pseudo-terminal of its own, for tests of interactive views: its output is
// collected, keys are typed into it, and the terminal's settings can be read at any time.
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.hpp"

namespace tolvek::testing {

class PtySession {
 public:
  // Starts `argv` (a program path first) in `cwd` with the test's environment plus `env`, as the
  // session leader of a new 100x40 terminal.
  PtySession(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::map<std::string, std::string>& env = {});
  // Kills the program if it still runs.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  void type(std::string_view keys);
  // Waits until `text` shows in the output written since the last mark(); false at the deadline.
  bool wait_for(std::string_view text, std::chrono::seconds deadline = std::chrono::seconds(20));
  // Waits until the program has turned the terminal's echo off; false at the deadline. A hidden
  // prompt may show its question before echo goes off, and turning echo off discards what was typed
  // ahead, so a test types a hidden answer only after this.
  bool wait_echo_off(std::chrono::seconds deadline = std::chrono::seconds(10));
  // For a hidden prompt: waits for `question`, then for echo to go off, then marks and types `keys`.
  // False when either never happened.
  bool answer_hidden(std::string_view question, std::string_view keys);
  // Later waits look only at what comes after this point.
  void mark();
  // Output since the last mark().
  std::string since_mark() const;
  const std::string& output() const { return output_; }
  // The exit status (128 + the signal when killed by one); nullopt at the deadline.
  std::optional<int> wait_exit(std::chrono::seconds deadline = std::chrono::seconds(20));
  // The terminal's current settings, and those it had before the program started.
  termios settings() const;
  const termios& initial_settings() const { return initial_; }

 private:
  void pump(std::chrono::milliseconds wait);

  core::UniqueFd master_;
  core::UniqueFd slave_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_;
  std::size_t mark_ = 0;
  termios initial_{};
};

}  // namespace tolvek::testing
