#include "commands/mcp/mcp.hpp"

#include <iostream>
#include <string>

#include "agents/agent_table.hpp"
#include "commands/common/repo.hpp"
#include "display/output.hpp"
#include "mcp_server/tools.hpp"
#include "wiring/mcp_entries.hpp"

namespace tolvek::commands::mcp {

namespace {

int serve(const cli::Args&) {
  // Standard output belongs to the protocol from here on.
  std::ios::sync_with_stdio(false);
  return mcp_server::serve(std::cin, std::cout, std::cerr, mcp_server::run_tool);
}

int install(const cli::Args&) {
  const std::filesystem::path root = get_repo_root();
  const agents::AgentRow& agent = agents::project_mcp_agent();
  const std::string file(agent.mcp.file);
  if (wiring::mcp_entries::install_tolvek_entry(root)) {
    display::success("tolvek MCP server installed in " + file);
    display::info(display::escape(wiring::mcp_entries::activation_note(agent.name)));
  } else {
    display::warning("tolvek MCP server already configured in " + file);
  }
  if (!wiring::mcp_entries::tolvek_on_search_path()) {
    display::warning("tolvek is not on PATH: agents cannot start the MCP server until it is.");
  }
  return 0;
}

}  // namespace

cli::Command mcp_command() {
  cli::Command group;
  group.name = "mcp";
  group.is_group = true;
  group.help = "MCP server commands.";

  cli::Command serve_command;
  serve_command.name = "serve";
  serve_command.help =
      "Start the tolvek MCP server (stdio transport).\n"
      "\n"
      "\b\n"
      "Used by AI agent hosts (Claude Code, Cursor, etc.) via .mcp.json:\n"
      "    {\"command\": \"tolvek\", \"args\": [\"mcp\", \"serve\"]}";
  serve_command.handler = serve;

  cli::Command install_command;
  install_command.name = "install";
  install_command.help =
      "Install tolvek MCP server entry in .mcp.json.\n"
      "\n"
      "\b\n"
      "Equivalent to 'tolvek setup mcp'. Kept for backward compatibility.";
  install_command.handler = install;

  group.subcommands.push_back(std::move(serve_command));
  group.subcommands.push_back(std::move(install_command));
  return group;
}

}  // namespace tolvek::commands::mcp
