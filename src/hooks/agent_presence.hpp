#pragma once
// Whether this process runs inside a coding agent, judged from the agents' own environment
// variables only.
#include <array>
#include <string_view>

namespace tolvek::hooks::agent_presence {

inline constexpr std::array<std::string_view, 8> AGENT_ENV_VARS = {
    "CLAUDE_CODE",             // Claude Code
    "CLAUDECODE",              // Claude Code
    "CLAUDE_CODE_ENTRYPOINT",  // Claude Code
    "CURSOR_SESSION_ID",       // Cursor
    "CURSOR_TRACE_ID",         // Cursor
    "AIDER_MODEL",             // Aider
    "CODEX_ENV",               // Codex CLI
    "GEMINI_CLI",              // Gemini CLI
};

// True when any of AGENT_ENV_VARS is set to a non-empty value (any value counts, "0" too).
// Reads the environment on every call.
bool is_agent_environment();

}  // namespace tolvek::hooks::agent_presence
