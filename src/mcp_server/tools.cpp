#include "mcp_server/tools.hpp"

// The tools behind `tools/call`: each is a thin layer over what the command line already does,
// so an agent gets the same data through MCP as through the matching command.
#include <stdexcept>

#include "config/api_context.hpp"
#include "config/local_config.hpp"
#include "config/memory_service.hpp"
#include "config/personal_store.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "mcp_server/server.hpp"
#include "protocol/http_client.hpp"
#include "protocol/json_envelope.hpp"
#include "rules/document.hpp"
#include "rules/phases.hpp"
#include "rules/rule_records.hpp"
#include "services/context_memories.hpp"
#include "services/context_realm.hpp"
#include "utils/duration.hpp"

namespace tolvek::mcp_server {

namespace {

namespace fs = std::filesystem;
namespace store = ::tolvek::config::personal_store;

// ---- Arguments: taken only in their own JSON type, never converted.

std::optional<std::string> text_argument(const Value& arguments, const char* name) {
  const Value* v = core::find(arguments, name);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw ToolError(std::string("\"") + name + "\" must be a string");
  return v->get<std::string>();
}

std::string required_text(const Value& arguments, const char* name) {
  std::optional<std::string> v = text_argument(arguments, name);
  if (!v) throw ToolError(std::string("\"") + name + "\" is required");
  return *v;
}

std::vector<std::string> list_argument(const Value& arguments, const char* name) {
  const Value* v = core::find(arguments, name);
  std::vector<std::string> items;
  if (!v || v->is_null()) return items;
  if (!v->is_array()) throw ToolError(std::string("\"") + name + "\" must be a list of strings");
  for (const Value& item : *v) {
    if (!item.is_string()) throw ToolError(std::string("\"") + name + "\" must be a list of strings");
    items.push_back(item.get<std::string>());
  }
  return items;
}

bool flag_argument(const Value& arguments, const char* name) {
  const Value* v = core::find(arguments, name);
  if (!v || v->is_null()) return false;
  if (!v->is_boolean()) throw ToolError(std::string("\"") + name + "\" must be a boolean");
  return v->get<bool>();
}

fs::path repository() {
  std::optional<fs::path> root = core::find_repo_root();
  if (!root) throw ToolError("Not inside a git repository: start the server in the project's working tree.");
  return *root;
}

// The linked project's id as the local configuration holds it (a whole number or its digits).
std::optional<long long> linked_project_id(const fs::path& repo_root) {
  const Value id = core::get(config::load_local_config(repo_root), "project_id");
  if (id.is_number_integer()) return id.get<long long>();
  if (id.is_string()) {
    const std::string text = core::strip(id.get_ref<const std::string&>());
    if (!text.empty() && text.size() < 19 && text.find_first_not_of("0123456789") == std::string::npos) {
      return std::stoll(text);
    }
  }
  return std::nullopt;
}

// ---- get_changes: the request `log --json` sends, with the same defaults.

Value get_changes(const Value& arguments) {
  const std::optional<std::string> since = text_argument(arguments, "since");
  std::chrono::seconds window{};
  try {
    window = utils::parse_duration(since.value_or("7d"));
  } catch (const core::InvalidInput& bad) {
    throw ToolError(std::string("Invalid \"since\": ") + bad.what());
  }
  protocol::ChangesFilter filter;
  filter.since = core::iso_utc(core::now() - window);
  filter.primitive_type = list_argument(arguments, "primitive_type");
  filter.element = text_argument(arguments, "element");
  filter.source = list_argument(arguments, "source");
  filter.commit = text_argument(arguments, "commit");
  filter.limit = protocol::DEFAULT_CHANGE_LIMIT;
  if (const Value* limit = core::find(arguments, "limit"); limit && !limit->is_null()) {
    if (!limit->is_number_integer() || limit->get<long long>() < 1)
      throw ToolError("\"limit\" must be a positive integer");
    filter.limit = limit->get<long long>();
  }
  const protocol::ProjectChangesQuery query =
      protocol::project_changes_query(filter, flag_argument(arguments, "include_attestations"), false,
                                      list_argument(arguments, "category"), text_argument(arguments, "severity"));

  const fs::path root = repository();
  const std::optional<long long> project = linked_project_id(root);
  if (!project) throw ToolError("No project linked. Run `tolvek setup` in the repository.");
  const config::ApiContext api = config::resolve_api_context(root);
  if (!api.api_key || api.api_key->empty()) {
    const std::string why = config::withheld_key_line(api);
    throw ToolError("This tool requires authentication. Run `tolvek auth login`." + (why.empty() ? "" : "\n" + why));
  }
  try {
    return protocol::get_changes(*project, *api.api_key, core::rstrip_chars(api.endpoint, "/"), query);
  } catch (const core::Failure& failed) {
    throw ToolError(failed.what());
  }
}

// ---- get_rules: the rows `rules show --json` gives for the synced cache.

Value get_rules(const Value& arguments) {
  const std::optional<std::string> phase = text_argument(arguments, "phase");
  const fs::path root = repository();
  std::optional<Value> document;
  try {
    document = ::tolvek::rules::read_rules_map(root);
  } catch (const std::exception& e) {
    throw ToolError(std::string("The cached rules cannot be read: ") + e.what());
  }
  if (!document) throw ToolError("No cached rules in this repository. Run `tolvek sync` to fetch them.");

  const Value project_id = core::get(config::load_local_config(root), "project_id");
  std::vector<protocol::json_envelope::RuleItem> rules;
  try {
    rules = ::tolvek::rules::flatten_rule_sections(::tolvek::rules::project_rule_sections(*document, project_id),
                                                   "project", project_id);
  } catch (const std::exception& e) {
    throw ToolError(std::string("The cached rules are malformed: ") + e.what());
  }
  if (phase && !core::strip(*phase).empty()) {
    const std::string wanted = rules::phases::fold_phase(*phase);
    std::erase_if(rules, [&](const protocol::json_envelope::RuleItem& rule) {
      for (const std::string& at : rule.applies_at) {
        if (rules::phases::fold_phase(at) == wanted) return false;
      }
      return true;
    });
  }
  return protocol::json_envelope::RulesData{rules}.to_value();
}

// ---- Memories: where the context target decision sends them.

services::context_realm::ContextTarget memory_target() {
  namespace realm = ::tolvek::services::context_realm;
  try {
    return realm::decide_context_target("auto", realm::gather_decision_inputs("auto", std::nullopt, std::nullopt));
  } catch (const core::InvalidInput& refusal) {
    throw ToolError(refusal.what());
  }
}

std::string memory_key(const Value& arguments) {
  const std::string key = required_text(arguments, "key");
  try {
    return store::validate_memory_key(Value(key));
  } catch (const std::exception& e) {
    throw ToolError(e.what());
  }
}

Value memory_reply(const std::string& key, const Value& row, const std::string& scope) {
  return Value{{"key", key},
               {"content", core::get(row, "content", "")},
               {"metadata", core::get(row, "metadata", Value::object())},
               {"scope", scope}};
}

Value get_memory(const Value& arguments) {
  const std::string key = memory_key(arguments);
  const services::context_realm::ContextTarget target = memory_target();
  std::optional<Value> row;
  try {
    row = services::context_memories::find_memory(target, key);
  } catch (const std::exception& failed) {
    throw ToolError(failed.what());
  }
  if (!row) throw ToolError("No memory with the key '" + key + "'.");
  return memory_reply(key, *row, target.scope());
}

Value save_memory(const Value& arguments) {
  store::MemoryArgs memory;
  memory.key = memory_key(arguments);
  memory.name = *memory.key;
  memory.content = required_text(arguments, "content");
  memory.category = text_argument(arguments, "category").value_or("project");
  memory.description = text_argument(arguments, "description");
  memory.source_tool = "mcp";
  if (!config::memory_service::is_valid_memory_category(memory.category)) {
    throw ToolError("\"category\" must be one of: project, process, preference, decision, convention");
  }
  const services::context_realm::ContextTarget target = memory_target();
  try {
    const std::string key = services::context_memories::save_memory(target, memory);
    return Value{{"key", key}, {"scope", target.scope()}, {"saved", true}};
  } catch (const std::exception& failed) {
    throw ToolError(failed.what());
  }
}

}  // namespace

Value run_tool(const std::string& name, const Value& arguments) {
  if (name == "get_changes") return get_changes(arguments);
  if (name == "get_rules") return get_rules(arguments);
  if (name == "get_memory") return get_memory(arguments);
  if (name == "save_memory") return save_memory(arguments);
  throw std::out_of_range(name);
}

}  // namespace tolvek::mcp_server
