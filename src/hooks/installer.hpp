#pragma once
// Installs the tool's hook rows into the agents' settings files of a workspace and its blocks
// into the git commit hooks, and takes them out again.
//
// Agents' settings (the agent row's `hook_settings_file`: Claude Code's ".claude/settings.json",
// Codex CLI's ".codex/hooks.json") keep the agents' documented three-level shape:
//
//   {"hooks": {"<Event>": [{"matcher": "<tool>", "hooks": [{"type": "command",
//                                                           "command": "...", "if": "..."}]}]}}
//
// A group holds only "matcher" and "hooks"; a handler only "type", "command" and the optional
// "if"/"timeout". The adapters' row keys ("phase", the row's own "type") never reach the file. The
// tool's handlers are those whose command is exactly one of the agent table's hook commands, in
// whatever event, group or scope an earlier version put it; any other handler, one that runs
// `tolvek` with other words among them, is the user's. Installing adds
// the missing rows (into a group of the same matcher that holds only the tool's handlers, else a
// new group at the end of the event), drops the tool's handlers that are no longer wanted (an older
// version's rows), and keeps every other key, group and handler in place and order. A file whose
// content would not change is not rewritten. Removal takes out only the tool's handlers and deletes
// the groups and events it empties (Codex CLI wants non-empty lists), and a file it leaves as "{}"
// is deleted. A settings file that is not valid JSON, or whose "hooks" is not shaped as above, is
// never written: HookSettingsError says so.
//
// Every row names a hook command of this binary that ends silently with status 0 even on misuse
// (the suite checks each one against the command table with cli's is_hook_command_line): an agent
// reads status 2 as "block", so a row for a command this binary lacks would block every tool call.
//
// Git hooks: the folder git runs hooks from (`git rev-parse --git-path hooks`, so core.hooksPath
// and worktrees are honoured). The tool's part of the pre-commit and post-commit hooks is one
// block between the lines BLOCK_BEGIN and BLOCK_END; the rest of a hook file stays as it was. The
// block runs its command only when the script it names exists and `tolvek` is on the search path,
// so a clone without the scripts, or a machine without the tool, commits as before. A new hook
// file is "#!/bin/sh" and the block, executable; a file that removal leaves without anything but
// its first line is deleted.
//
// Every write is atomic; a file or folder of the workspace reached through a symbolic link that
// leads out of it is refused (core::OutsideWorkspaceError). A hooks folder outside the workspace is
// used only when git's own configuration puts it there (an absolute core.hooksPath, the main
// repository of a worktree).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::hooks::installer {

namespace fs = std::filesystem;
using core::Value;

// An agent's settings file that the installer will not touch; the text names it and says why.
struct HookSettingsError : RuntimeError {
  using RuntimeError::RuntimeError;
};

inline constexpr std::string_view BLOCK_BEGIN = "# >>> tolvek >>>";
inline constexpr std::string_view BLOCK_END = "# <<< tolvek <<<";
// The markers of the blocks an older tool, Pelmar, left in the same hooks.
inline constexpr std::string_view PELMAR_BLOCK_BEGIN = "# >>> pelmar >>>";
inline constexpr std::string_view PELMAR_BLOCK_END = "# <<< pelmar <<<";
inline constexpr std::string_view GIT_HOOK_NAMES[] = {"pre-commit", "post-commit"};

// ---- Agents' settings

// The agents (any name, alias or instruction-file key) whose settings get hook rows: those with
// a hook settings file and an adapter that declares rows. Canonical names, table order.
std::vector<std::string> hook_agents();
// The rows the installer writes for `agent`: the adapter's rows, then its session-start sync row,
// without those whose command this binary lacks as a hook command. Empty for an agent without.
Value wanted_rows(std::string_view agent);
// The agent's settings file relative to the workspace, or empty when it has none.
std::string settings_file(std::string_view agent);

// True when `command` is exactly the command of one of the agent table's hook rows or
// session-start sync rows (of any agent).
bool is_tool_command(std::string_view command);
// `doc` (a settings document) with `rows` installed as described above.
Value merge_hook_rows(const Value& doc, const Value& rows);
// `doc` without the tool's handlers, emptied groups and events (and an emptied "hooks").
Value remove_tool_rows(const Value& doc);
// The rows of `rows` that `doc` lacks, and the tool's handlers `doc` holds that `rows` does not
// ask for, each as its command line.
struct RowDrift {
  std::vector<std::string> missing;
  std::vector<std::string> stale;
};
RowDrift row_drift(const Value& doc, const Value& rows);

// The agent's settings document as it stands: nullopt when the file is missing; throws
// HookSettingsError when it cannot be read or is not a JSON object.
std::optional<Value> read_settings(const fs::path& workspace, std::string_view agent);

// Adds all hook rows (the session-start rows among them) of the given agents to their settings
// files in the workspace. Agents without hook rows are passed over. Throws on the first failure,
// and refuses the home folder as workspace (its agent settings apply to every project).
void install_session_start_hooks(const fs::path& workspace, const std::vector<std::string>& agents);
// Removes the tool's handlers from the hook settings of every agent that has them (`agents` may
// name more; each agent in its own guard). Returns the settings files changed, relative to the
// workspace. A file that cannot be changed does not stop the others; afterwards RuntimeError names
// each such file and what was removed from the others.
std::vector<std::string> remove_session_start_hooks(const fs::path& workspace,
                                                    const std::optional<std::vector<std::string>>& agents);

// Deletes the file the installer locks this workspace's files with (in the user's tool folder);
// for `setup remove`, once nothing of the tool's is left to change. True when there was one.
bool remove_workspace_lock(const fs::path& workspace);

// ---- Git hooks

// The folder git runs this workspace's hooks from (not created). Throws RuntimeError when git
// cannot tell, and core::OutsideWorkspaceError for a folder inside the workspace reached through
// a link that leads out of it.
fs::path git_hooks_dir(const fs::path& workspace);
// The block that runs `command` from a hook.
std::string hook_block(std::string_view command);
// The script (relative to the workspace) that the tool's block in `hook_text` runs, or nullopt
// when the text has no block or its block names no script.
std::optional<std::string> block_script(std::string_view hook_text);
// `text` (a hook file's content, possibly empty) with the tool's block set to `block`.
std::string with_block(std::string_view text, std::string_view block);
// `text` without the block between `begin` and `end`; nullopt when it has none.
std::optional<std::string> without_block(std::string_view text, std::string_view begin, std::string_view end);

// Installs the git pre-commit and post-commit hooks that run the two commands. The agents' rows
// are install_session_start_hooks' business (callers run it first, on its own guard), so an
// agent's unusable settings file never makes the git hooks look uninstalled; `agents` names the
// agents being wired and changes nothing here.
void install_hooks(const fs::path& workspace, const std::string& pre_commit_command,
                   const std::string& post_commit_command, const std::vector<std::string>& agents);
// Strips the tool's block from the git hooks; returns the names of the hooks it was taken from.
std::vector<std::string> remove_hooks(const fs::path& workspace);
// Strips Pelmar's blocks from the git hooks; returns the names of the hooks they were taken from.
std::vector<std::string> cleanup_pelmar(const fs::path& workspace);

// Writes a script atomically; a file already holding `text` is left alone.
void write_shell_script(const fs::path& path, const std::string& text);
// Adds the execute bits where the read bits are set.
void make_executable(const fs::path& path);

}  // namespace tolvek::hooks::installer
