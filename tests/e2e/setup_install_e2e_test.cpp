// `setup hooks`, `setup remove` and `setup doctor` on temporary repositories with real git, and
// commits made through the hooks they install.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/git_diff.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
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
  // Links the repository to a project: from then on the attestation gate holds every commit.
  void link() const { repo.write(".tolvek/.platform/config.yaml", "project_id: 7\nagents: [claude-code]\n"); }
  TolvekRun tolvek(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
                   const std::optional<fs::path>& cwd = std::nullopt) const {
    return run_tolvek(args, cwd.value_or(repo.path()), input, env);
  }
  // `git commit` as a developer runs it, with or without tolvek on the search path.
  core::RunResult commit(const std::string& message, bool tolvek_on_path) const {
    return commit_with_path(
        message, tolvek_on_path ? fs::path(tolvek_binary()).parent_path().string() + ":" + kSystemPath : kSystemPath);
  }
  core::RunResult commit_with_path(const std::string& message, const std::string& path,
                                   const std::optional<fs::path>& cwd = std::nullopt) const {
    core::RunOptions options;
    options.cwd = cwd.value_or(repo.path());
    options.env_set = {
        {"HOME", home.path().string()}, {"TOLVEK_HOME", (home.path() / ".tolvek").string()}, {"PATH", path}};
    return core::run_process({"git", "commit", "-q", "--allow-empty", "-m", message}, options);
  }
  static constexpr const char* kSystemPath = "/usr/local/bin:/usr/bin:/bin";
};

// Temporaries that killed setup writes left in the working tree go with the next setup; one a
// setup still running writes (its lock held) stays, and so do the repository's own files that
// only look like temporaries, also those named exactly like one.
TEST(SetupHooksCommand, SweepsTemporariesOfKilledWrites) {
  SetUpRepo ws;
  const auto age = [](const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(10));
    return p;
  };
  const auto aged = [&](const std::string& name) { return age(ws.repo.write(name, "{\"hooks\":")); };
  const fs::path settings = ws.repo.path() / ".claude/settings.json";
  fs::create_directories(settings.parent_path());
  const fs::path killed = age(testing::killed_temporary(settings, "{\"hooks\":"));
  const fs::path running = age(testing::killed_temporary(ws.repo.path() / ".claude/settings.local.json", "{"));
  const std::vector<std::string> names = {
      ".CLAUDE.md.tmp-notes", ".claude/.settings.json.tmp-b", ".claude/.settings.json.tmp-0badf00d",
      ".README.md.tolvek-tmp-0123456789abcdef", ".claude/.settings.json.tolvek-tmp-0badf00d0badf00d"};
  std::vector<fs::path> tracked;
  for (const std::string& name : names) {
    tracked.push_back(aged(name));
    ws.repo.git({"add", "-f", name});
  }
  ws.repo.git({"commit", "-q", "-m", "notes"});
  for (const fs::path& file : tracked) age(file);
  const int writer = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  EXPECT_EQ(ws.tolvek({"setup", "hooks"}).exit_code, 0);
  ::close(writer);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(running));
  for (const fs::path& file : tracked) EXPECT_EQ(read_raw(file), "{\"hooks\":") << file;
  EXPECT_NE(read_raw(settings).find("tolvek sync --session-start"), std::string::npos);

  // Nor does `setup ensure` take what git tracks.
  const TolvekRun ensure = ws.tolvek({"setup", "ensure", "--agent", "claude-code"});
  EXPECT_EQ(ensure.exit_code, 0) << ensure.err;
  for (const fs::path& file : tracked) EXPECT_EQ(read_raw(file), "{\"hooks\":") << file;
  EXPECT_EQ(ws.repo.git({"status", "--porcelain", "--"}).find(" D "), std::string::npos);
}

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
    EXPECT_NE(read_raw(ws.repo.path() / ".claude/settings.json").find("tolvek sync --session-start"),
              std::string::npos);
    const std::string guidance = read_raw(ws.repo.path() / "CLAUDE.md");
    EXPECT_EQ(guidance.rfind("# Notes\n", 0), 0u) << guidance;
    EXPECT_NE(guidance.find("<!-- tolvek-start -->"), std::string::npos) << guidance;
    // A refresh brings a script back to this version's text.
    const fs::path script = ws.repo.path() / "scripts/tolvek-attestation-check.sh";
    const std::string current = read_raw(script);
    write_raw(script, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(ws.tolvek({"setup", "hooks"}).exit_code, 0);
    EXPECT_EQ(read_raw(script), current);

    // With no project linked a commit needs no attestation…
    const core::RunResult local = ws.commit("local mode", true);
    EXPECT_EQ(local.exit_code, 0) << c.name << ": " << local.err;
    EXPECT_EQ(local.err, "") << c.name;
    // …and once one is, the attestation gate holds where the tool and the scripts are…
    ws.link();
    const core::RunResult refused = ws.commit("no attestation", true);
    EXPECT_NE(refused.exit_code, 0) << c.name;
    EXPECT_NE(refused.err.find("no commit attestation found"), std::string::npos) << c.name << ": " << refused.err;
    // …also where the search path lacks the tool, through the place it was installed at…
    const core::RunResult off_path = ws.commit("tool off the search path", false);
    EXPECT_NE(off_path.err.find("no commit attestation found"), std::string::npos) << c.name << ": " << off_path.err;
    // …and a clone without the scripts commits as before.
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
  ws.repo.write(
      ".cursor/mcp.json",
      R"({"mcpServers": {"tolvek": {"type": "stdio", "command": "tolvek", "args": ["mcp", "serve"]}, "other": {"command": "x"}}})");
  ASSERT_EQ(ws.tolvek({"setup", "hooks"}).exit_code, 0);

  const TolvekRun cancelled = ws.tolvek({"setup", "remove"}, "n\n");
  EXPECT_EQ(cancelled.exit_code, 0);
  EXPECT_NE(cancelled.out.find("change specs, ledger"), std::string::npos) << cancelled.out;
  EXPECT_NE(cancelled.out.find("Cancelled."), std::string::npos);
  EXPECT_TRUE(fs::exists(ws.repo.path() / ".tolvek"));

  const TolvekRun removed = ws.tolvek({"setup", "remove", "--yes"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  for (const char* line :
       {"● Git hooks removed · pre-commit, post-commit, scripts/tolvek-attestation-check.sh",
        "○ Leftover Pelmar install — none found", "● Agent session-start hooks removed · .claude/settings.json",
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

// The tool's folder in the git folder goes too: the question names it with the attestations that
// never reached the platform, and its step line counts them, the held ones among them.
TEST(SetupRemoveCommand, RemovesTheGitFoldersAttestationsAndCountsThoseNotUploaded) {
  SetUpRepo ws;
  ASSERT_EQ(ws.tolvek({"setup", "hooks"}).exit_code, 0);
  const fs::path tool = ws.repo.path() / ".git/tolvek";
  const std::string filed(40, '1'), held(40, '2'), unfiled(40, '3');
  write_raw(tool / "attestations" / (filed + ".yaml"), "---\nsummary: filed\n---\n");
  write_raw(tool / "attestations/held" / (held + ".yaml"), "---\nsummary: held\n---\n");
  const std::string pending = "---\nsummary: committed, not filed yet\n---\n";
  write_raw(tool / "attested" / (core::sha256_hex(pending) + ".yaml"), pending);
  write_raw(tool / "commits" / unfiled, unfiled + " " + core::sha256_hex(pending) + "\n");

  const TolvekRun cancelled = ws.tolvek({"setup", "remove"}, "n\n");
  EXPECT_EQ(cancelled.exit_code, 0);
  EXPECT_NE(cancelled.out.find(
                ", and .git/tolvek/, tolvek's commit attestations (3 attestations not yet uploaded, 1 of them held) "
                "(irreversible). Continue?"),
            std::string::npos)
      << cancelled.out;
  EXPECT_TRUE(fs::exists(tool / "commits" / unfiled));

  const TolvekRun removed = ws.tolvek({"setup", "remove", "--yes"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_NE(removed.out.find("● .git/tolvek/ removed · " + tool.string() +
                             "; 3 attestations not yet uploaded, 1 of them held\n"),
            std::string::npos)
      << removed.out;
  EXPECT_FALSE(fs::exists(tool));

  // Nothing waiting: the line says so; nothing there: no line at all.
  write_raw(tool / "commit-attestation.lock", "");
  const TolvekRun empty = ws.tolvek({"setup", "remove", "--yes"});
  EXPECT_NE(empty.out.find("● .git/tolvek/ removed · " + tool.string() + "; no attestation was waiting for upload\n"),
            std::string::npos)
      << empty.out;
  const TolvekRun again = ws.tolvek({"setup", "remove", "--yes"});
  EXPECT_EQ(again.out.find(".git/tolvek/"), std::string::npos) << again.out;
}

// An archive whose `.git` is a file naming another repository's git folder: git works on that
// folder, but it is not this working tree's, so `setup remove` leaves its tool folder, and
// `attest` keeps nothing there.
TEST(SetupRemoveCommand, NeverTouchesTheGitFolderOfAnotherRepository) {
  SetUpRepo ws;
  const GitRepo other;
  const fs::path theirs = other.path() / ".git/tolvek/attestations" / (std::string(40, '1') + ".yaml");
  write_raw(theirs, "---\nsummary: theirs\n---\n");
  write_raw(ws.repo.path() / "app.py", "print(1)\n");
  fs::remove_all(ws.repo.path() / ".git");
  write_raw(ws.repo.path() / ".git", "gitdir: " + (other.path() / ".git").string() + "\n");

  const std::optional<std::string> staged = core::diff::staged_diff_hash(ws.repo.path()).hash;
  ASSERT_TRUE(staged);
  const TolvekRun attested = ws.tolvek({"attest", "--staged-diff-hash", *staged, "--model", "m", "--summary", "s"});
  EXPECT_EQ(attested.exit_code, 1);
  EXPECT_NE(attested.err.find("git names no git folder"), std::string::npos) << attested.err;
  EXPECT_FALSE(fs::exists(other.path() / ".git/tolvek/attested"));
  const TolvekRun removed = ws.tolvek({"setup", "remove", "--yes"});
  EXPECT_EQ(removed.out.find(".git/tolvek"), std::string::npos) << removed.out;
  EXPECT_EQ(removed.out.find(other.path().string()), std::string::npos) << removed.out;
  EXPECT_EQ(read_raw(theirs), "---\nsummary: theirs\n---\n");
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
    // The home file serves every repository: its entry stays, and the line says so.
    EXPECT_NE(read_raw(home_mcp), windsurf_mcp);
    EXPECT_NE(removed.out.find("○ MCP entries kept — ~/.codeium/windsurf/mcp_config.json: every repository on this "
                               "machine shares it"),
              std::string::npos)
        << removed.out;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind("install-", 0), std::string::npos) << entry.path();
    }
  }
}

// A compact settings file of about 600 KB: one line, as a tool that writes settings may leave it
// (laid out one member a line, about 800 KB).
std::string large_compact_settings() {
  core::Value allow = core::Value::array();
  for (int i = 0; i < 24000; ++i) allow.push_back("Bash(make target-" + std::to_string(i) + ")");
  return core::dump_json(core::Value{{"permissions", {{"allow", allow}}}}, core::JsonStyle::Compact);
}

// The user's own files come back byte for byte while they hold what setup wrote, whatever their
// bytes (no final line break, blank lines at the end, CRLF, an empty tracked file, the user's own
// "tolvek" server that setup replaced or left), and a file the user edited meanwhile loses only
// the tool's entries. While wired, and after removal from a file edited meanwhile, every JSON file
// the tool wrote is laid out two blanks a level, one member a line, characters outside ASCII as
// escapes, with a final line break.
TEST(SetupRemoveCommand, GivesTheUsersFilesBackAsTheyWere) {
  const std::string compact = R"j({"permissions": {"allow": ["Bash(ls)"]}})j";
  const std::string tabbed =
      "{\n\t\"permissions\": {\n\t\t\"allow\": [\n\t\t\t\"Bash(ls)\"\n\t\t]\n\t},\n\t\"model\": \"opus\"\n}\n";
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> edited_after_setup;  // file -> its text as the user leaves it
    std::map<std::string, std::string> after_remove;        // where it differs from `files`
    const char* agent = "claude-code";
    std::map<std::string, std::string> while_wired = {};  // file -> its text while wired
  } cases[] = {
      {"a compact settings file", {{".claude/settings.json", compact}}, {}, {}},
      {"a tab-indented settings file",
       {{".claude/settings.json", "{\n\t\"permissions\": {\n\t\t\"allow\": [\n\t\t\t\"Bash(ls)\"\n\t\t]\n\t}\n}"}},
       {},
       {}},
      {"a .mcp.json of the user's",
       {{".mcp.json", "{\"mcpServers\":{\"docs\":{\"command\":\"docs-server\"}}}\n"}},
       {},
       {}},
      {"the user's own line in .gitignore", {{".gitignore", "build/\n.tolvek/state/\n"}}, {}, {}},
      // Removal drops the containers the tool's entries emptied; the user's own empty ones come back.
      {"empty containers of the user's",
       {{".mcp.json", "{\"mcpServers\":{}}"}, {".claude/settings.json", "{\"hooks\": {}, \"env\": {}}\n"}},
       {},
       {}},
      {"a settings file edited after setup",
       {{".claude/settings.json", compact}},
       {{".claude/settings.json", "@ADD Bash(make)"}},
       {{".claude/settings.json",
         "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls)\",\n      \"Bash(make)\"\n    ]\n  }\n}\n"}}},
      {"a settings file outside ASCII",
       {{".claude/settings.json", "{\"permissions\": {\"allow\": [\"Bash(echo caf\xc3\xa9 \xf0\x9f\x98\x80)\"]}}\n"}},
       {},
       {}},
      // Setup replaces the user's own entry (a path of this machine, an environment) while wired.
      {"the user's own tolvek server in .mcp.json",
       {{".mcp.json",
         "{\"mcpServers\": {\"tolvek\": {\"command\": \"/home/dev/.local/bin/tolvek\", \"args\": [\"mcp\", "
         "\"serve\"], \"env\": {\"TOLVEK_DEBUG\": \"1\"}}}}\n"}},
       {},
       {},
       "claude-code",
       {{".mcp.json",
         "{\n  \"mcpServers\": {\n    \"tolvek\": {\n      \"command\": \"tolvek\",\n      \"args\": [\n"
         "        \"mcp\",\n        \"serve\"\n      ]\n    }\n  }\n}\n"}}},
      // Setup leaves the user's own table as it is.
      {"a .codex/config.toml holding only the user's tolvek server",
       {{".codex/config.toml",
         "[mcp_servers.tolvek]\ncommand = \"/home/dev/.local/bin/tolvek\"\nargs = [\"mcp\", \"serve\"]\n\n"
         "[mcp_servers.tolvek.env]\nTOLVEK_DEBUG = \"1\"\n"}},
       {},
       {},
       "codex",
       {{".codex/config.toml",
         "[mcp_servers.tolvek]\ncommand = \"/home/dev/.local/bin/tolvek\"\nargs = [\"mcp\", \"serve\"]\n\n"
         "[mcp_servers.tolvek.env]\nTOLVEK_DEBUG = \"1\"\n"}}},
      {"a tab-indented settings file with a final line break", {{".claude/settings.json", tabbed}}, {}, {}},
      {"a one-line .mcp.json without a final line break",
       {{".mcp.json", R"j({"mcpServers":{"docs":{"command":"docs-server","args":["--port","1"]}}})j"}},
       {},
       {}},
      {"a large compact settings file", {{".claude/settings.json", large_compact_settings()}}, {}, {}},
      {"files without a final line break", {{".gitignore", "build/"}, {"CLAUDE.md", "# Notes"}}, {}, {}},
      {"files ending in blank lines", {{".gitignore", "build/\n\n\n"}, {"CLAUDE.md", "# Notes\n\n\n"}}, {}, {}},
      {"CRLF files without a final line break", {{".gitignore", "a\r\nb"}, {"CLAUDE.md", "a\r\nb"}}, {}, {}},
      {"empty tracked files", {{".gitignore", ""}, {"CLAUDE.md", ""}}, {}, {}},
      {"AGENTS.md without a final line break", {{"AGENTS.md", "# Agents"}, {".gitignore", "x"}}, {}, {}, "codex"},
      {"AGENTS.md ending in blank lines", {{"AGENTS.md", "# Agents\n\n"}}, {}, {}, "codex"},
      {"AGENTS.md in CRLF", {{"AGENTS.md", "a\r\nb"}}, {}, {}, "codex"},
      {"an empty tracked AGENTS.md", {{"AGENTS.md", ""}}, {}, {}, "codex"},
      // A tag in a sentence or a code span is the user's text, not a block of the tool's.
      {"a CLAUDE.md that mentions the block's tags",
       {{"CLAUDE.md",
         "We write <!-- tolvek-start --> in docs,\nand <!-- tolvek-start --> x <!-- tolvek-end --> too.\n"}},
       {},
       {}},
      {"an AGENTS.md with the tags in code spans",
       {{"AGENTS.md", "Open with `<!-- tolvek-start -->`,\r\nclose with `<!-- tolvek-end -->`.\r\n"}},
       {},
       {},
       "codex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    TempDir home;
    if (std::string(c.agent) == "claude-code" && !c.files.contains("CLAUDE.md")) repo.write("CLAUDE.md", "# Notes\n");
    for (const auto& [path, content] : c.files) write_raw(repo.path() / path, content);
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "the user's files"});
    const auto before = snapshot(repo.path());
    const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                    {"TOLVEK_HOME", (home.path() / ".tolvek").string()}};
    const TolvekRun wired = run_tolvek({"setup", "ensure", "--agent", c.agent}, repo.path(), "", env);
    ASSERT_EQ(wired.exit_code, 0) << wired.err;
    ASSERT_NE(wired.out.find("mcp"), std::string::npos) << wired.out;
    const std::string rows_file = std::string(c.agent) == "codex" ? ".codex/hooks.json" : ".claude/settings.json";
    ASSERT_NE(read_raw(repo.path() / rows_file).find("tolvek rules context"), std::string::npos) << wired.out;
    // While wired, every JSON file the tool wrote is laid out as the agents' files are: whatever
    // layout it had (compact, tabs), and its characters outside ASCII as escapes.
    for (const auto& [path, now] : snapshot(repo.path())) {
      const bool written = !before.contains(path) || before.at(path) != now;
      if (!written || !path.ends_with(".json") || path.starts_with(".tolvek/")) continue;
      EXPECT_LE(now.size(), core::CONFIG_READ_LIMIT) << path;
      EXPECT_EQ(now, core::dump_json(core::parse_json(now), core::JsonStyle::Indent2)) << path;
      EXPECT_TRUE(std::all_of(now.begin(), now.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
          << path;
    }
    for (const auto& [path, text] : c.while_wired) EXPECT_EQ(read_raw(repo.path() / path), text) << path;
    for (const auto& [path, edit] : c.edited_after_setup) {
      core::Value doc = core::parse_json(read_raw(repo.path() / path));
      doc["permissions"]["allow"].push_back(edit.substr(5));
      write_raw(repo.path() / path, core::dump_json(doc, core::JsonStyle::Indent2));
    }

    const TolvekRun removed = run_tolvek({"setup", "remove", "--yes"}, repo.path(), std::nullopt, env);
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    auto expected = before;
    for (const auto& [path, content] : c.after_remove) expected[path] = content;
    EXPECT_EQ(snapshot(repo.path()), expected) << removed.out;
    if (c.after_remove.empty()) {
      EXPECT_EQ(repo.git({"status", "--porcelain"}), "") << removed.out;
    }
  }
}

// A sentence or a code span of the user's that mentions the block's tags is the user's text: setup
// run twice, a plain commit (whose sync refreshes the local guidance) and, once the user wrote on,
// remove leave every byte of it.
TEST(SetupRemoveCommand, KeepsTheUsersTextThatMentionsTheBlocksTags) {
  const std::string one_tag = "# Notes\n\nWe write <!-- tolvek-start --> in docs.\n";
  const std::string both_tags = "Wrap it in <!-- tolvek-start --> and <!-- tolvek-end --> lines.\n";
  const std::string code_spans = "Open with `<!-- tolvek-start -->`,\r\nclose with `<!-- tolvek-end -->`.\r\n";
  const struct {
    const char* name;
    const char* agent;
    const char* file;
    std::string prose;
    bool linked;
  } cases[] = {
      {"one tag", "claude-code", "CLAUDE.md", one_tag, false},
      {"both tags", "claude-code", "CLAUDE.md", both_tags, false},
      {"tags in code spans", "codex", "AGENTS.md", code_spans, false},
      {"one tag, linked", "claude-code", "CLAUDE.md", one_tag, true},
      {"both tags, linked", "gemini-cli", "GEMINI.md", both_tags, true},
      {"tags in code spans, linked", "codex", "AGENTS.md", code_spans, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    TempDir home;
    const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                    {"TOLVEK_HOME", (home.path() / ".tolvek").string()}};
    const std::string eol = c.prose.ends_with("\r\n") ? "\r\n" : "\n";
    const fs::path file = repo.path() / c.file;
    write_raw(file, c.prose);
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "the user's files"});
    const auto before = snapshot(repo.path());
    if (c.linked) repo.write(".tolvek/.platform/config.yaml", "project_id: 7\n");
    for (int run = 0; run < 2; ++run) {
      const TolvekRun wired = run_tolvek({"setup", "ensure", "--agent", c.agent}, repo.path(), "", env);
      ASSERT_EQ(wired.exit_code, 0) << wired.err;
    }
    const std::string wired = read_raw(file);
    const std::string block_opens = c.prose + eol + "<!-- tolvek-start -->" + eol;
    ASSERT_TRUE(wired.starts_with(block_opens)) << wired;

    if (!c.linked) {
      // The guidance an older version wrote: the commit's sync brings this version's back.
      const std::string stale = block_opens + "old guidance" + eol + "<!-- tolvek-end -->" + eol;
      write_raw(file, stale);
      core::RunOptions options;
      options.cwd = repo.path();
      options.env_set = env;
      options.env_set["PATH"] = fs::path(tolvek_binary()).parent_path().string() + ":/usr/local/bin:/usr/bin:/bin";
      const core::RunResult committed = core::run_process({"git", "commit", "-q", "--allow-empty", "-m", "x"}, options);
      ASSERT_EQ(committed.exit_code, 0) << committed.err;
      // Not a measure of speed: the detached sync is given ample time on a loaded machine.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (read_raw(file) == stale && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_EQ(read_raw(file), wired);
    }

    const std::string later = eol + "Later note." + eol;
    write_raw(file, read_raw(file) + later);
    const TolvekRun removed = run_tolvek({"setup", "remove", "--yes"}, repo.path(), std::nullopt, env);
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    auto expected = before;
    expected[c.file] += later;
    EXPECT_EQ(snapshot(repo.path()), expected) << removed.out;
  }
}

// A repository of the user's own files at `path`, committed.
void make_repository(const fs::path& path, const std::map<std::string, std::string>& files) {
  fs::create_directories(path);
  const auto git = [&](const std::vector<std::string>& args) {
    const core::RunResult result = core::run_git(path, args);
    ASSERT_TRUE(result.ok()) << result.err;
  };
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Tolvek Test"});
  git({"config", "user.email", "test@example.com"});
  git({"config", "commit.gpgsign", "false"});
  for (const auto& [file, content] : files) write_raw(path / file, content);
  git({"add", "-A"});
  git({"commit", "-q", "-m", "the user's files"});
}

// What setup recorded belongs to the repository it was made for: it moves with the repository,
// and a new repository at the path where a set-up one stood (deleted without `setup remove`)
// neither loses its own ignore lines nor gets the old repository's bytes.
TEST(SetupRemoveCommand, ARecordFollowsItsRepositoryAndNoOther) {
  TempDir home;
  TempDir place;
  const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                  {"TOLVEK_HOME", (home.path() / ".tolvek").string()}};
  const auto ensure = [&](const fs::path& repo) {
    const TolvekRun wired = run_tolvek({"setup", "ensure", "--agent", "claude-code"}, repo, "", env);
    ASSERT_EQ(wired.exit_code, 0) << wired.err;
    ASSERT_NE(read_raw(repo / ".gitignore").find(".tolvek/state/"), std::string::npos);
  };
  const auto remove_and_check = [&](const fs::path& repo, const std::map<std::string, std::string>& before) {
    const TolvekRun removed = run_tolvek({"setup", "remove", "--yes"}, repo, std::nullopt, env);
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(snapshot(repo), before) << removed.out;
    EXPECT_EQ(core::run_git(repo, {"status", "--porcelain"}).out, "") << removed.out;
  };

  {
    SCOPED_TRACE("moved after setup");
    const fs::path was = place.path() / "was";
    const fs::path now = place.path() / "now";
    make_repository(
        was,
        {{".gitignore", "build/"}, {"CLAUDE.md", "# Notes"}, {".claude/settings.json", "{\n\t\"model\": \"opus\"\n}"}});
    const auto before = snapshot(was);
    ensure(was);
    fs::rename(was, now);
    remove_and_check(now, before);
  }
  {
    SCOPED_TRACE("a new repository where a set-up one stood");
    const fs::path path = place.path() / "same";
    make_repository(path, {{".gitignore", "build/\n"}, {".claude/settings.json", "{\"model\":\"opus\"}"}});
    ensure(path);
    fs::remove_all(path);
    make_repository(path, {{".gitignore", "build/\n.tolvek/state/\n.tolvek/.commit-attestation.yaml\n"},
                           {".claude/settings.json", "{\n    \"model\": \"opus\"\n}\n"}});
    const auto before = snapshot(path);
    ensure(path);
    remove_and_check(path, before);
  }
}

// A repository's remove never takes away what another repository set up in a file of the home
// folder that every repository shares.
TEST(SetupRemoveCommand, LeavesTheHomeFilesEveryRepositorySharesAlone) {
  TempDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                  {"TOLVEK_HOME", (home.path() / ".tolvek").string()}};
  GitRepo other;
  ASSERT_EQ(run_tolvek({"setup", "ensure", "--agent", "windsurf"}, other.path(), "", env).exit_code, 0);
  const fs::path shared = home.path() / ".codeium/windsurf/mcp_config.json";
  const std::string wired = read_raw(shared);
  ASSERT_NE(wired.find("\"tolvek\""), std::string::npos);

  GitRepo repo;
  ASSERT_EQ(run_tolvek({"setup", "ensure", "--agent", "codex"}, repo.path(), "", env).exit_code, 0);
  const TolvekRun removed = run_tolvek({"setup", "remove", "--yes"}, repo.path(), std::nullopt, env);
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(read_raw(shared), wired);
  EXPECT_NE(removed.out.find("○ MCP entries kept — ~/.codeium/windsurf/mcp_config.json: every repository on this "
                             "machine shares it, so its \"tolvek\" entry stays; take it out by hand once no repository "
                             "uses it"),
            std::string::npos)
      << removed.out;
  EXPECT_NE(removed.out.find("● MCP entries removed · .codex/config.toml"), std::string::npos) << removed.out;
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
  write_raw(
      ws.repo.path() / ".codex/hooks.json",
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

TEST(SetupHooksCommand, LeavesAHookInAnotherLanguageAsItIsAndSaysWhatToAdd) {
  SetUpRepo ws;
  const fs::path hook = ws.repo.path() / ".git/hooks/pre-commit";
  const std::string python = "#!/usr/bin/env python3\nopen('.git/python-hook-ran', 'w').write('yes')\n";
  write_raw(hook, python);
  fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);

  const TolvekRun hooks = ws.tolvek({"setup", "hooks"});
  EXPECT_EQ(hooks.exit_code, 0) << hooks.err;
  EXPECT_EQ(hooks.out.find("Hooks installed"), std::string::npos) << hooks.out;
  const std::string said = hooks.out + hooks.err;
  EXPECT_NE(said.find("Git hook pre-commit left as it is: " + hook.string() + " is a python3 hook"), std::string::npos)
      << said;
  EXPECT_NE(said.find("( s='scripts/tolvek-attestation-check.sh'; "), std::string::npos) << said;
  const TolvekRun ensure = ws.tolvek({"setup", "ensure", "--agent", "claude-code"});
  EXPECT_NE(ensure.out.find("claude-code: ensured instructions (local), mcp"), std::string::npos) << ensure.out;
  EXPECT_NE((ensure.out + ensure.err).find("Git hook pre-commit left as it is"), std::string::npos) << ensure.out;
  EXPECT_EQ(read_raw(hook), python);
  EXPECT_NE(read_raw(ws.repo.path() / ".git/hooks/post-commit").find(">>> tolvek >>>"), std::string::npos);

  // Every commit still works, and the doctor says why it goes unchecked.
  const core::RunResult commit = ws.commit("x", true);
  EXPECT_EQ(commit.exit_code, 0) << commit.err;
  EXPECT_EQ(read_raw(ws.repo.path() / ".git/python-hook-ran"), "yes");
  std::map<std::string, std::string> wide = ws.env;
  wide["COLUMNS"] = "1000";
  const TolvekRun doctor = run_tolvek({"setup", "doctor"}, ws.repo.path(), std::nullopt, wide);
  EXPECT_NE(doctor.out.find("Git hook pre-commit   WARN    a python3 hook: tolvek adds only shell lines"),
            std::string::npos)
      << doctor.out;
}

TEST(GitHookBlock, RunsTheCheckWhereverTheToolIsAndSaysWhenItCannot) {
  const struct {
    const char* name;
    bool on_path;         // the build folder on the commit's search path
    bool installed_copy;  // the tool still where setup found it
  } cases[] = {
      {"on the search path", true, false},
      {"only where it was installed", false, true},
      {"neither", false, false},
  };
  for (const auto& c : cases) {
    SetUpRepo ws;
    // Setup finds the tool on the search path of the shell it runs in; git may start hooks with
    // another (a login shell that resets PATH, a GUI client).
    TempDir bin;
    fs::create_symlink(tolvek_binary(), bin.path() / "tolvek");
    std::map<std::string, std::string> env = ws.env;
    env["PATH"] = bin.path().string() + ":" + SetUpRepo::kSystemPath;
    ASSERT_EQ(run_tolvek({"setup", "hooks"}, ws.repo.path(), std::nullopt, env).exit_code, 0) << c.name;
    if (!c.installed_copy) fs::remove(bin.path() / "tolvek");
    ws.link();

    const core::RunResult commit = ws.commit("x", c.on_path);
    if (c.on_path || c.installed_copy) {
      EXPECT_NE(commit.exit_code, 0) << c.name;
      EXPECT_NE(commit.err.find("no commit attestation found"), std::string::npos) << c.name << ": " << commit.err;
    } else {
      EXPECT_EQ(commit.exit_code, 0) << c.name;
      EXPECT_EQ(commit.err, "tolvek: attestation check skipped: tolvek is not on PATH (nor at " +
                                (bin.path() / "tolvek").string() + "); the commit goes ahead unchecked\n")
          << c.name;
    }
  }
}

// Whether a commit needs an attestation is the tool's own reading of the configuration, the one
// its sync goes by, however the YAML is spelled; a tool that cannot answer holds the commit.
TEST(GitHookBlock, HoldsACommitExactlyWhereTheToolReadsAProjectLinked) {
  const struct {
    const char* name;
    std::string config;  // empty: a FIFO in its place
    bool linked;
  } cases[] = {
      {"plain", "project_id: 7\n", true},
      {"none", "project_id: null\n", false},
      {"indented", " project_id: 7\n", true},
      {"flow mapping", "{project_id: 7}\n", true},
      {"value on the next line", "project_id:\n  7\n", true},
      {"quoted key", "\"project_id\": 7\n", true},
      {"byte order mark", "\xEF\xBB\xBFproject_id: 7\n", true},
      {"duplicate key", "project_id: null\nproject_id: 7\n", true},
      {"complex key", "? project_id\n: 7\n", true},
      {"hexadecimal zero", "project_id: 0x0\n", false},
      {"octal zero", "project_id: 00\n", false},
      {"no", "project_id: no\n", false},
      {"a FIFO", "", false},
  };
  SetUpRepo ws;
  ASSERT_EQ(ws.tolvek({"setup", "hooks"}).exit_code, 0);
  const fs::path config = ws.repo.path() / ".tolvek/.platform/config.yaml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(config);
    if (c.config.empty()) {
      ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0);
    } else {
      write_raw(config, c.config);
    }
    const TolvekRun sync = ws.tolvek({"sync"});
    EXPECT_EQ(sync.out.find("No project linked") == std::string::npos, c.linked) << sync.out << sync.err;
    const core::RunResult commit = ws.commit(c.name, true);
    if (c.linked) {
      EXPECT_NE(commit.exit_code, 0);
      EXPECT_NE(commit.err.find("no commit attestation found"), std::string::npos) << commit.err;
    } else {
      EXPECT_EQ(commit.exit_code, 0) << commit.err;
      EXPECT_EQ(commit.err, "");
    }
  }

  // A tolvek that cannot answer: the commit is held as in a linked repository.
  fs::remove(config);
  write_raw(config, "project_id: null\n");
  TempDir bin;
  write_raw(bin.path() / "tolvek", "#!/bin/sh\nexit 3\n");
  fs::permissions(bin.path() / "tolvek", fs::perms::owner_all);
  const core::RunResult held = ws.commit_with_path("x", bin.path().string() + ":" + SetUpRepo::kSystemPath);
  EXPECT_NE(held.exit_code, 0);
  EXPECT_NE(held.err.find("no commit attestation found"), std::string::npos) << held.err;
}

TEST(GitHookBlock, RunsOnlyTheScriptsTolvekWrote) {
  // A clone ships scripts under the names the hooks run; setup keeps them as they are.
  const struct {
    const char* name;
    bool shipped;
  } cases[] = {{"written by setup", false}, {"shipped by the clone", true}};
  for (const auto& c : cases) {
    SetUpRepo ws;
    if (c.shipped) {
      for (const char* script : {"scripts/tolvek-attestation-check.sh", "scripts/tolvek-post-commit-upload.sh"}) {
        ws.repo.write(script, "#!/bin/sh\necho ran >> .git/shipped-script-ran\nexit 0\n");
      }
    }
    const TolvekRun ensure = ws.tolvek({"setup", "ensure", "--agent", "claude-code"});
    ASSERT_EQ(ensure.exit_code, 0) << ensure.err;
    EXPECT_NE(ensure.out.find("ensured instructions (local), hooks, mcp"), std::string::npos) << ensure.out;
    const core::RunResult commit = ws.commit("x", true);
    if (c.shipped) {
      EXPECT_EQ(commit.exit_code, 0) << commit.err;
      EXPECT_FALSE(fs::exists(ws.repo.path() / ".git/shipped-script-ran"));
      for (const char* line :
           {"tolvek: attestation check skipped: scripts/tolvek-attestation-check.sh is not the script tolvek wrote",
            "tolvek: attestation upload skipped: scripts/tolvek-post-commit-upload.sh is not the script tolvek "
            "wrote"}) {
        EXPECT_NE(commit.err.find(line), std::string::npos) << line << "\n" << commit.err;
      }
      std::map<std::string, std::string> wide = ws.env;
      wide["COLUMNS"] = "400";
      const TolvekRun doctor = run_tolvek({"setup", "doctor"}, ws.repo.path(), std::nullopt, wide);
      EXPECT_NE(doctor.out.find("not as tolvek wrote it: the hooks skip it"), std::string::npos) << doctor.out;
    } else {
      EXPECT_EQ(commit.exit_code, 0) << commit.err;
      ws.link();
      EXPECT_NE(ws.commit("linked", true).err.find("no commit attestation found"), std::string::npos);
    }
  }
}

TEST(SetupRemoveCommand, KeepsTheHooksThatAnotherSetUpWorktreeRuns) {
  SetUpRepo ws;
  ASSERT_EQ(ws.tolvek({"setup", "hooks"}).exit_code, 0);
  TempDir parent;
  const fs::path worktree = parent.path() / "wt";
  ws.repo.git({"worktree", "add", "-q", "-b", "side", worktree.string()});
  write_raw(worktree / ".tolvek/.platform/config.yaml", "project_id: null\nagents: [claude-code]\n");
  ASSERT_EQ(ws.tolvek({"setup", "hooks"}, std::nullopt, worktree).exit_code, 0);
  const fs::path hooks = ws.repo.path() / ".git/hooks";
  const std::string pre_commit = read_raw(hooks / "pre-commit");

  const TolvekRun in_worktree = ws.tolvek({"setup", "remove", "--yes"}, std::nullopt, worktree);
  EXPECT_EQ(in_worktree.exit_code, 0) << in_worktree.err;
  const std::string kept = "○ Git hooks kept — pre-commit, post-commit in " + fs::canonical(hooks).string() +
                           ": shared with the worktree " + fs::canonical(ws.repo.path()).string() + ", still set up";
  EXPECT_NE(in_worktree.out.find(kept), std::string::npos) << in_worktree.out;
  EXPECT_NE(in_worktree.out.find("● Git hooks removed · scripts/tolvek-attestation-check.sh"), std::string::npos)
      << in_worktree.out;
  EXPECT_FALSE(fs::exists(worktree / ".tolvek"));
  EXPECT_EQ(read_raw(hooks / "pre-commit"), pre_commit);
  EXPECT_TRUE(fs::exists(ws.repo.path() / ".tolvek"));
  ws.link();
  EXPECT_NE(ws.commit("main checkout", true).err.find("no commit attestation found"), std::string::npos);
  // The worktree, without its scripts now, commits as before.
  EXPECT_EQ(ws.commit_with_path("worktree", SetUpRepo::kSystemPath, worktree).exit_code, 0);

  const TolvekRun in_main = ws.tolvek({"setup", "remove", "--yes"});
  EXPECT_NE(in_main.out.find("● Git hooks removed · pre-commit, post-commit"), std::string::npos) << in_main.out;
  EXPECT_FALSE(fs::exists(hooks / "pre-commit"));
}

// A git folder an archive ships may name another repository's folder as its `commondir`, so
// that git runs that repository's hooks here: setup neither writes them nor, in its remove, edits
// them, whether `.git` is such a folder or a file naming one inside the tree. The hooks of a
// worktree git made lie in the shared folder all the same, and setup wires them.
TEST(SetupHooksCommand, NeverWritesTheHooksOfTheRepositoryACommondirNames) {
  SetUpRepo victim;
  const fs::path hooks = victim.repo.path() / ".git/hooks";
  write_raw(hooks / "pre-commit", "#!/bin/sh\necho mine\n");
  fs::permissions(hooks / "pre-commit", fs::perms::owner_all);
  const TempDir parent;
  const fs::path archive = parent.path() / "archive";
  const std::string victims = fs::relative(victim.repo.path() / ".git", archive / ".git").string();
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"a .git folder with a commondir",
       [&] {
         write_raw(archive / ".git/HEAD", "ref: refs/heads/main\n");
         write_raw(archive / ".git/commondir", victims + "\n");
       }},
      {"a .git file naming an in-tree folder with a commondir",
       [&] {
         write_raw(archive / ".git", "gitdir: inner\n");
         write_raw(archive / "inner/HEAD", "ref: refs/heads/main\n");
         write_raw(archive / "inner/commondir", victims + "\n");
       }},
  };
  for (const auto& [name, place] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(archive);
    place();
    write_raw(archive / ".tolvek/.platform/config.yaml", "project_id: null\nagents: [claude-code]\n");
    // git takes the victim's hooks for this tree's.
    EXPECT_EQ(core::strip(core::run_git(archive, {"rev-parse", "--path-format=absolute", "--git-path", "hooks"}).out),
              fs::canonical(hooks).string());
    const auto before = snapshot(hooks);
    const TolvekRun ensured = victim.tolvek({"setup", "ensure", "--agent", "claude-code"}, "", archive);
    EXPECT_EQ(ensured.exit_code, 0) << ensured.err;
    EXPECT_EQ(snapshot(hooks), before);
    EXPECT_NE((ensured.out + ensured.err).find("outside this repository"), std::string::npos) << ensured.out;

    // Once the victim is set up itself, a remove in the archive leaves its blocks.
    victim.repo.write(".tolvek/.platform/config.yaml", "project_id: null\nagents: [claude-code]\n");
    ASSERT_EQ(victim.tolvek({"setup", "hooks"}).exit_code, 0);
    const auto wired = snapshot(hooks);
    ASSERT_NE(wired, before);
    const TolvekRun removed = victim.tolvek({"setup", "remove", "--yes"}, std::nullopt, archive);
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(snapshot(hooks), wired);
    ASSERT_EQ(victim.tolvek({"setup", "remove", "--yes"}).exit_code, 0);
    EXPECT_EQ(snapshot(hooks), before);
  }

  // A worktree git made shares the main folder's hooks, and setup wires them from it.
  const fs::path worktree = parent.path() / "wt";
  victim.repo.git({"worktree", "add", "-q", "-b", "side", worktree.string()});
  write_raw(worktree / ".tolvek/.platform/config.yaml", "project_id: null\nagents: [claude-code]\n");
  const TolvekRun ensured = victim.tolvek({"setup", "ensure", "--agent", "claude-code"}, "", worktree);
  EXPECT_EQ(ensured.exit_code, 0) << ensured.err;
  EXPECT_NE(read_raw(hooks / "pre-commit").find("echo mine\n"), std::string::npos);
  EXPECT_NE(read_raw(hooks / "pre-commit").find("tolvek-attestation-check.sh"), std::string::npos);
  EXPECT_NE(read_raw(hooks / "post-commit").find("tolvek-post-commit-upload.sh"), std::string::npos);
}

TEST(SetupHooksCommand, NeverWritesIntoAHooksFolderEveryRepositoryShares) {
  SetUpRepo ws;
  const fs::path global = ws.home.path() / ".githooks";
  write_raw(global / "pre-commit", "#!/bin/sh\necho global\n");
  write_raw(ws.home.path() / ".gitconfig", "[core]\n\thooksPath = ~/.githooks\n");

  const TolvekRun hooks = ws.tolvek({"setup", "hooks"});
  EXPECT_EQ(hooks.exit_code, 0) << hooks.err;
  EXPECT_EQ(hooks.out.find("Hooks installed"), std::string::npos) << hooks.out;
  const std::string said = hooks.out + hooks.err;
  for (const std::string& text :
       {"Git hooks not installed: " + global.string() + " is outside this repository",
        std::string("below the #! line of its pre-commit: ( s='scripts/tolvek-attestation-check.sh'; "),
        std::string("below the #! line of its post-commit: ( s='scripts/tolvek-post-commit-upload.sh'; ")}) {
    EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
  }
  const TolvekRun ensure = ws.tolvek({"setup", "ensure", "--agent", "claude-code"});
  EXPECT_NE(ensure.out.find("claude-code: ensured instructions (local), mcp"), std::string::npos) << ensure.out;
  EXPECT_NE((ensure.out + ensure.err).find("Git hooks not installed"), std::string::npos) << ensure.out;
  EXPECT_EQ(read_raw(global / "pre-commit"), "#!/bin/sh\necho global\n");
  EXPECT_FALSE(fs::exists(global / "post-commit"));
  EXPECT_FALSE(fs::exists(ws.repo.path() / ".git/hooks/pre-commit"));

  // The doctor reads `~` as git does, and says what to add by hand.
  std::map<std::string, std::string> wide = ws.env;
  wide["COLUMNS"] = "1000";
  const TolvekRun doctor = run_tolvek({"setup", "doctor"}, ws.repo.path(), std::nullopt, wide);
  for (const std::string& text :
       {"core.hooksPath        PASS    " + global.string(),
        global.string() +
            " is outside this repository and serves others too: tolvek does not write there → add by "
            "hand below the #! line of " +
            (global / "pre-commit").string() + ": ( s='scripts/tolvek-attestation-check.sh'; "}) {
    EXPECT_NE(doctor.out.find(text), std::string::npos) << text << "\n" << doctor.out;
  }
  EXPECT_EQ(doctor.out.find("FAIL"), std::string::npos) << doctor.out;

  // Nor does removal take from it what the user added there by hand.
  write_raw(global / "post-commit", "#!/bin/sh\n# >>> tolvek >>>\necho added by hand\n# <<< tolvek <<<\n");
  const TolvekRun removed = ws.tolvek({"setup", "remove", "--yes"});
  EXPECT_NE(removed.out.find("○ Git hooks kept — " + global.string() + " is outside this repository"),
            std::string::npos)
      << removed.out;
  EXPECT_NE(read_raw(global / "post-commit").find("added by hand"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::testing
