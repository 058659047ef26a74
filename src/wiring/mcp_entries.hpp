#pragma once
// The tool's MCP server entry in the agents' own configurations: the project's `.mcp.json`
// (Claude Code) and each agent's native file, as the agent table's MCP columns give them.
// Registration adds or upgrades the entry named "tolvek" and keeps every other member; removal
// takes out only the tool's own entry. Nothing here prints.
//
// The entry always launches the installed `tolvek` executable: MCP support is built into it, and
// a committed file must never make teammates' agents download and run a package by name.
// Files that cannot be used are never rewritten: reading, parsing and writing failures reach the
// caller as core::Failure, so "already configured" (false) means just that. A JSON file is written
// whole as core::JsonStyle::Indent2 lays it out. Writes are atomic (a temporary file renamed over
// the target); a workspace file that leads out of the workspace
// through a symbolic link is refused, and a file in the home folder is written at its link's target.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::wiring::mcp_entries {

namespace fs = std::filesystem;
using core::Value;

inline constexpr std::string_view SERVER_NAME = "tolvek";

// `.mcp.json` in the folder (the current one when absent) when anything exists at that path.
[[nodiscard]] std::optional<fs::path> find_mcp_config(const std::optional<fs::path>& repo_root = std::nullopt);

// The launch pair every entry is built from: "tolvek" with ["mcp", "serve"].
struct LaunchPair {
  std::string command;
  std::vector<std::string> args;
};
LaunchPair tolvek_mcp_command();
// True when `tolvek` is on the executable search path, so that agents can start the server the
// entries name. Callers warn when it is not.
[[nodiscard]] bool tolvek_on_search_path();

// The project form of the entry: {"command": "tolvek", "args": ["mcp", "serve"]}.
Value project_entry();

// Earlier forms of the project entry that install replaces. Each reads only "command" and
// "args". is_old_ts_server throws core::Failure for "args" that hold no texts to search (null,
// a number, a truth value, or such an element).
bool is_old_ts_server(const Value& entry);
bool is_broken_uvx_entry(const Value& entry);
bool is_machine_specific_tolvek_entry(const Value& entry);

// Adds the entry to `.mcp.json` in `repo_root`, or replaces a stale one in its place. True when
// the file was written; false when a current entry is already there (one that is not the tool's
// own form is the user's, and the setup record says so for removal). A "tolvek" server whose
// command line does not name the tool is someone else's: core::Failure, and the file stays as it
// was (the same rule holds for every writer below).
[[nodiscard]] bool install_tolvek_entry(const fs::path& repo_root);

// The writers and removers below take `workspace` for a file that lies in a repository (it must
// resolve inside that folder) and nullopt for a file of the user's home folder.

// Merges `entry` under "tolvek" in the container member `key` of the JSON file at `config_path`.
// True when written; false when an equal entry is already there. A "tolvek" server whose command
// line does not name the tool is someone else's: core::Failure, and the file stays as it was.
[[nodiscard]] bool install_mcp_json(const fs::path& config_path, std::string_view key, const Value& entry,
                                    const std::optional<fs::path>& workspace);

// Appends the [mcp_servers.tolvek] table to a Codex CLI TOML file. True when appended; false when
// the file already defines the tool's server in any TOML form (any other than the appended table
// is the user's, and the setup record says so for removal). Throws core::Failure for a server
// of that name that runs another program, a text that is not valid TOML and a file where the table
// cannot be appended (an inline `mcp_servers`).
[[nodiscard]] bool install_mcp_codex_toml(const fs::path& config_path, const LaunchPair& launch,
                                          const std::optional<fs::path>& workspace);

// Registers the server for one agent (any name or alias). True when a file was written; false
// when the entry was already current or the agent has no MCP configuration.
[[nodiscard]] bool install_mcp_for_agent(std::string_view agent, const fs::path& repo_root);

struct AgentFailure {
  std::string agent;
  std::string message;
};
// Registers every agent in order; one agent's failure does not stop the others and is returned.
[[nodiscard]] std::vector<AgentFailure> install_mcp_for_agents(const fs::path& repo_root,
                                                               const std::vector<std::string>& agents);

// What the user still has to do before the agent starts a registered server (Claude Code asks
// for approval, Codex CLI reads a project's configuration only when trusted); empty when nothing.
std::string_view activation_note(std::string_view agent);

// True when the agent's MCP configuration holds an entry the tool wrote (its command line names
// the tool); false when it holds none or cannot be read.
[[nodiscard]] bool holds_tool_entry(std::string_view agent, const fs::path& repo_root);

// ---- Removal: best effort and silent. Missing, unreadable or unusable files are left alone. A
// workspace file that still holds what setup wrote (or found and left) gets back the bytes setup
// found, whatever they held, and goes only where setup created it. Otherwise only an entry the
// tool wrote goes (its command line names the tool); a hand-written "tolvek" server that runs
// something else stays. A JSON file that the removal empties is deleted unless the record says
// the user had it. The TOML removal drops the [mcp_servers.tolvek] table with its sub-tables and
// keeps every other line as it was; a file it empties stays, empty, unless setup created it.
void remove_mcp_json_entry(const fs::path& config_path, std::string_view key, const std::optional<fs::path>& workspace);
void remove_tolvek_entry(const fs::path& repo_root);
void remove_mcp_codex_toml(const fs::path& config_path, const std::optional<fs::path>& workspace);
void remove_mcp_for_agent(std::string_view agent, const fs::path& repo_root);
void remove_mcp_for_agents(const fs::path& repo_root, const std::vector<std::string>& agents);

}  // namespace tolvek::wiring::mcp_entries
