#include "wiring/hook_trust.hpp"

#include <algorithm>
#include <system_error>

#include "agents/agent_table.hpp"
#include "agents/registry.hpp"
#include "core/crypto.hpp"
#include "core/env.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/toml.hpp"
#include "wiring/installer.hpp"

namespace tolvek::wiring::hook_trust {

namespace {

// "PreToolUse" -> "pre_tool_use".
std::string event_label(std::string_view event) {
  std::string label;
  for (std::size_t i = 0; i < event.size(); ++i) {
    const char c = event[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) label += '_';
      label += static_cast<char>(c - 'A' + 'a');
    } else {
      label += c;
    }
  }
  return label;
}

// The events whose groups' matcher is part of a hook's identity.
bool takes_matcher(std::string_view label) { return label != "user_prompt_submit" && label != "stop"; }

// The digest of one handler's identity; keys are added in sorted order, so the compact text is
// the canonical one.
std::string digest(const std::string& label, const core::Value& group, const core::Value& handler) {
  core::Value normalized = core::Value::object();
  normalized["async"] = false;
  normalized["command"] = core::get(handler, "command");
  if (const core::Value* message = core::find(handler, "statusMessage"); message && message->is_string()) {
    normalized["statusMessage"] = *message;
  }
  std::int64_t timeout = 600;
  if (const core::Value* given = core::find(handler, "timeout"); given && given->is_number_integer()) {
    timeout = std::max<std::int64_t>(given->get<std::int64_t>(), 1);
  }
  normalized["timeout"] = timeout;
  normalized["type"] = "command";
  core::Value identity = core::Value::object();
  identity["event_name"] = label;
  identity["hooks"] = core::Value::array({normalized});
  if (const core::Value* matcher = core::find(group, "matcher");
      matcher && matcher->is_string() && takes_matcher(label)) {
    identity["matcher"] = *matcher;
  }
  return "sha256:" + core::sha256_hex(core::dump_json(identity, core::JsonStyle::Compact, /*ensure_ascii=*/false));
}

// Whether the review state under `key` trusts `digest` and leaves the hook switched on.
bool trusted(const toml::table* states, const std::string& key, const std::string& digest) {
  const toml::table* state = states ? (*states)[key].as_table() : nullptr;
  if (!state) return false;
  if ((*state)["enabled"].value<bool>() == false) return false;
  return (*state)["trusted_hash"].value<std::string>() == digest;
}

}  // namespace

fs::path review_file(const agents::AgentRow& row) {
  const auto moved = core::get_env(std::string(row.session_logs.folder_env).c_str());
  const fs::path folder = moved && !moved->empty() ? fs::path(*moved) : core::home_dir() / row.session_logs.folder;
  return folder / row.project_trust_file;
}

std::vector<ReviewedHook> reviewed_hooks(const core::Value& doc, const fs::path& hooks_file) {
  std::vector<ReviewedHook> hooks;
  const core::Value* events = core::find(doc, "hooks");
  if (!events || !events->is_object()) return hooks;
  for (const auto& [event, groups] : events->items()) {
    if (!groups.is_array()) continue;
    const std::string label = event_label(event);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const core::Value* handlers = core::find(groups[g], "hooks");
      if (!handlers || !handlers->is_array()) continue;
      for (std::size_t h = 0; h < handlers->size(); ++h) {
        const core::Value& handler = (*handlers)[h];
        const core::Value* command = core::find(handler, "command");
        if (!command || !command->is_string()) continue;
        hooks.push_back({hooks_file.string() + ":" + label + ":" + std::to_string(g) + ":" + std::to_string(h),
                         digest(label, groups[g], handler), command->get<std::string>()});
      }
    }
  }
  return hooks;
}

namespace {

// The agent's row when it reviews the hooks of a hooks file, else null.
const agents::AgentRow* reviewing_agent(std::string_view agent) {
  const agents::AgentRow* row = agents::find_agent(agents::registry::normalize_agent_name(agent));
  return row && !row->hook_review.empty() && !row->hook_settings_file.empty() ? row : nullptr;
}

// The agent's own configuration, or nothing when it is missing or cannot be used (`fault` says
// why then).
std::optional<toml::table> read_review_file(const agents::AgentRow& row, std::string& fault) {
  const fs::path file = review_file(row);
  const core::FileRead read = core::read_regular(file, core::CONFIG_READ_LIMIT);
  if (read.missing()) return std::nullopt;
  if (!read.ok()) {
    fault = file.string() + " " + read.reason;
    return std::nullopt;
  }
  try {
    return core::parse_toml(read.bytes);
  } catch (const core::ParseError& e) {
    fault = file.string() + " cannot be read as TOML (" + e.what() + ")";
    return std::nullopt;
  }
}

std::vector<std::string> untrusted_in(const fs::path& workspace, const agents::AgentRow& row, const core::Value& doc) {
  std::string fault;
  const std::optional<toml::table> config = read_review_file(row, fault);
  const toml::table* states = config ? (*config)["hooks"]["state"].as_table() : nullptr;

  // The agent spells the file's path as it found it: either spelling may be recorded.
  const fs::path file = workspace / std::string(row.hook_settings_file);
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(file, ec);
  const std::string plain = file.string();
  const std::string resolved = ec ? plain : real.string();
  std::vector<std::string> untrusted;
  for (const ReviewedHook& hook : reviewed_hooks(doc, file)) {
    if (!installer::is_tool_command(hook.command)) continue;
    // The key starts with the file's path; the rest, and the digest, are the same for both.
    const std::string resolved_key = resolved + hook.key.substr(plain.size());
    if (!trusted(states, hook.key, hook.digest) && !trusted(states, resolved_key, hook.digest)) {
      untrusted.push_back(hook.command);
    }
  }
  return untrusted;
}

}  // namespace

std::string review_file_fault(std::string_view agent) {
  const agents::AgentRow* row = reviewing_agent(agent);
  std::string fault;
  if (row) static_cast<void>(read_review_file(*row, fault));
  return fault;
}

std::vector<std::string> untrusted_tool_hooks(const fs::path& workspace, std::string_view agent) {
  const agents::AgentRow* row = reviewing_agent(agent);
  if (!row) return {};
  std::optional<core::Value> doc;
  try {
    doc = installer::read_settings(workspace, row->name);
  } catch (const std::exception&) {
    return {};  // a file the agent cannot read runs nothing; the doctor says so on its own line
  }
  return doc ? untrusted_in(workspace, *row, *doc) : std::vector<std::string>();
}

std::vector<std::string> untrusted_tool_hooks(const fs::path& workspace, std::string_view agent,
                                              const core::Value& doc) {
  const agents::AgentRow* row = reviewing_agent(agent);
  return row ? untrusted_in(workspace, *row, doc) : std::vector<std::string>();
}

std::string trust_step(std::string_view agent) {
  const agents::AgentRow* row = agents::find_agent(agents::registry::normalize_agent_name(agent));
  if (!row || row->hook_review.empty()) return {};
  return "open " + std::string(row->display_name) + " in this repository and trust tolvek's hooks with " +
         std::string(row->hook_review);
}

}  // namespace tolvek::wiring::hook_trust
