/*
 * Each test builds a throwaway repository, puts a hook file, configuration or marker document in
 * it, runs the whole list of health checks and judges single results picked out by label. The
 * temporary home is set up before the repository and the checks, so that the settings of the
 * person running the tests stay out of the results. Table rows carry a name that is printed when
 * an expectation fails.
 */
#include "services/doctor_service.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "wiring/installer.hpp"

namespace tolvek::services::doctor_service {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;
using testing::write_raw;

// The pointer leads into `results`, so the vector must outlive it. A null result is an answer too:
// it means the check was left out of the list, not that it passed.
const CheckResult* doctor_find(const std::vector<CheckResult>& results, const std::string& label) {
  for (const CheckResult& result : results) {
    if (result.label == label) return &result;
  }
  return nullptr;
}

TEST(DoctorChecks, CodexCliTrustIsReadFromItsConfiguration) {
  // Makes one TOML line whose key has 150,000 parts: the first "a", then 149,999 times ".a". The
  // table below keeps only a pointer to this text, so the string must stay alive and unchanged
  // until the loop ends.
  std::string deep = "a";
  for (int i = 1; i < 150000; ++i) deep += ".a";
  deep += " = 1\n";
  const struct {
    const char* name;
    const char* config;  // nullptr: no config.toml
    bool trusted;
    const char* says = nullptr;  // in the details of both checks
  } cases[] = {
      {"no configuration", nullptr, false},
      {"other project trusted", "[projects.\"/elsewhere\"]\ntrust_level = \"trusted\"\n", false},
      {"this project untrusted", "[projects.\"@ROOT@\"]\ntrust_level = \"untrusted\"\n", false},
      {"this project trusted", "model = \"o3\"\n\n[projects.\"@ROOT@\"]\ntrust_level = \"trusted\"\n", true},
      {"not TOML", "[[[", false},
      {"a dotted key 150,000 parts long", deep.c_str(), false, "config.toml cannot be read as TOML (nested more than"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that no row sees the configuration or hooks of the row before
    // it.
    TempHome home;
    TempDir codex_home;
    ScopedEnv env{{"CODEX_HOME", codex_home.path().string()}};
    GitRepo repo;
    // Puts Codex CLI to use in this repository; without that the project trust check is missing
    // from the list, as the next test shows.
    wiring::installer::install_session_start_hooks(repo.path(), {"codex"});
    if (c.config) {
      std::string text = c.config;
      const std::string root = repo.path().string();
      // The repository's path is known only at run time, so the six characters of the placeholder
      // are replaced here. Rows without it, such as the one for another project, are written as
      // they stand.
      if (const auto at = text.find("@ROOT@"); at != std::string::npos) text.replace(at, 6, root);
      write_raw(codex_home.path() / "config.toml", text);
    }
    const std::vector<CheckResult> results = run_doctor_checks(repo.path());
    // Rows nobody reviewed in Codex CLI yet run nowhere, whatever the project's trust.
    const CheckResult* hooks = doctor_find(results, "Codex CLI hooks");
    ASSERT_NE(hooks, nullptr) << c.name;
    EXPECT_EQ(hooks->status, CheckStatus::WARN) << c.name << ": " << hooks->detail;
    EXPECT_EQ(hooks->fix, "open Codex CLI in this repository and trust tolvek's hooks with /hooks") << c.name;
    const CheckResult* trust = doctor_find(results, "Codex CLI project trust");
    ASSERT_NE(trust, nullptr) << c.name;
    // Only an explicit "trusted" for this very path passes. A missing or unreadable configuration
    // gives a warning, not a failed check.
    EXPECT_EQ(trust->status, c.trusted ? CheckStatus::PASS : CheckStatus::WARN) << c.name;
    EXPECT_NE(trust->detail.find("only for a trusted project"), std::string::npos) << c.name;
    EXPECT_NE(trust->detail.find("hooks feature"), std::string::npos) << c.name;
    if (c.says) {
      EXPECT_NE(hooks->detail.find(c.says), std::string::npos) << c.name << ": " << hooks->detail;
      EXPECT_NE(trust->detail.find(c.says), std::string::npos) << c.name << ": " << trust->detail;
    }
  }
}

TEST(DoctorChecks, AnAgentThatIsNotUsedHereIsNotChecked) {
  TempHome home;
  GitRepo repo;
  const std::vector<CheckResult> results = run_doctor_checks(repo.path());
  EXPECT_EQ(doctor_find(results, "Claude Code hooks"), nullptr);
  EXPECT_EQ(doctor_find(results, "Codex CLI project trust"), nullptr);
  // The file alone is enough to make the agent count as used here. Its hooks are still not
  // installed, hence a warning with the command that installs them.
  repo.write("CLAUDE.md", "# x\n");
  const std::vector<CheckResult> with_claude = run_doctor_checks(repo.path());
  const CheckResult* claude = doctor_find(with_claude, "Claude Code hooks");
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->status, CheckStatus::WARN);
  EXPECT_EQ(claude->fix, "tolvek setup ensure --agent claude-code");
}

TEST(DoctorChecks, AGitHookPassesOnlyWhenItsBlockRuns) {
  constexpr const char* kPre = "bash scripts/tolvek-attestation-check.sh";
  // This block tests only that the script exists and that tolvek is on the search path. Its `||
  // exit $?` hands a failing script's exit code on to the hook, while a passing script lets the
  // hook continue.
  constexpr const char* kEarlierBlock =
      "# >>> tolvek >>>\nif [ -f 'scripts/tolvek-attestation-check.sh' ] && command -v tolvek >/dev/null 2>&1; "
      "then\n  bash scripts/tolvek-attestation-check.sh || exit $?\nfi\n# <<< tolvek <<<\n";
  const struct {
    const char* name;
    // A std::string because some rows are joined from two parts; a plain pointer would dangle once
    // the table is built.
    std::string hook;  // @BLOCK@: the block this version writes
    CheckStatus status;
    const char* says;
  } cases[] = {
      {"installed", "#!/bin/sh\n@BLOCK@\nnpm test\nexit 0\n", CheckStatus::PASS, "installed"},
      {"after the hook's exit", std::string("#!/bin/sh\nnpm test\nexit 0\n\n") + kEarlierBlock, CheckStatus::FAIL,
       "`exit 0` ends the hook before the tolvek block: it never runs"},
      {"after a hook manager's exec", "#!/bin/sh\nexec lefthook run pre-commit\n@BLOCK@\n", CheckStatus::FAIL,
       "`exec lefthook run pre-commit` ends the hook"},
      {"an earlier block", std::string("#!/bin/sh\n") + kEarlierBlock, CheckStatus::WARN,
       "an older tolvek block: it runs the script whatever it holds"},
      {"a python hook", "#!/usr/bin/env python3\nprint('hi')\n", CheckStatus::WARN,
       "a python3 hook: tolvek adds only shell lines"},
      {"a python hook holding the block", std::string("#!/usr/bin/env python3\nprint('hi')\n\n") + kEarlierBlock,
       CheckStatus::FAIL, "a python3 hook holding tolvek's shell block: it fails on every commit"},
  };
  for (const auto& c : cases) {
    TempHome home;
    GitRepo repo;
    std::string text = c.hook;
    if (const auto at = text.find("@BLOCK@"); at != std::string::npos) {
      namespace installer = wiring::installer;
      // The block depends on the repository's path, so it cannot be spelled out in the table and
      // is filled in once the repository exists; 7 is the placeholder's length.
      text.replace(at, 7, installer::hook_block(kPre, installer::block_params(repo.path(), kPre, "")));
    }
    const fs::path hook = repo.path() / ".git/hooks/pre-commit";
    write_raw(hook, text);
    // Git passes over a hook file that is not executable, so the bits are added to the file just
    // written.
    fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
    const std::vector<CheckResult> results = run_doctor_checks(repo.path());
    const CheckResult* found = doctor_find(results, "Git hook pre-commit");
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->status, c.status) << c.name << ": " << found->detail;
    EXPECT_NE(found->detail.find(c.says), std::string::npos) << c.name << ": " << found->detail;
    // Shell lines cannot be added to a python file, so the repair for this row has to carry the
    // shell command itself.
    if (std::string(c.name) == "a python hook") {
      EXPECT_NE(found->fix.find("( s='scripts/tolvek-attestation-check.sh'; "), std::string::npos) << found->fix;
    }
  }
}

// Git expands a leading `~/` in this setting to the home folder. The check has to do the same: the
// detail must show the full path below the temporary home, where the folder really exists.
TEST(DoctorChecks, ReadsTheHooksPathAsGitDoes) {
  TempHome home;
  GitRepo repo;
  fs::create_directories(home.path() / "hooks");
  repo.git({"config", "core.hooksPath", "~/hooks"});
  const CheckResult* found = nullptr;
  const std::vector<CheckResult> results = run_doctor_checks(repo.path());
  found = doctor_find(results, "core.hooksPath");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->status, CheckStatus::PASS) << found->detail;
  EXPECT_EQ(found->detail, (home.path() / "hooks").string());
}

}  // namespace
}  // namespace tolvek::services::doctor_service
