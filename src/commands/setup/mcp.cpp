// `setup mcp`: the project's `.mcp.json` entry on its own, after setup.
#include <string>

#include "agents/agent_table.hpp"
#include "commands/common/repo.hpp"
#include "commands/setup/setup.hpp"
#include "display/output.hpp"
#include "wiring/mcp_entries.hpp"

namespace tolvek::commands::setup {

namespace {

int setup_mcp(const cli::Args&) {
  const fs::path root = get_repo_root();
  // The entry names no project and no credential: the server reads both from the repository
  // when it runs.
  const std::string file(agents::project_mcp_agent().mcp.file);
  if (wiring::mcp_entries::install_tolvek_entry(root))
    display::success("MCP server installed in " + file);
  else
    display::warning("MCP server already configured in " + file);
  if (!wiring::mcp_entries::tolvek_on_search_path()) {
    display::warning("tolvek is not on PATH: agents cannot start the MCP server until it is.");
  }
  return 0;
}

}  // namespace

cli::Command setup_mcp_command() {
  cli::Command command;
  command.name = "mcp";
  command.help = "Install tolvek MCP server entry in Claude Code config.";
  command.handler = setup_mcp;
  return command;
}

}  // namespace tolvek::commands::setup
