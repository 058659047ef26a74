// `tolvek setup` as a developer, an agent or a CI job runs it: the real binary in temporary
// repositories and home folders, standard input a pipe.
#include <gtest/gtest.h>

#include <map>

#include "core/process.hpp"
#include "support/setup_test_support.hpp"
#include "support/test_support.hpp"
#include "wiring/agent_presence.hpp"

namespace tolvek::testing {
namespace {

constexpr const char* kValidAgents = "claude-code, codex, copilot, cursor, gemini-cli, opencode, windsurf";
constexpr const char* kPromptlessBanner = "  non-interactive shell detected — running promptless setup\n";
constexpr const char* kSignInHint =
    "  To connect this workspace to your tolvek project: run tolvek auth login (browser sign-in), then tolvek "
    "setup in a terminal.\n";

std::string replace_all_of(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class SetupEndToEnd : public ::testing::Test {
 protected:
  TolvekRun tolvek(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::map<std::string, std::string>& extra = {}) {
    return run_setup_binary(args, cwd, home.path(), extra);
  }
  TempDir home;
};

TEST_F(SetupEndToEnd, HelpPrintsItsParagraphsAsWritten) {
  const TolvekRun run = run_tolvek({"setup", "--help"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (const char* line : {
           "  Set up tolvek — works inside a git repository or standalone.\n\n",
           "\n  Running ``tolvek setup`` with no subcommand launches the interactive wizard.\n"
           "  Inside a git repo it configures hooks, MCP, and project linking.\n"
           "  Outside a repo it saves your API key for remote project browsing.\n\n",
           "\n  Subcommands for non-interactive use:\n"
           "      tolvek setup auth <api-key>         Save and verify an API key\n",
           "      tolvek setup project --check-access List accessible projects\n"
           "      tolvek setup ensure [--agent <a>]   Wire agents up promptlessly (local, idempotent)\n",
           "      tolvek setup remove                 Uninstall tolvek from this repo\n\n",
           " only replaces the CLI\n  binary — it does not touch any repo.",
           "  Note: without hooks installed, tolvek runs in advisory mode — commands like\n"
           "  ``tolvek sync``, ``tolvek state show``, ``tolvek rules show`` all work normally,\n"
           "  you just lose the pre-commit attestation gate and auto-sync-after-commit.\n",
           "  --no-hooks  On re-run/upgrade, don't touch existing git commit hooks — keep\n",
       }) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n---\n" << run.out;
  }
}

TEST_F(SetupEndToEnd, EnsureHelpListsTheAgentsAndKeepsItsParagraphs) {
  const TolvekRun run = run_tolvek({"setup", "ensure", "--help"});
  EXPECT_EQ(run.exit_code, 0);
  for (const char* text : {"Agent to ensure. One of: claude-code, codex, copilot, cursor,",
                           "  on disk by the time a workspace is \"connected\".\n",
                           "  Example:\n      tolvek setup ensure --agent codex --dir /path/to/workspace\n"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n---\n" << run.out;
  }
}

// A subcommand always runs instead of the bare setup, with or without --no-hooks.
TEST_F(SetupEndToEnd, ASubcommandNeverRunsTheBareSetup) {
  GitRepo repo;
  repo.write("CLAUDE.md", "# notes\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"setup", "mcp"}, std::vector<std::string>{"setup", "--no-hooks", "mcp"}}) {
    const TolvekRun run = tolvek(args, repo.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find("promptless"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(repo.path() / ".tolvek")) << "the bare setup recorded agents";
  }
}

// One case's workspace: a git repository or a plain folder (by its real path) holding the case's
// files.
struct CaseWorkspace {
  CaseWorkspace(bool git, const std::map<std::string, std::string>& files) {
    if (git) repo.emplace();
    path = fs::canonical(git ? repo->path() : plain.path());
    for (const auto& [name, content] : files) write_raw(path / name, content);
  }
  TempDir plain;
  std::optional<GitRepo> repo;
  fs::path path;
};

struct EnsureCase {
  std::string name;
  bool git;
  std::map<std::string, std::string> files;
  std::vector<std::string> args;  // after "setup ensure"; "{ws}" is the workspace
  int code;
  std::string out;                   // exact; "{ws}" is the workspace, ", hooks" the hooks part in a git repository
  std::string err;                   // a part of stderr
  std::vector<std::string> written;  // files that exist afterwards
};

TEST_F(SetupEndToEnd, EnsureWiresTheGivenOrInferredAgents) {
  const EnsureCase cases[] = {
      // Codex CLI runs none of the rows until its user trusts them: no "hooks" yet, and the step.
      {"alias canonicalised",
       true,
       {},
       {"--agent", "codex-cli"},
       0,
       "✓ codex: ensured instructions (local), mcp — {ws}\n",
       "Warning: codex: hooks not run until you trust them: open Codex CLI in this repository and trust tolvek's "
       "hooks with /hooks\n",
       {"AGENTS.md", ".codex/config.toml"}},
      {"inferred from AGENTS.md",
       true,
       {{"AGENTS.md", "# agents\n"}},
       {},
       0,
       "✓ codex: ensured instructions (local), mcp — {ws}\n"
       "✓ opencode: ensured instructions (local), hooks, mcp — {ws}\n"
       "✓ windsurf: ensured instructions (local), hooks, mcp — {ws}\n",
       "",
       {"AGENTS.md", "opencode.json"}},
      {"not a git repository: no hooks part, nothing said",
       false,
       {{"CLAUDE.md", "# mine\n"}},
       {},
       0,
       "✓ claude-code: ensured instructions (local), mcp — {ws}\n",
       "",
       {"CLAUDE.md", ".mcp.json"}},
      {"connected by the local configuration",
       true,
       {{".tolvek/.platform/config.yaml", "project_id: 42\n"}},
       {"--agent", "claude-code", "--dir", "{ws}"},
       0,
       "✓ claude-code: ensured instructions (connected), hooks, mcp — {ws}\n",
       "",
       {"CLAUDE.md", ".claude/settings.json", ".mcp.json", "scripts/tolvek-attestation-check.sh"}},
      {"empty --dir is the current folder",
       false,
       {},
       {"--agent", "copilot", "--dir", ""},
       0,
       "✓ copilot: ensured instructions (local), mcp — {ws}\n",
       "",
       {".github/copilot-instructions.md"}},
      {"recorded agents come second",
       false,
       {{".tolvek/.platform/config.yaml", "agents:\n- gemini-cli\n- vim\n"}},
       {},
       0,
       "✓ gemini-cli: ensured instructions (local), mcp — {ws}\n",
       "",
       {"GEMINI.md"}},
      {"settings not valid JSON: no hooks part, the reason printed",
       true,
       {{".claude/settings.json", "{\"permissions\": \n"}},
       {"--agent", "claude-code"},
       0,
       "✓ claude-code: ensured instructions (local), mcp — {ws}\n",
       "Warning: claude-code: hooks not installed: .claude/settings.json is not valid JSON",
       {"CLAUDE.md"}},
      {"unknown agent",
       true,
       {},
       {"--agent", "vim"},
       1,
       "",
       std::string("Error: Unknown agent 'vim'. Valid: ") + kValidAgents + "\n",
       {}},
      {"nothing to infer",
       true,
       {},
       {},
       1,
       "",
       std::string("Error: No agent inferable. Pass --agent (one of: ") + kValidAgents + ")\n",
       {}},
      {"a file as --dir",
       false,
       {{"file.txt", "x"}},
       {"--agent", "codex", "--dir", "{ws}/file.txt"},
       1,
       "",
       "Error: Not a directory: {ws}/file.txt\n",
       {}},
      {"a missing --dir",
       false,
       {},
       {"--agent", "codex", "--dir", "{ws}/missing"},
       1,
       "",
       "Error: Not a directory: {ws}/missing\n",
       {}},
  };
  for (const EnsureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseWorkspace workspace(c.git, c.files);
    const fs::path& ws = workspace.path;
    const auto before = snapshot(ws);
    std::vector<std::string> args{"setup", "ensure"};
    for (const std::string& a : c.args) args.push_back(replace_all_of(a, "{ws}", ws.string()));
    const TolvekRun run = tolvek(args, ws);
    EXPECT_EQ(run.exit_code, c.code) << run.err;
    EXPECT_EQ(run.out, replace_all_of(c.out, "{ws}", ws.string()));
    EXPECT_NE(run.err.find(replace_all_of(c.err, "{ws}", ws.string())), std::string::npos) << run.err;
    // Git hooks left out of a folder that is no repository are not reported: the line lacks "hooks".
    if (!c.git && c.code == 0) {
      EXPECT_EQ(run.err, "");
    }
    if (c.code != 0) {
      EXPECT_EQ(snapshot(ws), before) << "a refusal wrote something";
    }
    for (const std::string& file : c.written) EXPECT_TRUE(fs::exists(ws / file)) << file;
    // ensure never records the agents.
    EXPECT_EQ(read_raw(ws / ".tolvek/.platform/config.yaml"),
              c.files.count(".tolvek/.platform/config.yaml") ? c.files.at(".tolvek/.platform/config.yaml") : "");
  }
}

TEST_F(SetupEndToEnd, EnsureTwiceChangesNothingAndPrintsTheSameLines) {
  GitRepo repo;
  repo.write("CLAUDE.md", "# mine\n\nkeep this\n");
  const TolvekRun first = tolvek({"setup", "ensure"}, repo.path());
  const auto after_first = snapshot(repo.path());
  const TolvekRun second = tolvek({"setup", "ensure"}, repo.path());
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(snapshot(repo.path()), after_first);
  EXPECT_NE(read_raw(repo.path() / "CLAUDE.md").find("keep this"), std::string::npos);
}

// The user's home folder holds the agents' global settings: wiring it would wire every project.
TEST_F(SetupEndToEnd, EnsureAndPromptlessSetupRefuseTheHomeFolder) {
  write_raw(home.path() / "CLAUDE.md", "# home\n");
  const auto before = snapshot(home.path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"setup", "ensure"}, std::vector<std::string>{"setup", "ensure", "--dir", "."},
        std::vector<std::string>{"setup"}}) {
    const TolvekRun run = tolvek(args, home.path());
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.err.find("Not wiring agents into your home folder"), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(home.path()), before);
  }
}

struct PromptlessCase {
  std::string name;
  bool git;
  std::map<std::string, std::string> files;
  std::vector<std::string> args;  // after "setup"
  std::map<std::string, std::string> env;
  std::string out;       // exact; ", hooks" as above
  std::string recorded;  // the local configuration afterwards ("" when none)
};

TEST_F(SetupEndToEnd, PromptlessSetupWiresAndRecordsTheInferredAgents) {
  const std::string config = ".tolvek/.platform/config.yaml";
  const PromptlessCase cases[] = {
      {"instruction file found",
       true,
       {{"CLAUDE.md", "# notes\n"}},
       {},
       {},
       std::string(kPromptlessBanner) + "✓ claude-code: instructions (local), hooks, mcp\n" + kSignInHint,
       "agents:\n- claude-code\n"},
      {"AGENTS.md: three agents, recorded sorted",
       true,
       {{"AGENTS.md", "# a\n"}},
       {},
       {},
       std::string(kPromptlessBanner) + "✓ codex: instructions (local), mcp\n" +
           "✓ opencode: instructions (local), hooks, mcp\n✓ windsurf: instructions (local), hooks, mcp\n" + kSignInHint,
       "agents:\n- codex\n- opencode\n- windsurf\n"},
      {"recorded alias rewritten",
       true,
       {{config, "harness:\n  gate: true\nagents:\n- codex-cli\n"}},
       {},
       {},
       std::string(kPromptlessBanner) + "✓ codex: instructions (local), mcp\n" + kSignInHint,
       "harness:\n  gate: true\nagents:\n- codex\n"},
      {"recorded equal in another order: not rewritten",
       true,
       {{"AGENTS.md", "# a\n"}, {config, "agents: [windsurf, codex, opencode, codex]\n"}},
       {},
       {},
       std::string(kPromptlessBanner) + "✓ codex: instructions (local), mcp\n" +
           "✓ opencode: instructions (local), hooks, mcp\n✓ windsurf: instructions (local), hooks, mcp\n" + kSignInHint,
       "agents: [windsurf, codex, opencode, codex]\n"},
      {"settings not valid JSON: no hooks part",
       true,
       {{"CLAUDE.md", "# notes\n"}, {".claude/settings.json", "{"}},
       {},
       {},
       std::string(kPromptlessBanner) + "✓ claude-code: instructions (local), mcp\n" + kSignInHint,
       "agents:\n- claude-code\n"},
      {"--no-hooks",
       true,
       {{"GEMINI.md", "# g\n"}},
       {"--no-hooks"},
       {},
       std::string(kPromptlessBanner) + "✓ gemini-cli: instructions (local), mcp\n" + kSignInHint,
       "agents:\n- gemini-cli\n"},
      {"outside a repository: nothing recorded, key hint",
       false,
       {{"GEMINI.md", "# g\n"}},
       {},
       {{"TOLVEK_API_KEY", "tk_secret"}, {"TOLVEK_API_URL", "https://platform.example"}},
       std::string(kPromptlessBanner) + "✓ gemini-cli: instructions (local), mcp\n" +
           "  API key found — run tolvek setup in a terminal to link this workspace to your project.\n",
       ""},
      {"no agent anywhere",
       true,
       {},
       {},
       {},
       std::string(kPromptlessBanner) + "No coding agent detected in this workspace or on this machine.\n" +
           "  Wire one up with tolvek setup ensure --agent <a>  (options: " + kValidAgents + ")\n" +
           "  Then authenticate with tolvek auth login and connect via tolvek setup.\n",
       ""},
  };
  for (const PromptlessCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseWorkspace workspace(c.git, c.files);
    const fs::path& ws = workspace.path;
    const auto before = snapshot(ws);
    std::vector<std::string> args{"setup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TolvekRun run = tolvek(args, ws, c.env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err.find("tk_secret"), std::string::npos);
    if (!c.git) {
      EXPECT_EQ(run.err, "") << "git hooks left out of a folder that is no repository are not reported";
    }
    EXPECT_EQ(read_raw(ws / config), c.recorded);
    if (c.out.find("No coding agent") != std::string::npos) {
      EXPECT_EQ(snapshot(ws), before);
    }
  }
}

TEST_F(SetupEndToEnd, PromptlessSetupWarnsWhenTheToolIsNotOnThePath) {
  GitRepo repo;
  repo.write("CLAUDE.md", "# notes\n");
  const TolvekRun run = tolvek({"setup"}, repo.path(), {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("tolvek is not on PATH"), std::string::npos) << run.err;
}

TEST_F(SetupEndToEnd, AFailedMcpRegistrationIsReportedNotShownAsDone) {
  GitRepo repo;
  repo.write("CLAUDE.md", "# notes\n");
  repo.write(".mcp.json", "{\"mcpServers\": {\n");
  const TolvekRun run = tolvek({"setup", "ensure"}, repo.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.find("mcp"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("claude-code: MCP registration failed: "), std::string::npos) << run.err;
  EXPECT_EQ(read_raw(repo.path() / ".mcp.json"), "{\"mcpServers\": {\n");
}

// A Codex configuration nested deeper than the TOML parser may recurse (one dotted key of
// 150,000 parts, 300 KB) is reported as unusable and left as it is; setup and the doctor go on.
TEST_F(SetupEndToEnd, ACodexConfigurationNestedTooDeepIsReportedAsUnusable) {
  std::string deep = "a";
  for (int i = 1; i < 150000; ++i) deep += ".a";
  deep += " = 1\n";
  const std::string unusable = "cannot be read as TOML (nested more than 64 levels deep)";

  GitRepo repo;
  repo.write("AGENTS.md", "# notes\n");
  const fs::path in_repo = repo.write(".codex/config.toml", deep);
  const struct {
    std::vector<std::string> args;
    const char* wired;
  } runs[] = {{{"setup", "ensure", "--agent", "codex"}, "codex: ensured instructions (local) — "},
              {{"setup"}, "✓ codex: instructions (local)\n"}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.args.back());
    const TolvekRun run = tolvek(r.args, repo.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(r.wired), std::string::npos) << run.out;
    EXPECT_NE(
        run.err.find("codex: MCP registration failed: " + in_repo.string() + ": " + unusable + "; left untouched"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(read_raw(in_repo), deep);
  }

  // The user's own configuration, where Codex CLI records its trust and hook reviews.
  GitRepo other;
  other.write("AGENTS.md", "# notes\n");
  TempDir codex_home;
  const fs::path own = codex_home.path() / "config.toml";
  write_raw(own, deep);
  const std::map<std::string, std::string> env = {{"CODEX_HOME", codex_home.path().string()}, {"COLUMNS", "1000"}};
  const TolvekRun ensure = tolvek({"setup", "ensure", "--agent", "codex"}, other.path(), env);
  EXPECT_EQ(ensure.exit_code, 0) << ensure.err;
  EXPECT_NE(ensure.err.find("codex: hooks not run until you trust them: " + own.string() + " " + unusable +
                            ": repair it, then open Codex CLI"),
            std::string::npos)
      << ensure.err;
  const TolvekRun doctor = tolvek({"setup", "doctor"}, other.path(), env);
  EXPECT_EQ(doctor.exit_code, 0) << doctor.err;
  EXPECT_NE(doctor.out.find("trust not known: " + own.string() + " " + unusable), std::string::npos) << doctor.out;
  EXPECT_EQ(read_raw(own), deep);
}

struct McpCase {
  std::string name;
  std::string existing;  // "" for no file
  std::string out;
  std::string err;
};

TEST_F(SetupEndToEnd, SetupMcpWritesTheProjectEntryOnce) {
  const McpCase cases[] = {
      {"no file", "", "✓ MCP server installed in .mcp.json\n", ""},
      {"current entry", "{\"mcpServers\": {\"tolvek\": {\"command\": \"tolvek\", \"args\": [\"mcp\", \"serve\"]}}}\n",
       "", "Warning: MCP server already configured in .mcp.json\n"},
      {"stale entry, other servers kept",
       "{\"mcpServers\": {\"other\": {\"command\": \"x\"}, \"tolvek\": {\"command\": \"/opt/bin/tolvek\", \"args\": "
       "[\"mcp\", \"serve\"]}}}\n",
       "✓ MCP server installed in .mcp.json\n", ""},
  };
  for (const McpCase& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    if (!c.existing.empty()) repo.write(".mcp.json", c.existing);
    const TolvekRun run = tolvek({"setup", "mcp"}, repo.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    const std::string file = read_raw(repo.path() / ".mcp.json");
    EXPECT_NE(file.find("\"serve\""), std::string::npos) << file;
    if (c.existing.find("other") != std::string::npos) {
      EXPECT_NE(file.find("\"other\""), std::string::npos);
    }
    if (c.out.empty()) {
      EXPECT_EQ(file, c.existing);
    }
  }
  TempDir outside;
  const TolvekRun run = tolvek({"setup", "mcp"}, outside.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(fs::exists(outside.path() / ".mcp.json"));
}

}  // namespace
}  // namespace tolvek::testing
