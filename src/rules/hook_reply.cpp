#include "rules/hook_reply.hpp"

#include <string>

#include "agents/agent_table.hpp"
#include "core/text.hpp"

namespace tolvek::rules::hook_reply {

std::optional<core::Value> render_hook_context(std::string_view agent, std::string_view event, std::string_view text,
                                               HookContextOptions options) {
  const agents::AgentRow* row = agents::find_agent(core::lower(core::strip(agent)));
  const agents::HookReply shape = row ? row->hook_reply : agents::HookReply::None;
  if (shape == agents::HookReply::AdditionalContext) {
    core::Value flat = core::Value::object();
    flat["additional_context"] = std::string(text);
    return flat;
  }
  if (shape != agents::HookReply::HookSpecificOutput) return std::nullopt;

  core::Value inner = core::Value::object();
  inner["hookEventName"] = std::string(event);
  inner["additionalContext"] = std::string(text);
  // Codex CLI refuses an "allow" it cannot honour, so it never gets one.
  if (options.gate && row->hook_allow_and_ask) inner["permissionDecision"] = "allow";

  core::Value payload = core::Value::object();
  payload["hookSpecificOutput"] = std::move(inner);
  return payload;
}

}  // namespace tolvek::rules::hook_reply
