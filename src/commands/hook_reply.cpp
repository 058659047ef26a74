#include "commands/hook_reply.hpp"

#include <string>

#include "core/text.hpp"

namespace tolvek::commands::hook_reply {

std::optional<core::Value> render_hook_context(std::string_view agent, std::string_view event, std::string_view text,
                                               HookContextOptions options) {
  const std::string name = core::lower(core::strip(agent));
  if (name == "cursor") {
    core::Value flat = core::Value::object();
    flat["additional_context"] = std::string(text);
    return flat;
  }
  if (name != "claude-code" && name != "codex-cli" && name != "gemini-cli") return std::nullopt;

  core::Value inner = core::Value::object();
  inner["hookEventName"] = std::string(event);
  inner["additionalContext"] = std::string(text);
  // Codex CLI refuses an "allow" it cannot honour, so it never gets one.
  if (options.gate && name != "codex-cli") inner["permissionDecision"] = "allow";

  core::Value payload = core::Value::object();
  payload["hookSpecificOutput"] = std::move(inner);
  return payload;
}

}  // namespace tolvek::commands::hook_reply
