/*
 * Routes listing, lookup and saving of memories by target.hosted(): the personal store when it is
 * false, the platform's scoped memory calls otherwise. Hosted lookup is built on the hosted
 * listing, so both see the same rows. Saving settles the category and key before anything is
 * uploaded.
 */
#include "services/context_memories.hpp"

#include "config/memory_service.hpp"
#include "protocol/http_client.hpp"

namespace tolvek::services::context_memories {

namespace store = ::tolvek::config::personal_store;

Value list_memories(const context_realm::ContextTarget& target) {
  if (!target.hosted()) return store::load_personal_memories();
  const Value reply = protocol::fetch_scoped_memories_with_facets(target.scope(), target.scope_id(),
                                                                  target.api_key().value_or(""), target.api_url());
  // A reply without a "memories" array gives an empty list, and entries that are not objects are
  // dropped, so callers can treat each hosted row as a mapping.
  Value rows = Value::array();
  if (const Value* listed = core::find(reply, "memories"); listed && listed->is_array()) {
    for (const Value& row : *listed) {
      if (row.is_object()) rows.push_back(row);
    }
  }
  return rows;
}

// For a hosted target this fetches the whole list and returns a copy of the first row whose
// memory_key matches.
std::optional<Value> find_memory(const context_realm::ContextTarget& target, const std::string& key) {
  if (!target.hosted()) return store::load_personal_memory(key);
  for (const Value& row : list_memories(target)) {
    if (config::memory_service::memory_key(row) == key) return row;
  }
  return std::nullopt;
}

std::string save_memory(const context_realm::ContextTarget& target, const store::MemoryArgs& memory) {
  if (!target.hosted()) return store::save_personal_memory(memory);
  if (!config::memory_service::is_valid_memory_category(memory.category)) {
    std::string listed;
    for (std::string_view category : config::memory_service::VALID_MEMORY_CATEGORIES) {
      listed += (listed.empty() ? "" : ", ") + std::string(category);
    }
    throw core::InvalidInput("invalid category '" + memory.category + "': one of " + listed);
  }
  // A given key and one derived from the name pass the same validation; an empty key counts as
  // none.
  const std::string key = store::validate_memory_key(
      memory.key && !memory.key->empty() ? *memory.key : config::memory_service::slugify_memory_key(memory.name));
  Value metadata = {{"category", memory.category}, {"source_tool", memory.source_tool}};
  // The name goes into the metadata only when the key does not already carry it.
  if (memory.name != key) metadata["name"] = memory.name;
  if (memory.description && !memory.description->empty()) metadata["description"] = *memory.description;
  const Value payload = {{"key", key}, {"content", memory.content}, {"metadata", metadata}};
  protocol::upload_scoped_memory(target.scope(), target.scope_id(), target.api_key().value_or(""), target.api_url(),
                                 payload);
  return key;
}

}  // namespace tolvek::services::context_memories
