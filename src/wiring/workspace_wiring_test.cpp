#include "wiring/workspace_wiring.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "support/setup_test_support.hpp"
#include "support/test_support.hpp"

namespace tolvek::wiring::workspace_wiring {
namespace {

using testing::GitRepo;
using testing::read_raw;
using testing::TempDir;
using testing::TempHome;
using testing::write_raw;

struct WiringCase {
  std::string name;
  bool git;
  std::string agent;
  bool hooks;
  std::map<std::string, std::string> files;  // placed before the run
  std::string mode;
  bool hooks_done;
  bool mcp_done;
  std::string instruction_file;
  std::string instruction_text;  // a part of the instruction file afterwards
};

TEST(EnsureImpl, WiresOneAgentAsTheWorkspaceAndTheSwitchesSay) {
  const std::string config = ".tolvek/.platform/config.yaml";
  const WiringCase cases[] = {
      {"project id 42: connected",
       true,
       "claude-code",
       true,
       {{config, "project_id: 42\n"}},
       "connected",
       true,
       true,
       "CLAUDE.md",
       "42"},
      {"project id 0: local",
       true,
       "claude-code",
       true,
       {{config, "project_id: 0\n"}},
       "local",
       true,
       true,
       "CLAUDE.md",
       "tolvek-start"},
      {"empty project id: local",
       false,
       "gemini-cli",
       true,
       {{config, "project_id: ''\n"}},
       "local",
       false,
       true,
       "GEMINI.md",
       "tolvek-start"},
      {"hooks off in a git repository", true, "codex", false, {}, "local", false, true, "AGENTS.md", "tolvek-start"},
      {"no .git entry", false, "cursor", true, {}, "local", false, true, ".cursor/rules/tolvek.mdc", "alwaysApply"},
      {"copilot has no MCP configuration",
       true,
       "copilot",
       true,
       {},
       "local",
       true,
       true,
       ".github/copilot-instructions.md",
       "tolvek-start"},
      {"scripts folder cannot be created",
       true,
       "claude-code",
       true,
       {{"scripts", "a file"}},
       "local",
       false,
       true,
       "CLAUDE.md",
       "tolvek-start"},
      {"unusable MCP file",
       true,
       "claude-code",
       true,
       {{".mcp.json", "{"}},
       "local",
       true,
       false,
       "CLAUDE.md",
       "tolvek-start"},
      // One rule in every format: a "tolvek" server that runs another program is not the tool's.
      {"hand-written server in .mcp.json",
       true,
       "claude-code",
       true,
       {{".mcp.json", R"({"mcpServers": {"tolvek": {"command": "node", "args": ["mine.js"]}}})"}},
       "local",
       true,
       false,
       "CLAUDE.md",
       "tolvek-start"},
      {"hand-written server in Codex's TOML",
       true,
       "codex",
       true,
       {{".codex/config.toml", "[mcp_servers.tolvek]\ncommand = \"node\"\n"}},
       "local",
       true,
       false,
       "AGENTS.md",
       "tolvek-start"},
      {"hand-written server in an agent's own JSON",
       true,
       "cursor",
       true,
       {{".cursor/mcp.json", R"({"mcpServers": {"tolvek": {"command": "node"}}})"}},
       "local",
       true,
       false,
       ".cursor/rules/tolvek.mdc",
       "alwaysApply"},
  };
  for (const WiringCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    TempDir plain;
    std::optional<GitRepo> repo;
    if (c.git) repo.emplace();
    const fs::path ws = c.git ? repo->path() : plain.path();
    for (const auto& [path, content] : c.files) write_raw(ws / path, content);

    const EnsureResult result = ensure_wiring(ws, c.agent, c.hooks);
    EXPECT_EQ(result.mode, c.mode);
    EXPECT_EQ(result.hooks_done, c.hooks_done);
    EXPECT_EQ(result.mcp_done, c.mcp_done) << result.mcp_error;
    EXPECT_EQ(result.mcp_error.empty(), c.mcp_done);
    EXPECT_NE(read_raw(ws / c.instruction_file).find(c.instruction_text), std::string::npos);
    if (!c.hooks || !c.git) {
      EXPECT_EQ(result.hooks_error, "") << "a git-hook step left out has no reason to print";
      EXPECT_FALSE(fs::exists(ws / "scripts"));
      EXPECT_FALSE(fs::exists(ws / ".gitignore"));
    }
  }
}

TEST(EnsureImpl, ExistingScriptsKeepTheirContent) {
  TempHome home;
  GitRepo repo;
  repo.write("scripts/tolvek-attestation-check.sh", "#!/bin/sh\necho mine\n");
  repo.write("scripts/tolvek-post-commit-upload.sh", "#!/bin/sh\necho also mine\n");
  const EnsureResult result = ensure_wiring(repo.path(), "claude-code");
  EXPECT_TRUE(result.hooks_done);
  EXPECT_EQ(read_raw(repo.path() / "scripts/tolvek-attestation-check.sh"), "#!/bin/sh\necho mine\n");
  EXPECT_EQ(read_raw(repo.path() / "scripts/tolvek-post-commit-upload.sh"), "#!/bin/sh\necho also mine\n");
  EXPECT_NE(read_raw(repo.path() / ".gitignore").find(".tolvek/state/"), std::string::npos);
  const std::string hooks_dir = core::strip(repo.git({"rev-parse", "--git-path", "hooks"}));
  EXPECT_NE(read_raw(repo.path() / hooks_dir / "pre-commit").find("tolvek-attestation-check.sh"), std::string::npos);
  EXPECT_NE(read_raw(repo.path() / hooks_dir / "post-commit").find("tolvek-post-commit-upload.sh"), std::string::npos);
}

// A cloned repository's "scripts" link must not carry the hook scripts out of the workspace.
TEST(EnsureImpl, AScriptsLinkLeadingOutOfTheWorkspaceIsNotFollowed) {
  TempHome home;
  GitRepo repo;
  TempDir outside;
  fs::create_directory_symlink(outside.path(), repo.path() / "scripts");
  const EnsureResult result = ensure_wiring(repo.path(), "claude-code");
  EXPECT_FALSE(result.hooks_done);
  EXPECT_TRUE(result.mcp_done);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// A local instruction block that cannot be written is a failure the caller hears of, as the
// connected block's is, not a wiring reported as done.
TEST(EnsureImpl, ALocalBlockThatCannotBeWrittenFails) {
  TempHome home;
  TempDir ws;
  fs::create_directories(ws.path() / "CLAUDE.md");
  EXPECT_THROW(static_cast<void>(ensure_wiring(ws.path(), "claude-code", false)), core::Failure);
  EXPECT_TRUE(fs::is_directory(ws.path() / "CLAUDE.md"));
}

TEST(EnsureImpl, PartsNameWhatWasDone) {
  EXPECT_EQ(ensured_parts({"local", false, false, "x", ""}), "instructions (local)");
  EXPECT_EQ(ensured_parts({"connected", true, true, "", ""}), "instructions (connected), hooks, mcp");
  EXPECT_EQ(ensured_parts({"local", false, true, "", "x"}), "instructions (local), mcp");
  EXPECT_EQ(sorted_agent_keys(), "claude-code, codex, copilot, cursor, gemini-cli, opencode, windsurf");
}

}  // namespace
}  // namespace tolvek::wiring::workspace_wiring
