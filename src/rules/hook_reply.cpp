#include "rules/hook_reply.hpp"

#include <string>

#include "agents/agent_table.hpp"
#include "core/text.hpp"
#include "display/markup.hpp"

namespace tolvek::rules::hook_reply {

std::optional<core::Value> render_hook_context(std::string_view agent, std::string_view event, std::string_view text,
                                               HookContextOptions options) {
  const agents::AgentRow* row = agents::find_agent(core::lower(core::strip(agent)));
  const agents::HookReply shape = row ? row->hook_reply : agents::HookReply::None;
  // The text lands in the agent's context and its user's terminal: control characters of the
  // repository's or the platform's texts in it are dropped, as the console drops them.
  const std::string clean = display::strip_control(text);
  if (shape == agents::HookReply::AdditionalContext) {
    core::Value flat = core::Value::object();
    flat["additional_context"] = clean;
    return flat;
  }
  if (shape != agents::HookReply::HookSpecificOutput) return std::nullopt;

  core::Value inner = core::Value::object();
  inner["hookEventName"] = std::string(event);
  inner["additionalContext"] = clean;
  // Codex CLI refuses an "allow" it cannot honour, so it never gets one.
  if (options.gate && row->hook_allow_and_ask) inner["permissionDecision"] = "allow";

  core::Value payload = core::Value::object();
  payload["hookSpecificOutput"] = std::move(inner);
  return payload;
}

}  // namespace tolvek::rules::hook_reply
