#pragma once
// One row per coding agent, holding every fact the tool knows about that agent: its names, its
// instruction file, how it is recognised, how its hooks answer, and where its skills, MCP
// configuration, hook settings and session logs live. Every other per-agent table (the alias
// list, AGENT_FILE_MAP, AGENT_ENV_VARS, …) is a view derived from these rows, so a new fact about
// the agents is a new column here, never a new table elsewhere.
//
// The rows are constant data evaluated at compile time: nothing runs at start-up to build them,
// and views may be derived at compile time too. An empty text means "none" throughout. Paths are
// relative, with '/' between the parts; each field says what it is relative to.
#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string_view>

namespace tolvek::agents {

// What a path of a row is relative to.
enum class PathBase : unsigned char {
  Workspace,  // the repository root or workspace folder being wired
  Home,       // the user's home folder
};

// The adapter class that reads the agent's sessions and installs its skills and hooks.
enum class Adapter : unsigned char { None, ClaudeCode, CodexCli, Aider };

// The kind of instruction file the tool writes for the agent.
enum class InstructionForm : unsigned char {
  None,          // no instruction file
  ManagedBlock,  // a tagged block inside a file the user (and other agents) may share
  RulesFile,     // a rules file the tool owns whole, led by Cursor's rules front matter
};

// Whether the agent records plan approvals by itself (through a hook) or leaves every milestone
// to the agent's own `ledger mark` calls; chooses the process-recording text of the guidance.
enum class ProcessRecording : unsigned char { Manual, Automatic };

// The JSON a hook command prints for the agent.
enum class HookReply : unsigned char {
  None,                // no known shape: hook commands print nothing for this agent
  HookSpecificOutput,  // {"hookSpecificOutput": {"hookEventName", "additionalContext", …}}
  AdditionalContext,   // {"additional_context": text}
};

// The JSON the stop gate prints to keep the agent's turn going.
enum class StopReply : unsigned char {
  None,             // no stop protocol: the stop is always allowed
  Decision,         // {"decision": "block", "reason": text}
  FollowupMessage,  // {"followup_message": text}
};

// The format of the agent's MCP configuration file.
enum class McpFormat : unsigned char {
  None,
  Json,  // a JSON document; the entry is merged into the container member
  Toml,  // a TOML document; the entry's table is appended when missing, never rewritten
};

// The members of the tool's "tolvek" server entry, where `command` and `args` are the launch pair.
enum class McpEntry : unsigned char {
  None,
  ProjectEntry,    // the project's own entry in .mcp.json ("command", "args"), with its own writer
  CommandArgs,     // "command", "args"
  StdioTyped,      // "type": "stdio", "command", "args"
  LocalCommand,    // "type": "local", "command": [command, args…], "enabled": true
  CommandArgsEnv,  // "command", "args", "env": {}
  TomlTable,       // the table [<container>.tolvek] with the keys command and args
};

// How the skill files in an agent's skills folder are laid out.
enum class SkillLayout : unsigned char {
  None,     // the agent has no skills folder
  Folders,  // one "tolvek-<slug>/SKILL.md" folder per skill
  Flat,     // one "tolvek-<slug>.<ext>" file per skill
};

// The text of one skill file: the agents' native "SKILL.md" with the tool's provenance, an
// agent-native rule-file mirror, or a plain header with the name and the description.
enum class SkillFormat : unsigned char { SkillMd, CursorMdc, WindsurfRule, PlainHeader };

// The names the skill formats go by where a caller passes one as text; any other text is a plain
// header.
struct SkillFormatName {
  std::string_view name{};
  SkillFormat format = SkillFormat::PlainHeader;
};
inline constexpr std::array<SkillFormatName, 3> SKILL_FORMAT_NAMES = {{
    {"skill_md", SkillFormat::SkillMd},
    {"cursor_mdc", SkillFormat::CursorMdc},
    {"windsurf", SkillFormat::WindsurfRule},
}};

constexpr SkillFormat skill_format_named(std::string_view name) {
  for (const SkillFormatName& entry : SKILL_FORMAT_NAMES) {
    if (entry.name == name) return entry.format;
  }
  return SkillFormat::PlainHeader;
}

// The user-level files the agent loads into its context window, for the context breakdown of a
// session; all relative to the home folder. An empty `instruction_file` means the agent's context
// window is not broken down.
struct UserContext {
  std::string_view instruction_file{};  // the user's own instructions, read after the workspace's
  std::string_view skills_dir{};        // one "<skill>/SKILL.md" per skill
  // The user's configuration, holding MCP servers in the `mcp.container` member at top level and
  // under "projects" → <folder> (the project's).
  std::string_view config_file{};
};

// An environment variable that shows the agent runs this process. An empty `value` accepts any
// non-empty value; otherwise the value must equal it exactly.
struct EnvSign {
  std::string_view name{};
  std::string_view value{};
};

// Where the agent's MCP configuration lives and how the tool's entry is written into it.
struct McpConfig {
  std::string_view file{};  // relative to `base`; empty: the agent has no MCP configuration
  PathBase base = PathBase::Workspace;
  McpFormat format = McpFormat::None;
  std::string_view container{};  // the member (JSON) or table prefix (TOML) holding "tolvek"
  McpEntry entry = McpEntry::None;
  // What the user must still do before the agent starts a registered server; empty: nothing.
  std::string_view activation{};
};

// Where the agent writes its session logs (the tool only reads them). The logs lie at any depth
// below <agent folder>/<dir>, where the agent folder is the value of `folder_env` when that is
// set, else <home>/<folder>.
struct SessionLogs {
  std::string_view folder_env{};  // variable that moves the agent's own folder ("CODEX_HOME")
  std::string_view folder{};      // the agent's own folder, relative to the home folder
  std::string_view dir{};         // the logs' folder inside it
  std::string_view pattern{};     // file-name glob (core::Glob) of one session's log
};

// One hook row an adapter declares for the hook installer. An empty `scope` means the row has no
// "if"; an empty `matcher` is written as the empty text (events that concern no tool).
struct HookRow {
  std::string_view event{};
  std::string_view matcher{};
  std::string_view scope{};
  std::string_view command{};
  std::string_view phase{};
};

// Claude Code's rows, in installing order. The git gates run only for shell commands that begin
// with git ("if"); each stays silent unless the command is its own gated subcommand.
inline constexpr std::array<HookRow, 8> CLAUDE_HOOK_ROWS = {{
    {"SessionStart", "", "", "tolvek rules context --phase session_start --event SessionStart", "session_start"},
    {"PreToolUse", "Bash", "Bash(git *)", "tolvek rules context --phase pre_commit --event PreToolUse", "pre_commit"},
    {"PreToolUse", "Bash", "Bash(git *)", "tolvek rules context --phase pre_push --event PreToolUse", "pre_push"},
    {"PreToolUse", "Bash", "", "tolvek rules context --event PreToolUse --agent claude-code", "enforcement"},
    {"SessionStart", "", "", "tolvek loop status --brief --from-hook --agent claude-code", "loop_status"},
    {"Stop", "", "", "tolvek loop gate --agent claude-code", "stop_gate"},
    {"PostToolUse", "ExitPlanMode", "", "tolvek ledger mark spec-approved --from-hook --agent claude-code",
     "auto_mark_spec_approved"},
    {"Notification", "", "", "tolvek attention record --from-hook --agent claude-code", "attention"},
}};

// Codex CLI's rows, in installing order. Its matcher names a tool only, so the git gates run for
// every shell command and read the command from the payload themselves.
inline constexpr std::array<HookRow, 6> CODEX_HOOK_ROWS = {{
    {"SessionStart", "", "", "tolvek rules context --phase session_start --event SessionStart --agent codex-cli",
     "session_start"},
    {"PreToolUse", "^Bash$", "", "tolvek rules context --phase pre_commit --event PreToolUse --agent codex-cli",
     "pre_commit"},
    {"PreToolUse", "^Bash$", "", "tolvek rules context --phase pre_push --event PreToolUse --agent codex-cli",
     "pre_push"},
    {"PreToolUse", "^Bash$", "", "tolvek rules context --event PreToolUse --agent codex-cli", "enforcement"},
    {"SessionStart", "", "", "tolvek loop status --brief --from-hook --agent codex-cli", "loop_status"},
    {"Stop", "", "", "tolvek loop gate --agent codex-cli", "stop_gate"},
}};

struct AgentRow {
  // ---- Names
  std::string_view name{};          // canonical agent id, what normalize_agent_name gives
  std::string_view display_name{};  // as the agent calls itself
  std::string_view provider{};      // the model provider's name, for agents with an adapter
  Adapter adapter = Adapter::None;
  // Other spellings of the name, already in normalised form (lower case, "-" for "_" and blanks).
  std::array<std::string_view, 4> aliases{};

  // ---- Instruction file (the agent's key in AGENT_FILE_MAP and the file written under it)
  std::string_view briefing_key{};      // AGENT_FILE_MAP key; differs from `name` for Codex CLI
  std::string_view instruction_file{};  // relative to the workspace
  InstructionForm instruction_form = InstructionForm::None;
  ProcessRecording process_recording = ProcessRecording::Manual;
  // The managed block lists the skills ("### Available Skills"); false where the agent finds the
  // skills in its own skills folder.
  bool lists_skills_in_instructions = true;

  // ---- Recognising the agent
  // Variables any of which, set non-empty, means this process runs inside a coding agent
  // (AGENT_ENV_VARS). Looser than `detect_env`.
  std::array<std::string_view, 3> presence_env{};
  // The adapter's signs that the agent runs this process, tried in order.
  std::array<EnvSign, 3> detect_env{};
  // Paths relative to the home folder whose existence shows the agent is installed.
  std::array<std::string_view, 2> home_artifacts{};
  // A file whose presence in the working folder or any folder above shows the agent was used here.
  std::string_view workspace_artifact{};
  // Variable that holds the running agent's session id, read when no other source gives one.
  std::string_view session_id_env{};

  // ---- Hooks
  // The agent's hook settings, relative to the workspace: where the tool's hook rows are
  // installed and where an installed session-start hook shows.
  std::string_view hook_settings_file{};
  // The local guidance looks in `hook_settings_file` for the session-start hook and then leaves
  // out its reminder to fetch the rules.
  bool session_start_hook_checked = false;
  HookReply hook_reply = HookReply::None;
  // The agent's hooks honour the "allow" and "ask" permission decisions; Codex CLI's honour only
  // "deny", so an ask reaches it as advice.
  bool hook_allow_and_ask = true;
  StopReply stop_reply = StopReply::None;
  // The agent whose payload and reply shape a hook command assumes when no `--agent` is given:
  // its installed `rules context` rows name no agent. Exactly one row sets it.
  bool default_hook_agent = false;
  // The "type" of the adapter's hook rows, the rows, and the command of the session-start sync
  // row (tied to session start alone: each sync run archives a pending commit attestation).
  std::string_view hook_row_type{};
  std::span<const HookRow> hook_rows{};
  std::string_view session_sync_command{};

  // ---- Skills
  std::string_view skills_dir{};  // relative to the workspace; laid out as `skills_layout` says
  SkillLayout skills_layout = SkillLayout::None;
  SkillFormat skills_format = SkillFormat::SkillMd;
  bool skills_swept = false;  // stale "tolvek-" entries are removed (false: a folder others share)
  // The skills are mirrored into `skills_dir` whenever the agent's folder (the parent of
  // `skills_dir`) exists in the workspace, whichever agents are being wired; otherwise only the
  // agent's adapter writes them.
  bool skills_mirrored = false;
  // The folder (relative to the workspace) and extension of the flat "tolvek-*" skill files an
  // older layout left; empty: none to remove.
  std::string_view skills_legacy_dir{};
  std::string_view skills_legacy_ext{};

  // ---- MCP configuration
  McpConfig mcp{};

  // ---- Context window
  UserContext user_context{};
  // The file inside the agent's own folder (see `session_logs`) that marks projects as trusted,
  // as "[projects.\"<folder>\"]" tables with trust_level = "trusted"; the agent runs a project's
  // hooks only there. Empty: the agent's hooks need no trust.
  std::string_view project_trust_file{};
  // Where the user reviews a project's hooks when the agent runs only hooks trusted one by one:
  // each review is recorded in `project_trust_file` as [hooks.state."<hooks file>:<event>:<group>:
  // <handler>"] with trusted_hash = "sha256:<digest of the hook>". Empty: no such review.
  std::string_view hook_review{};

  // ---- Session logs
  SessionLogs session_logs{};
};

// In AGENT_FILE_MAP's order first (detection results and messages follow it), then the agents the
// tool writes no instruction file for.
inline constexpr std::array<AgentRow, 9> AGENT_ROWS = {{
    {
        .name = "claude-code",
        .display_name = "Claude Code",
        .provider = "anthropic",
        .adapter = Adapter::ClaudeCode,
        .aliases = {"claude", "claudecode", "claude-cli"},
        .briefing_key = "claude-code",
        .instruction_file = "CLAUDE.md",
        .instruction_form = InstructionForm::ManagedBlock,
        .process_recording = ProcessRecording::Automatic,
        .lists_skills_in_instructions = false,
        .presence_env = {"CLAUDE_CODE", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT"},
        .detect_env = {{{"CLAUDECODE", "1"}, {"CLAUDE_CODE_ENTRYPOINT", "cli"}, {"CLAUDE_CODE", "1"}}},
        .home_artifacts = {".claude.json", ".claude/projects"},
        .hook_settings_file = ".claude/settings.json",
        .session_start_hook_checked = true,
        .hook_reply = HookReply::HookSpecificOutput,
        .stop_reply = StopReply::Decision,
        .default_hook_agent = true,
        .hook_row_type = "claude-code-hook",
        .hook_rows = CLAUDE_HOOK_ROWS,
        .session_sync_command = "tolvek sync --session-start",
        .skills_dir = ".claude/skills",
        .skills_layout = SkillLayout::Folders,
        .skills_swept = true,
        .mcp = {".mcp.json", PathBase::Workspace, McpFormat::Json, "mcpServers", McpEntry::ProjectEntry,
                "Claude Code starts a server from .mcp.json only after you approve it in Claude Code."},
        .user_context = {".claude/CLAUDE.md", ".claude/skills", ".claude.json"},
        .session_logs = {"", ".claude", "projects", "*.jsonl"},
    },
    {
        .name = "gemini-cli",
        .display_name = "Gemini CLI",
        .aliases = {"gemini", "geminicli"},
        .briefing_key = "gemini-cli",
        .instruction_file = "GEMINI.md",
        .instruction_form = InstructionForm::ManagedBlock,
        .presence_env = {"GEMINI_CLI"},
        .home_artifacts = {".gemini/tmp"},
        .hook_settings_file = ".gemini/settings.json",
        .session_start_hook_checked = true,
        .hook_reply = HookReply::HookSpecificOutput,
        .mcp = {".gemini/settings.json", PathBase::Workspace, McpFormat::Json, "mcpServers", McpEntry::CommandArgs},
    },
    {
        .name = "cursor",
        .display_name = "Cursor",
        .aliases = {"cursor-agent"},
        .briefing_key = "cursor",
        .instruction_file = ".cursor/rules/tolvek.mdc",
        .instruction_form = InstructionForm::RulesFile,
        .presence_env = {"CURSOR_SESSION_ID", "CURSOR_TRACE_ID"},
        .home_artifacts = {".cursor/chats"},
        .hook_settings_file = ".cursor/hooks.json",
        .session_start_hook_checked = true,
        .hook_reply = HookReply::AdditionalContext,
        .stop_reply = StopReply::FollowupMessage,
        .skills_dir = ".cursor/skills",
        .skills_layout = SkillLayout::Folders,
        .skills_swept = true,
        .skills_mirrored = true,
        .skills_legacy_dir = ".cursor/rules",
        .skills_legacy_ext = "mdc",
        .mcp = {".cursor/mcp.json", PathBase::Workspace, McpFormat::Json, "mcpServers", McpEntry::StdioTyped},
    },
    {
        .name = "codex-cli",
        .display_name = "Codex CLI",
        .provider = "openai",
        .adapter = Adapter::CodexCli,
        .aliases = {"codex", "codexcli"},
        .briefing_key = "codex",
        .instruction_file = "AGENTS.md",
        .instruction_form = InstructionForm::ManagedBlock,
        .presence_env = {"CODEX_ENV"},
        .detect_env = {{{"CODEX_CLI_SESSION", ""}}},
        .home_artifacts = {".codex/config.toml"},
        .session_id_env = "CODEX_THREAD_ID",
        .hook_settings_file = ".codex/hooks.json",
        .hook_reply = HookReply::HookSpecificOutput,
        .hook_allow_and_ask = false,
        .stop_reply = StopReply::Decision,
        .hook_row_type = "codex-hook",
        .hook_rows = CODEX_HOOK_ROWS,
        .skills_dir = ".agents/skills",
        .skills_layout = SkillLayout::Folders,
        .mcp = {".codex/config.toml", PathBase::Workspace, McpFormat::Toml, "mcp_servers", McpEntry::TomlTable,
                "Codex CLI reads .codex/config.toml only in a project you have marked as trusted."},
        .project_trust_file = "config.toml",
        .hook_review = "/hooks",
        .session_logs = {"CODEX_HOME", ".codex", "sessions", "rollout-*.jsonl"},
    },
    {
        .name = "opencode",
        .display_name = "opencode",
        .aliases = {"open-code"},
        .briefing_key = "opencode",
        .instruction_file = "AGENTS.md",
        .instruction_form = InstructionForm::ManagedBlock,
        .lists_skills_in_instructions = false,
        .home_artifacts = {".local/share/opencode"},
        .mcp = {"opencode.json", PathBase::Workspace, McpFormat::Json, "mcp", McpEntry::LocalCommand},
    },
    {
        .name = "windsurf",
        .display_name = "Windsurf",
        .briefing_key = "windsurf",
        .instruction_file = "AGENTS.md",
        .instruction_form = InstructionForm::ManagedBlock,
        .skills_dir = ".windsurf/skills",
        .skills_layout = SkillLayout::Folders,
        .skills_swept = true,
        .skills_mirrored = true,
        .skills_legacy_dir = ".windsurf/rules",
        .skills_legacy_ext = "md",
        .mcp = {".codeium/windsurf/mcp_config.json", PathBase::Home, McpFormat::Json, "mcpServers",
                McpEntry::CommandArgs},
    },
    {
        .name = "copilot",
        .display_name = "GitHub Copilot",
        .aliases = {"github-copilot", "gh-copilot", "copilot-cli"},
        .briefing_key = "copilot",
        .instruction_file = ".github/copilot-instructions.md",
        .instruction_form = InstructionForm::ManagedBlock,
    },
    {
        .name = "aider",
        .display_name = "Aider",
        .provider = "aider",
        .adapter = Adapter::Aider,
        .aliases = {"aider-chat"},
        .presence_env = {"AIDER_MODEL"},
        .detect_env = {{{"AIDER_MODEL", ""}, {"AIDER_ANALYTICS_LOG", ""}}},
        .workspace_artifact = ".aider.chat.history.md",
    },
    {
        .name = "zed",
        .display_name = "Zed",
        .mcp = {".config/zed/settings.json", PathBase::Home, McpFormat::Json, "context_servers",
                McpEntry::CommandArgsEnv},
    },
}};

constexpr std::span<const AgentRow> agent_table() { return AGENT_ROWS; }

// The row whose canonical name is exactly `name` (no alias, no case folding), or nullptr.
constexpr const AgentRow* find_agent(std::string_view name) {
  for (const AgentRow& row : AGENT_ROWS) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The row whose AGENT_FILE_MAP key is exactly `key`, or nullptr.
constexpr const AgentRow* find_briefing_agent(std::string_view key) {
  if (key.empty()) return nullptr;
  for (const AgentRow& row : AGENT_ROWS) {
    if (row.briefing_key == key) return &row;
  }
  return nullptr;
}

// The first row `picks` accepts. Each agent named below has its row; a table without it throws a
// logic_error saying `missing`, which is no constant expression, so a use evaluated at compile time
// fails the build.
template <class Picks>
constexpr const AgentRow& required_row(Picks picks, const char* missing) {
  for (const AgentRow& row : AGENT_ROWS) {
    if (picks(row)) return row;
  }
  throw std::logic_error(missing);
}

// The row whose MCP entry is the project's own .mcp.json entry (the `mcp install` command's).
constexpr const AgentRow& project_mcp_agent() {
  return required_row([](const AgentRow& row) { return row.mcp.entry == McpEntry::ProjectEntry; },
                      "no agent has the project's MCP entry");
}

// The agent a hook command speaks for when none is named (see `default_hook_agent`).
constexpr const AgentRow& default_hook_agent() {
  return required_row([](const AgentRow& row) { return row.default_hook_agent; },
                      "no agent is the hook commands' default");
}

// The row of the agent whose sessions and skills `adapter` handles.
constexpr const AgentRow& adapter_agent(Adapter adapter) {
  return required_row([adapter](const AgentRow& row) { return adapter != Adapter::None && row.adapter == adapter; },
                      "no agent has this adapter");
}

// The row whose context window the session views break down.
constexpr const AgentRow& context_breakdown_agent() {
  return required_row([](const AgentRow& row) { return !row.user_context.instruction_file.empty(); },
                      "no agent has its context window broken down");
}

// True when one of the row's `detect_env` signs holds in this process's environment.
bool env_signals_agent(const AgentRow& row);

}  // namespace tolvek::agents
