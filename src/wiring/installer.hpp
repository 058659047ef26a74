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
// is deleted unless the user had it so; what it writes is setup_record::json_after_removal's text
// (the bytes setup found while the file holds what setup wrote). Every other write lays the whole
// document out as core::JsonStyle::Indent2 does, whatever layout the file had. A settings file
// that is not valid JSON, or whose "hooks" is not shaped as above, is never written:
// HookSettingsError says so.
//
// Every row names a hook command of this binary that ends silently with status 0 even on misuse
// (the suite checks each one against the command table with cli's is_hook_command_line): an agent
// reads status 2 as "block", so a row for a command this binary lacks would block every tool call.
//
// Git hooks: the folder git runs hooks from (`git rev-parse --git-path hooks`, so core.hooksPath
// and worktrees are honoured), written only when it lies in the workspace or in the repository's
// own git folder: a folder elsewhere (a global core.hooksPath) serves other repositories too, so
// the report says what to add there by hand. The tool's part of the pre-commit and post-commit
// hooks is one block between the lines BLOCK_BEGIN and BLOCK_END, right after the interpreter
// line, where nothing of the hook's own (a hook manager's `exit 0` or `exec`) can end the hook
// before it; the rest of the file stays as it was. A hook in another language (not a POSIX-like
// shell, or compiled) gets no block. The block runs its script only while the script's git object
// id is one of those it records, computed from the texts this version writes (a clone may ship a
// script of the same name), and the pre-commit check only where the tool can be found: on the
// search path, else where it was installed; otherwise it says on standard error why it skipped.
// A clone or worktree without the script commits as before. A new hook file is "#!/bin/sh" and
// the block, executable; a file that removal leaves without anything but its first line is
// deleted. Earlier forms of the block (at the end of the hook, unguarded) are replaced.
//
// Every write is atomic; a file or folder of the workspace reached through a symbolic link that
// leads out of it is refused (core::Failure).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::wiring::installer {

namespace fs = std::filesystem;
using core::Value;

// An agent's settings file that the installer will not touch; the text names it and says why.
// Setup reports it once the other agents are wired, where any other failure (a link leading out
// of the workspace) stops the setup.
struct HookSettingsError : core::Failure {
  using core::Failure::Failure;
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
[[nodiscard]] std::optional<Value> read_settings(const fs::path& workspace, std::string_view agent);

// The two "session start" functions keep their historical names but handle every hook row of an
// agent, not only its session-start rows.
//
// Adds all hook rows (the session-start rows among them) of the given agents to their settings
// files in the workspace. Agents without hook rows are passed over. Throws on the first failure,
// and refuses the home folder as workspace (its agent settings apply to every project).
void install_session_start_hooks(const fs::path& workspace, const std::vector<std::string>& agents);
// Removes all of the tool's handlers (every hook row, not only session start) from the hook
// settings of every agent that has them (`agents` may name more; each agent in its own guard). Returns the settings
// files changed, relative to the workspace. A file that cannot be changed does not stop the others; afterwards
// core::Failure names each such file and what was removed from the others.
[[nodiscard]] std::vector<std::string> remove_session_start_hooks(
    const fs::path& workspace, const std::optional<std::vector<std::string>>& agents);

// Deletes the file the installer locks this workspace's files with (in the user's tool folder);
// for `setup remove`, once nothing of the tool's is left to change. True when there was one.
[[nodiscard]] bool remove_workspace_lock(const fs::path& workspace);

// ---- Git hooks

// The folder git runs this workspace's hooks from (not created). Throws core::Failure when git
// cannot tell, or when that folder lies inside the workspace behind a link that leads out of it.
fs::path git_hooks_dir(const fs::path& workspace);
// True when `hooks_dir` lies in the workspace or in the repository's own shared git folder
// (core::own_common_dir: a linked worktree's only when git made it).
[[nodiscard]] bool hooks_dir_in_repository(const fs::path& workspace, const fs::path& hooks_dir);
// The program a hook's "#!" line names ("python3" for "#!/usr/bin/env python3"); empty without one.
std::string hook_interpreter(std::string_view text);
// True when git runs the hook with a shell the block's lines suit.
bool is_shell_hook(std::string_view text);

// What a block records: the object ids its script may have, and where the tool was installed.
struct BlockParams {
  std::vector<std::string> script_hashes;
  std::optional<fs::path> tool;
};
// The parameters for the block running `command` ("bash <script>", a script tolvek writes) in the
// workspace: this version's text of the script, plus the script as it is when the block in
// `hook_text` (an earlier version's) vouched for it. Throws core::Failure for another command.
BlockParams block_params(const fs::path& workspace, std::string_view command, std::string_view hook_text);
// The block that runs `command` from a hook, and the same commands as one line to add by hand.
std::string hook_block(std::string_view command, const BlockParams& params);
std::string hook_line(std::string_view command, const BlockParams& params);
// The script (relative to the workspace) that the tool's block in `hook_text` runs, or nullopt
// when the text has no block or its block names no script.
[[nodiscard]] std::optional<std::string> block_script(std::string_view hook_text);
// True when the tool's block in `hook_text` checks its script (earlier blocks ran any).
[[nodiscard]] bool block_checks_script(std::string_view hook_text);
// True when the script the block in `hook_text` runs holds what the block accepts.
[[nodiscard]] bool script_is_own(const fs::path& workspace, std::string_view hook_text);
// The unindented line before the tool's block that ends the hook (`exit …`, `exec …`), so the block
// never runs.
[[nodiscard]] std::optional<std::string> line_before_block(std::string_view hook_text);
// `text` (a hook file's content, possibly empty) with the tool's block set to `block`, placed
// right after the interpreter line.
std::string with_block(std::string_view text, std::string_view block);
// `text` without the block between `begin` and `end`; nullopt when it has none.
[[nodiscard]] std::optional<std::string> without_block(std::string_view text, std::string_view begin,
                                                       std::string_view end);

enum class GitHookState {
  Installed,          // the hook holds the current block
  LeftAlone,          // a hook in another language: `reason` says which
  OutsideRepository,  // the hooks folder serves other repositories too: nothing written
};
struct GitHookOutcome {
  std::string name;  // "pre-commit"
  fs::path path;     // the hook file
  GitHookState state = GitHookState::Installed;
  std::string reason;   // "is a python3 hook"
  std::string by_hand;  // the line to add by hand when not installed
};
struct GitHooksReport {
  std::vector<GitHookOutcome> hooks;
  bool installed() const;
  // What was not installed, why, and the lines to add by hand; empty when all was installed.
  std::string note() const;
};

// Installs the git pre-commit and post-commit hooks that run the two commands. The agents' rows
// are install_session_start_hooks' business (callers run it first, on its own guard), so an
// agent's unusable settings file never makes the git hooks look uninstalled; `agents` names the
// agents being wired and changes nothing here. A hook in another language that holds an earlier
// version's block loses the block (it broke every commit) and nothing else.
[[nodiscard]] GitHooksReport install_hooks(const fs::path& workspace, const std::string& pre_commit_command,
                                           const std::string& post_commit_command,
                                           const std::vector<std::string>& agents);
// The line to add by hand to `hook` ("pre-commit", "post-commit") for the tool's own script.
std::string by_hand_line(const fs::path& workspace, std::string_view hook);
// The other worktrees of the repository that run the same hooks and are still set up (hold a
// .tolvek folder): while there are any, the shared hooks stay.
std::vector<fs::path> worktrees_sharing_hooks(const fs::path& workspace);
// Strips the tool's block from the git hooks; returns the names of the hooks it was taken from.
// A hooks folder outside the repository is left alone.
[[nodiscard]] std::vector<std::string> remove_hooks(const fs::path& workspace);
// Strips Pelmar's blocks from the git hooks; returns the names of the hooks they were taken from.
std::vector<std::string> cleanup_pelmar(const fs::path& workspace);

// Writes a script atomically; a file already holding `text` is left alone.
void write_shell_script(const fs::path& path, const std::string& text);
// Adds the execute bits where the read bits are set.
void make_executable(const fs::path& path);

}  // namespace tolvek::wiring::installer
