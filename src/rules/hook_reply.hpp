#pragma once
// Advisory context in the shape each coding agent reads from a hook command's stdout.
#include <optional>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::rules::hook_reply {

struct HookContextOptions {
  // The call opens a gate: the payload also carries the "allow" decision where the agent takes
  // one with context (Claude Code, Gemini CLI; never Codex CLI or Cursor).
  bool gate = false;
};

// The payload for `agent` (a canonical agent id once trimmed and lower-cased) in the shape its
// agent-table row's hook_reply names, or nullopt when the agent has no known shape. `event` and
// `text` are placed unchanged. Callers print a payload as
// core::dump_json(payload, core::JsonStyle::Default) and a newline, and print nothing for nullopt.
[[nodiscard]] std::optional<core::Value> render_hook_context(std::string_view agent, std::string_view event,
                                                             std::string_view text, HookContextOptions options = {});

}  // namespace tolvek::rules::hook_reply
