#pragma once
// Shared by the setup tests: the real binary run with a pipe on standard input in a clean agent
// environment, the wizard on a pseudo-terminal, and a snapshot of a folder's files to show that
// nothing was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/pty_session.hpp"
#include "support/test_support.hpp"
#include "wiring/agent_presence.hpp"

namespace tolvek::testing {

// Every file and folder below `root` (".git" left out) with its content; links as their target.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(root);
    if (*rel.begin() == ".git") {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink())
      files[rel.string()] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      files[rel.string() + "/"] = "";
    else
      files[rel.string()] = read_raw(it->path());
  }
  return files;
}

// The real binary with standard input a pipe, HOME and the tool folder in `home`, no agent's
// environment variables and no platform credential from the caller's environment.
inline TolvekRun run_setup_binary(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& home,
                                  const std::map<std::string, std::string>& extra = {},
                                  const std::string& stdin_data = "") {
  std::vector<std::string> argv{tolvek_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  core::RunOptions options;
  options.cwd = cwd;
  options.stdin_data = stdin_data;
  options.env_set = {{"HOME", home.string()},
                     {"TOLVEK_HOME", (home / ".tolvek").string()},
                     {"NO_COLOR", "1"},
                     {"PATH", fs::path(tolvek_binary()).parent_path().string() + ":/usr/bin:/bin"}};
  for (const auto& [name, value] : extra) options.env_set[name] = value;
  for (std::string_view name : wiring::agent_presence::AGENT_ENV_VARS) {
    if (!options.env_set.count(std::string(name))) options.env_unset.emplace_back(name);
  }
  for (const char* name : {"CODEX_HOME", "TOLVEK_API_KEY", "TOLVEK_API_URL", "TOLVEK_AGENT", "XDG_CONFIG_HOME"}) {
    if (!options.env_set.count(name)) options.env_unset.emplace_back(name);
  }
  core::RunResult result = core::run_process(argv, options);
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  return TolvekRun{result.exit_code, result.out, result.err};
}

// The wizard (`tolvek setup ...`) on a pseudo-terminal: HOME and the tool folder in `home`, no
// platform credential or endpoint unless `extra` gives one, and first on PATH a browser opener that
// records each address in bin/opened and an npx that records its arguments in bin/npx-calls and
// installs nothing (the platform skills step then names the command to run by hand).
class WizardTerminal : public ::testing::Test {
 protected:
  WizardTerminal() {
    write_raw(bin.path() / "xdg-open", "#!/bin/sh\necho \"$@\" >> \"" + (bin.path() / "opened").string() + "\"\n");
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    write_npx("echo \"$@\" >> \"" + (bin.path() / "npx-calls").string() + "\"\nexit 1\n");
  }
  void write_npx(const std::string& body) const {
    write_raw(bin.path() / "npx", "#!/bin/sh\n" + body);
    fs::permissions(bin.path() / "npx", fs::perms::owner_all);
  }

  std::unique_ptr<PtySession> start_setup(const fs::path& cwd, const std::map<std::string, std::string>& extra,
                                          const std::vector<std::string>& args) const {
    std::map<std::string, std::string> env{
        {"HOME", home.path().string()},
        {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
        {"NO_COLOR", "1"},
        {"TERM", "xterm"},
        {"TOLVEK_API_KEY", ""},
        {"TOLVEK_API_URL", ""},
        {"PATH", bin.path().string() + ":" + fs::path(tolvek_binary()).parent_path().string() + ":/usr/bin:/bin"}};
    for (const auto& [name, value] : extra) env[name] = value;
    std::vector<std::string> argv{tolvek_binary(), "setup"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<PtySession>(argv, cwd, env);
  }

  TempDir home;
  TempDir bin;
};

}  // namespace tolvek::testing
