#include "services/doctor_service.hpp"

#include <gtest/gtest.h>

#include "hooks/installer.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::doctor_service {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;
using testing::write_raw;

const CheckResult* doctor_find(const std::vector<CheckResult>& results, const std::string& label) {
  for (const CheckResult& result : results) {
    if (result.label == label) return &result;
  }
  return nullptr;
}

TEST(DoctorChecks, CodexCliTrustIsReadFromItsConfiguration) {
  const struct {
    const char* name;
    const char* config;  // nullptr: no config.toml
    bool trusted;
  } cases[] = {
      {"no configuration", nullptr, false},
      {"other project trusted", "[projects.\"/elsewhere\"]\ntrust_level = \"trusted\"\n", false},
      {"this project untrusted", "[projects.\"@ROOT@\"]\ntrust_level = \"untrusted\"\n", false},
      {"this project trusted", "model = \"o3\"\n\n[projects.\"@ROOT@\"]\ntrust_level = \"trusted\"\n", true},
      {"not TOML", "[[[", false},
  };
  for (const auto& c : cases) {
    TempHome home;
    TempDir codex_home;
    ScopedEnv env{{"CODEX_HOME", codex_home.path().string()}};
    GitRepo repo;
    hooks::installer::install_session_start_hooks(repo.path(), {"codex"});
    if (c.config) {
      std::string text = c.config;
      const std::string root = repo.path().string();
      if (const auto at = text.find("@ROOT@"); at != std::string::npos) text.replace(at, 6, root);
      write_raw(codex_home.path() / "config.toml", text);
    }
    const std::vector<CheckResult> results = run_doctor_checks(repo.path());
    const CheckResult* hooks = doctor_find(results, "Codex CLI hooks");
    ASSERT_NE(hooks, nullptr) << c.name;
    EXPECT_EQ(hooks->status, CheckStatus::PASS) << c.name << ": " << hooks->detail;
    const CheckResult* trust = doctor_find(results, "Codex CLI project trust");
    ASSERT_NE(trust, nullptr) << c.name;
    EXPECT_EQ(trust->status, c.trusted ? CheckStatus::PASS : CheckStatus::WARN) << c.name;
    EXPECT_NE(trust->detail.find("only for a trusted project"), std::string::npos) << c.name;
    EXPECT_NE(trust->detail.find("hooks feature"), std::string::npos) << c.name;
  }
}

TEST(DoctorChecks, AnAgentThatIsNotUsedHereIsNotChecked) {
  TempHome home;
  GitRepo repo;
  const std::vector<CheckResult> results = run_doctor_checks(repo.path());
  EXPECT_EQ(doctor_find(results, "Claude Code hooks"), nullptr);
  EXPECT_EQ(doctor_find(results, "Codex CLI project trust"), nullptr);
  repo.write("CLAUDE.md", "# x\n");
  const std::vector<CheckResult> with_claude = run_doctor_checks(repo.path());
  const CheckResult* claude = doctor_find(with_claude, "Claude Code hooks");
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->status, CheckStatus::WARN);
  EXPECT_EQ(claude->fix, "tolvek setup ensure --agent claude-code");
}

}  // namespace
}  // namespace tolvek::services::doctor_service
