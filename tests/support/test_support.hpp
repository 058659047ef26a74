#pragma once
// Fixtures shared by the tests: temporary folders, a temporary HOME, git repositories and a
// runner for the real binary.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/scoped_env.hpp"

namespace tolvek::testing {

namespace fs = std::filesystem;

// A fresh folder under the system temp dir, removed (recursively) on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  // Writes `content` to path()/relative, creating parents; returns the full path.
  fs::path write(const std::string& relative, const std::string& content) const;
  std::string read(const std::string& relative) const;

 private:
  fs::path path_;
};

// Points HOME (and TOLVEK_HOME) at a temporary folder for its lifetime, restoring them after.
class TempHome {
 public:
  TempHome();
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// A temporary git repository on branch main (user name/email set, signing off), with one empty
// commit unless `with_initial_commit` is false.
class GitRepo {
 public:
  explicit GitRepo(bool with_initial_commit = true);
  const fs::path& path() const { return dir_.path(); }
  fs::path write(const std::string& relative, const std::string& content) const {
    return dir_.write(relative, content);
  }
  // Runs git in the repository; fails the test when git fails.
  std::string git(const std::vector<std::string>& args) const;

 private:
  TempDir dir_;
};

// Adds a submodule at `at` (relative to `repo`) that holds `files` (relative to the submodule),
// committed in both: what `git clone --recurse-submodules` of a repository that has it leaves.
void add_submodule(const GitRepo& repo, const std::string& at, const std::map<std::string, std::string>& files);

// Raw file access for tests that check exact bytes and permission bits.
void write_raw(const fs::path& path, const std::string& bytes);  // creates parent folders
std::string read_raw(const fs::path& path);                      // empty when unreadable
unsigned mode_of(const fs::path& path);                          // permission bits; fails the test when absent

// What a write of the tool killed between naming its temporary and the rename leaves beside
// `target`: `bytes` under the temporary's name, which carries the file's own inode number.
fs::path killed_temporary(const fs::path& target, const std::string& bytes);

// The tool under test: the build of it that sits beside the running test executable (the test
// objects are compiled once and linked into both the plain and the sanitized suite).
const char* tolvek_binary();

// Runs the built tolvek binary; NO_COLOR=1 is always set unless `env` gives it another value.
struct TolvekRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};
TolvekRun run_tolvek(const std::vector<std::string>& args, const std::optional<fs::path>& cwd = std::nullopt,
                     const std::optional<std::string>& stdin_data = std::nullopt,
                     const std::map<std::string, std::string>& env = {});

// An environment for run_tolvek in which no coding agent is recognised: every variable the agent
// table reads to recognise an agent or its session, and the tool's own agent and session
// variables, set empty; `extra` goes on top.
std::map<std::string, std::string> agent_free_env(std::map<std::string, std::string> extra = {});

// The root of the source tree (for the shipped sample files).
fs::path source_dir();

// Runs body(i) for each i in [first, first + count) in a forked child process of its own and
// returns the children's ids; a child exits 1 when body throws, else 0.
std::vector<pid_t> fork_workers(int first, int count, const std::function<void(int)>& body);
// Waits for every worker; each must have exited with status 0.
void expect_workers_succeed(const std::vector<pid_t>& workers);

}  // namespace tolvek::testing
