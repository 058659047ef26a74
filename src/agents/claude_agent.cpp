/*
 * Answers the Claude Code questions that need no transcript: capabilities, hook rows, attention
 * events, detection and skill placement. Most answers are read from one row of the agent table, so
 * the folder, commands and hook rows are changed there and not here. Hook rows go out through the
 * shared row builder, while incoming hook payloads are checked member by member and give null
 * unless they are a notification with visible text.
 */
#include "agents/claude_agent.hpp"

#include <system_error>

#include "agents/agent_table.hpp"
#include "agents/npx_skills.hpp"
#include "agents/skill_folder.hpp"
#include "core/text.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;
using core::Value;

namespace {

constexpr const AgentRow& kClaudeRow = adapter_agent(Adapter::ClaudeCode);
// Gives null both for an absent member and for one that is not text, so callers can read the
// string without a further type check.
const Value* claude_text_member(const Value& map, std::string_view key) {
  const Value* v = core::find(map, key);
  return v && v->is_string() ? v : nullptr;
}

}  // namespace

std::string_view ClaudeAgentAdapter::provider() const { return kClaudeRow.provider; }

Value ClaudeAgentAdapter::session_context_capabilities() const {
  return Value{{"tokens", true}, {"trace", true}, {"writes", true}, {"steps", true}, {"makeup", true}};
}

AgentAdapter::FailureTexts ClaudeAgentAdapter::failure_texts() const {
  return {"claude_agent", "Failed to resolve Claude Code session ID", "Claude Code session telemetry extraction failed",
          "Claude Code session digest extraction failed", "Skill distribution to Claude Code failed (best-effort)"};
}

bool ClaudeAgentAdapter::npx_covers_skills(const fs::path& repo_root) const {
  // Only a live link into the npx tool's own folder counts: copies, dangling links or links
  // elsewhere leave Claude Code to its own skill folder.
  std::error_code ec;
  // canonical fails when the folder does not exist, and without that folder no link can lead into
  // it.
  const fs::path npx = fs::canonical(repo_root / agents::npx_skills::NPX_SKILLS_DIR, ec);
  if (ec) return false;
  const std::string npx_text = npx.string();
  for (fs::directory_iterator it(repo_root / kClaudeRow.skills_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("tolvek-", 0) != 0) continue;
    // Each entry has its own error code, so one unreadable link is skipped, whereas an error in
    // `ec` would end the whole listing.
    std::error_code entry_ec;
    if (!it->is_symlink(entry_ec) || !fs::exists(it->path(), entry_ec)) continue;
    const fs::path target = fs::canonical(it->path(), entry_ec);
    if (entry_ec) continue;
    const std::string t = target.string();
    // The added slash keeps a sibling out: with a folder ending in "/skills", a target in
    // "/skills-old" does not match. One matching link is enough.
    if (t == npx_text || t.rfind(npx_text + "/", 0) == 0) return true;
  }
  return false;
}

Value ClaudeAgentAdapter::get_session_start_config() const {
  // Built by hand because this row has no "matcher" key, which hook_config_entry would always
  // write.
  Value row = Value::object();
  row["type"] = kClaudeRow.hook_row_type;
  row["event"] = "SessionStart";
  row["command"] = kClaudeRow.session_sync_command;
  row["phase"] = "session_sync";
  return row;
}

Value ClaudeAgentAdapter::get_hook_configs() const {
  Value rows = Value::array();
  for (const HookRow& r : kClaudeRow.hook_rows) {
    // The table marks a missing scope with an empty text; it becomes nullopt so that the row gets
    // no "if" key.
    const std::optional<std::string_view> scope = r.scope.empty() ? std::nullopt : std::optional(r.scope);
    rows.push_back(hook_config_entry(kClaudeRow.hook_row_type, r.event, r.matcher, scope, r.command, r.phase));
  }
  return rows;
}

Value ClaudeAgentAdapter::map_attention_event(const Value& payload) const {
  if (!payload.is_object()) return nullptr;
  const Value* event = claude_text_member(payload, "hook_event_name");
  // "event" is consulted when "hook_event_name" is absent, not text or empty. A non-empty name of
  // another event is final.
  if (!event || event->get_ref<const std::string&>().empty()) event = claude_text_member(payload, "event");
  if (!event || event->get_ref<const std::string&>() != "Notification") return nullptr;
  const Value* message = claude_text_member(payload, "message");
  if (!message) return nullptr;
  const std::string& text = message->get_ref<const std::string&>();
  if (core::strip(text).empty()) return nullptr;
  const std::string lowered = core::lower(text);
  std::string_view kind = "question";
  // The words are matched as substrings of the lowered text: "Allow npm test?" gives "permission",
  // and "Which file?" stays a "question".
  for (std::string_view word : {"permission", "approve", "allow"}) {
    if (lowered.find(word) != std::string::npos) {
      kind = "permission";
      break;
    }
  }
  // The text goes out as received; stripping and lowering served only the tests above.
  return Value{{"kind", kind}, {"text", text}};
}

bool ClaudeAgentAdapter::detect_impl() const { return env_signals_agent(kClaudeRow); }

void ClaudeAgentAdapter::write_skills_impl(const fs::path& repo_root, const Value& skills) const {
  agents::skill_folder::write_agent_skill_files(repo_root, kClaudeRow, skills);
}

}  // namespace tolvek::agents
