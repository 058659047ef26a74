/*
 * Creates throwaway folders and git repositories for tests, runs the tool's binary and captures
 * what it gives back, and forks worker processes. A temporary folder underlies the temporary home
 * and the repository, so both vanish with it. Reads and writes through such a folder throw on
 * failure, while git and tool runs record a non-fatal test failure and still return their result.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdlib.h>
#include <cstdio>
#include <iterator>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "agents/agent_table.hpp"
#include "core/env.hpp"

namespace tolvek::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so `pattern` holds the real folder name afterwards.
  std::string pattern = (fs::temp_directory_path() / "tolvek-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  // Canonical, so that paths compare equal to what git and the tool report.
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders without write permission would stop the removal half-way.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Both is_directory and permissions follow links, so without the symlink test a link could
    // change the mode of a folder outside this one.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
  fs::path target = path_ / relative;
  fs::create_directories(target.parent_path());
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file << content;
  // Also catches a failed open: inserting into a stream that never opened leaves it failed.
  if (!file) throw std::runtime_error("cannot write " + target.string());
  return target;
}

std::string TempDir::read(const std::string& relative) const {
  std::ifstream file(path_ / relative, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + (path_ / relative).string());
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

TempHome::TempHome() {
  // `env_` is declared after `dir_` and so destroyed first: the variables are restored before the
  // folder goes.
  env_.set("HOME", dir_.path().string());
  env_.set("TOLVEK_HOME", (dir_.path() / ".tolvek").string());
}

GitRepo::GitRepo(bool with_initial_commit) {
  // init comes first because the config calls write to the repository's own settings, which
  // commits then use whatever HOME holds.
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Tolvek Test"});
  git({"config", "user.email", "test@example.com"});
  git({"config", "commit.gpgsign", "false"});
  if (with_initial_commit) git({"commit", "-q", "--allow-empty", "-m", "initial"});
}

std::string GitRepo::git(const std::vector<std::string>& args) const {
  core::RunResult result = core::run_git(path(), args);
  EXPECT_TRUE(result.ok()) << "git failed: " << result.err;
  return result.out;
}

void add_submodule(const GitRepo& repo, const std::string& at, const std::map<std::string, std::string>& files) {
  // `sub` is deleted on return, so the submodule's recorded URL then leads nowhere; only the clone
  // inside `repo` stays. `files` must not be empty, or the commit has nothing to record and fails
  // the test.
  const GitRepo sub;
  for (const auto& [path, content] : files) sub.write(path, content);
  sub.git({"add", "-A"});
  sub.git({"commit", "-q", "-m", "files"});
  // Git refuses file transport for submodule clones by default, hence the setting for this one
  // command.
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", "-f", sub.path().string(), at});
  repo.git({"commit", "-q", "--no-verify", "-m", "adds a submodule"});
}

TolvekRun run_tolvek(const std::vector<std::string>& args, const std::optional<fs::path>& cwd,
                     const std::optional<std::string>& stdin_data, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{tolvek_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  core::RunOptions options;
  options.cwd = cwd;
  options.stdin_data = stdin_data;
  options.env_set = env;
  options.env_set.emplace("NO_COLOR", "1");
  core::RunResult result = core::run_process(argv, options);
  EXPECT_TRUE(result.started) << "could not run " << tolvek_binary();
  EXPECT_FALSE(result.timed_out) << "tolvek did not finish in time";
  return TolvekRun{result.exit_code, result.out, result.err};
}

std::map<std::string, std::string> agent_free_env(std::map<std::string, std::string> extra) {
  std::map<std::string, std::string> env;
  const auto blank = [&env](std::string_view name) {
    // emplace keeps the first entry, so a variable named by several rows is harmless.
    if (!name.empty()) env.emplace(std::string(name), "");
  };
  for (const agents::AgentRow& row : agents::agent_table()) {
    for (std::string_view name : row.presence_env) blank(name);
    for (const agents::EnvSign& sign : row.detect_env) blank(sign.name);
    blank(row.session_id_env);
  }
  for (std::string_view name : {"TOLVEK_AGENT", "TOLVEK_SESSION_ID", "TOLVEK_LOOP_SESSION_ID"}) blank(name);
  // Assignment, not emplace, so that a value from `extra` replaces the blank already there.
  for (auto& [name, value] : extra) env[name] = std::move(value);
  return env;
}

fs::path source_dir() { return fs::path(TOLVEK_SOURCE_DIR); }

void write_raw(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path killed_temporary(const fs::path& target, const std::string& bytes) {
  // The name needs the inode number, which exists only once the file does. Renaming within one
  // folder keeps it: inode 255 for `a.yaml` gives `.a.yaml.tolvek-tmp-00000000000000ff`.
  const fs::path scratch = target.parent_path() / ".killed-temporary-scratch";
  write_raw(scratch, bytes);
  struct stat st {};
  EXPECT_EQ(::stat(scratch.c_str(), &st), 0) << scratch;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(st.st_ino));
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".tolvek-tmp-" + digits);
  fs::rename(scratch, temp);
  return temp;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644 becomes
  // 0644.
  return st.st_mode & 07777;
}

std::vector<pid_t> fork_workers(int first, int count, const std::function<void(int)>& body) {
  std::vector<pid_t> workers;
  for (int i = first; i < first + count; ++i) {
    const pid_t pid = ::fork();
    EXPECT_GE(pid, 0) << "fork failed";
    // Workers already started are still returned, so the caller can wait for them.
    if (pid < 0) break;
    // The child leaves through _exit, which runs no destructors of the parent's fixtures, so their
    // folders survive. A failed EXPECT in `body` stays in the child's memory; only a throw reaches
    // the parent, as status 1.
    if (pid == 0) {
      int status = 0;
      try {
        body(i);
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    workers.push_back(pid);
  }
  return workers;
}

void expect_workers_succeed(const std::vector<pid_t>& workers) {
  for (const pid_t pid : workers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A worker killed by a signal has no exit status, so WIFEXITED is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker " << pid << " failed";
  }
}

}  // namespace tolvek::testing
