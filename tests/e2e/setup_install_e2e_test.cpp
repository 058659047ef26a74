// `setup hooks`, `setup remove` and `setup doctor` on temporary repositories with real git, and
// commits made through the hooks they install.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "support/setup_test_support.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

// A repository set up in local mode, with its own HOME and tool folder.
struct SetUpRepo {
  GitRepo repo;
  TempDir home;
  std::map<std::string, std::string> env;

  SetUpRepo() {
    repo.write(".tolvek/.platform/config.yaml", "project_id: null\nagents: [claude-code]\n");
    repo.write("CLAUDE.md", "# Notes\n");
    env = {{"HOME", home.path().string()}, {"TOLVEK_HOME", (home.path() / ".tolvek").string()}};
  }
  TolvekRun tolvek(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
                   const std::optional<fs::path>& cwd = std::nullopt) const {
    return run_tolvek(args, cwd.value_or(repo.path()), input, env);
  }
  // `git commit` as a developer runs it, with or without tolvek on the search path.
  core::RunResult commit(const std::string& message, bool tolvek_on_path) const {
    core::RunOptions options;
    options.cwd = repo.path();
    const std::string system_path = "/usr/local/bin:/usr/bin:/bin";
    options.env_set = {{"HOME", home.path().string()},
                       {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                       {"PATH", tolvek_on_path ? fs::path(tolvek_binary()).parent_path().string() + ":" + system_path
                                               : system_path}};
    return core::run_process({"git", "commit", "-q", "--allow-empty", "-m", message}, options);
  }
};

TEST(SetupHooksCommand, InstallsGuardedHooksThatGitRunsWhereItLooks) {
  const struct {
    const char* name;
    const char* hooks_path;  // core.hooksPath, or empty
    const char* hook_dir;
  } cases[] = {
      {"default hooks folder", "", ".git/hooks"},
      {"core.hooksPath", ".husky", ".husky"},
  };
  for (const auto& c : cases) {
    SetUpRepo ws;
    if (*c.hooks_path) ws.repo.git({"config", "core.hooksPath", c.hooks_path});
    for (int run = 0; run < 2; ++run) {
      const TolvekRun result = ws.tolvek({"setup", "hooks"}, std::nullopt, ws.repo.path() / ".tolvek");
      EXPECT_EQ(result.exit_code, 0) << c.name << result.err;
      EXPECT_NE(result.out.find("Hooks installed"), std::string::npos) << c.name;
    }
    EXPECT_TRUE(fs::exists(ws.repo.path() / c.hook_dir / "pre-commit")) << c.name;
    EXPECT_TRUE(fs::exists(ws.repo.path() / "scripts/tolvek-attestation-check.sh")) << c.name;
    EXPECT_NE(read_raw(ws.repo.path() / ".claude/settings.json").find("tolvek sync --session-start"), std::string::npos);
    const std::string guidance = read_raw(ws.repo.path() / "CLAUDE.md");
    EXPECT_EQ(guidance.rfind("# Notes\n", 0), 0u) << guidance;
    EXPECT_NE(guidance.find("<!-- tolvek-start -->"), std::string::npos) << guidance;
    // A refresh brings a script back to this version's text.
    const fs::path script = ws.repo.path() / "scripts/tolvek-attestation-check.sh";
    const std::string current = read_raw(script);
    write_raw(script, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(ws.tolvek({"setup", "hooks"}).exit_code, 0);
    EXPECT_EQ(read_raw(script), current);

    // The attestation gate holds where the tool and the scripts are…
    const core::RunResult refused = ws.commit("no attestation", true);
    EXPECT_NE(refused.exit_code, 0) << c.name;
    EXPECT_NE(refused.err.find("no commit attestation found"), std::string::npos) << c.name << ": " << refused.err;
    // …and a machine without the tool, or a clone without the scripts, commits as before.
    EXPECT_EQ(ws.commit("no tool", false).exit_code, 0) << c.name;
    fs::remove_all(ws.repo.path() / "scripts");
    const core::RunResult no_scripts = ws.commit("no scripts", true);
    EXPECT_EQ(no_scripts.exit_code, 0) << c.name << ": " << no_scripts.err;
  }
}

TEST(SetupHooksCommand, SaysSoAndLeavesASettingsFileThatIsNotJson) {
  SetUpRepo ws;
  const std::string broken = "{\"permissions\": {\"allow\": [\"Bash(ls)\"]},\n";
  write_raw(ws.repo.path() / ".claude/settings.json", broken);
  const TolvekRun run = ws.tolvek({"setup", "hooks"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find(".claude/settings.json is not valid JSON"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("left untouched"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Hooks installed"), std::string::npos);
  EXPECT_EQ(read_raw(ws.repo.path() / ".claude/settings.json"), broken);
  // The rest was still done.
  EXPECT_TRUE(fs::exists(ws.repo.path() / ".git/hooks/pre-commit"));
  EXPECT_NE(read_raw(ws.repo.path() / "CLAUDE.md").find("<!-- tolvek-start -->"), std::string::npos);
}

TEST(SetupHooksCommand, RefusesARepositoryThatWasNotSetUp) {
  const struct {
    const char* name;
    const char* config;  // nullptr: none
  } cases[] = {{"no configuration", nullptr}, {"an empty mapping", "{}\n"}};
  for (const auto& c : cases) {
    SetUpRepo ws;
    fs::remove_all(ws.repo.path() / ".tolvek");
    if (c.config) ws.repo.write(".tolvek/.platform/config.yaml", c.config);
    const TolvekRun run = ws.tolvek({"setup", "hooks"});
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_NE(run.err.find("No .tolvek config found — run tolvek setup first"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(ws.repo.path() / ".git/hooks/pre-commit")) << c.name;
  }
  TempDir not_a_repo;
  EXPECT_EQ(run_tolvek({"setup", "hooks"}, not_a_repo.path()).exit_code, 1);
}

TEST(SetupRemoveCommand, TakesOutOnlyWhatTheToolInstalledAndSaysWhat) {
  SetUpRepo ws;
  const std::string user_hook = "#!/bin/sh\necho user-hook >> .hook.log\n";
  write_raw(ws.repo.path() / ".git/hooks/pre-commit", user_hook);
  const std::string user_settings =
      R"j({"permissions": {"allow": ["Bash(make)"]}, "hooks": {"Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "say done"}]}]}})j";
  write_raw(ws.repo.path() / ".claude/settings.json", user_settings);
  // An entry the MCP registration wrote for an agent the configuration does not record.
  ws.repo.write(".cursor/mcp.json", R"({"mcpServers": {"tolvek": {"type": "stdio", "command": "tolvek", "args": ["mcp", "serve"]}, "other": {"command": "x"}}})");
  ASSERT_EQ(ws.tolvek({"setup", "hooks"}).exit_code, 0);

  const TolvekRun cancelled = ws.tolvek({"setup", "remove"}, "n\n");
  EXPECT_EQ(cancelled.exit_code, 0);
  EXPECT_NE(cancelled.out.find("change specs, ledger"), std::string::npos) << cancelled.out;
  EXPECT_NE(cancelled.out.find("Cancelled."), std::string::npos);
  EXPECT_TRUE(fs::exists(ws.repo.path() / ".tolvek"));

  const TolvekRun removed = ws.tolvek({"setup", "remove", "--yes"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  for (const char* line : {"● Git hooks removed · pre-commit, post-commit, scripts/tolvek-attestation-check.sh",
                           "○ Leftover Pelmar install — none found",
                           "● Agent session-start hooks removed · .claude/settings.json",
                           "● MCP entries removed · .cursor/mcp.json", "● .tolvek/ removed"}) {
    EXPECT_NE(removed.out.find(line), std::string::npos) << line << "\n" << removed.out;
  }
  EXPECT_EQ(read_raw(ws.repo.path() / ".git/hooks/pre-commit"), user_hook);
  EXPECT_FALSE(fs::exists(ws.repo.path() / ".git/hooks/post-commit"));
  EXPECT_EQ(core::parse_json(read_raw(ws.repo.path() / ".claude/settings.json")), core::parse_json(user_settings));
  EXPECT_FALSE(fs::exists(ws.repo.path() / ".codex"));
  EXPECT_FALSE(fs::exists(ws.repo.path() / "scripts"));
  EXPECT_EQ(read_raw(ws.repo.path() / ".cursor/mcp.json").find("\"tolvek\""), std::string::npos);
  EXPECT_FALSE(fs::exists(ws.repo.path() / ".tolvek"));

  const TolvekRun again = ws.tolvek({"setup", "remove", "--yes"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.out.find("○ .tolvek/ — not found"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("○ Git hooks — none found"), std::string::npos) << again.out;
}

// Setup, then remove: every file the user had is as it was, byte for byte, and nothing the tool
// wrote is left, whichever setup wired the repository.
TEST(SetupRemoveCommand, UndoesWhatSetupDidAndOnlyThat) {
  const std::string windsurf_mcp =
      "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"other-server\"\n    }\n  }\n}\n";
  const std::map<std::string, std::string> user_files = {
      {"CLAUDE.md", "# Notes\n\nBuild with make.\n"},
      {"AGENTS.md", "# Agents\r\n\r\nBe brief.\r\n"},
      {".gitignore", "node_modules/\n.env\n"},
      {".claude/settings.json",
       "{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\n        \"matcher\": \"Bash\",\n        \"hooks\": [\n"
       "          {\n            \"type\": \"command\",\n            \"command\": \"tolvek rules check\"\n          }\n"
       "        ]\n      }\n    ]\n  },\n  \"model\": \"opus\"\n}\n"},
      {".codex/config.toml", "model = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"docs-server\"\n"},
      {".claude/skills/mine/SKILL.md", "---\nname: Mine\ndescription: the user's own\n---\nbody\n"},
  };
  const std::vector<std::string> setups[] = {{"setup", "ensure"}, {"setup"}};
  for (const std::vector<std::string>& setup : setups) {
    SCOPED_TRACE(setup.back());
    GitRepo repo;
    TempDir home;
    for (const auto& [path, content] : user_files) write_raw(repo.path() / path, content);
    const fs::path home_mcp = home.path() / ".codeium/windsurf/mcp_config.json";
    write_raw(home_mcp, windsurf_mcp);
    // A personal skill, which setup seeds into the agents' skill folders.
    write_raw(home.path() / ".tolvek/user/skills/lint/SKILL.md",
              "---\nname: Lint\ndescription: run the linter\ntype: workflow\n---\nRun make lint.\n");
    const auto before = snapshot(repo.path());
    const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                    {"TOLVEK_HOME", (home.path() / ".tolvek").string()}};

    const TolvekRun wired = run_tolvek(setup, repo.path(), "", env);
    ASSERT_EQ(wired.exit_code, 0) << wired.err;
    ASSERT_NE(wired.out.find("windsurf"), std::string::npos) << wired.out;
    ASSERT_NE(read_raw(home_mcp), windsurf_mcp);
    ASSERT_TRUE(fs::exists(repo.path() / ".claude/skills/tolvek-lint/SKILL.md"));
    // The user writes on below the tool's block.
    write_raw(repo.path() / "CLAUDE.md", read_raw(repo.path() / "CLAUDE.md") + "\nLater note.\n");

    const TolvekRun removed = run_tolvek({"setup", "remove", "--yes"}, repo.path(), std::nullopt, env);
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    auto expected = before;
    expected["CLAUDE.md"] += "\nLater note.\n";
    EXPECT_EQ(snapshot(repo.path()), expected) << removed.out;
    EXPECT_EQ(read_raw(home_mcp), windsurf_mcp);
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind("install-", 0), std::string::npos) << entry.path();
    }
  }
}

TEST(SetupDoctorCommand, ReportsEachCheckAndAlwaysExitsZero) {
  SetUpRepo ws;
  ASSERT_EQ(ws.tolvek({"setup", "hooks"}).exit_code, 0);
  const TolvekRun healthy = ws.tolvek({"setup", "doctor"});
  EXPECT_EQ(healthy.exit_code, 0);
  EXPECT_NE(healthy.out.find("Git hook pre-commit"), std::string::npos) << healthy.out;
  EXPECT_NE(healthy.out.find("Claude Code hooks"), std::string::npos) << healthy.out;

  // A dangling core.hooksPath and a stale agent row (the tool's command, in a place this version
  // puts no row).
  ws.repo.git({"config", "core.hooksPath", "gone-hooks"});
  write_raw(ws.repo.path() / ".codex/hooks.json",
            R"({"hooks": {"Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "tolvek loop gate --agent claude-code"}]}]}})");
  const TolvekRun broken = ws.tolvek({"setup", "doctor"});
  EXPECT_EQ(broken.exit_code, 0);
  for (const char* text : {"core.hooksPath", "FAIL", "gone-hooks does not exist", "stale rows in .codex/hooks.json",
                           "only for a trusted project"}) {
    EXPECT_NE(broken.out.find(text), std::string::npos) << text << "\n" << broken.out;
  }
  EXPECT_NE(broken.out.find(" · 1 failed\n"), std::string::npos) << broken.out;

  TempDir not_a_repo;
  const TolvekRun outside = run_tolvek({"setup", "doctor"}, not_a_repo.path(), std::nullopt, ws.env);
  EXPECT_EQ(outside.exit_code, 0);
  EXPECT_NE(outside.out.find("is not a git working tree"), std::string::npos) << outside.out;
}

}  // namespace
}  // namespace tolvek::testing
