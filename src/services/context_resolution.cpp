/*
 * Joins two doc lists into one in a single pass over each, using a map from `contextType` to
 * result index to overwrite earlier docs in place.
 */
#include "services/context_resolution.hpp"

#include <map>
#include <string>
#include <string_view>

namespace tolvek::services::context_resolution {

Value merge_docs(const Value& personal, const Value& synced) {
  Value merged = Value::array();
  std::map<std::string, std::size_t> position;  // contextType -> index in merged
  auto add = [&](const Value& doc) {
    const Value* type = core::find(doc, "contextType");
    if (type && type->is_string()) {
      const std::string& key = type->get_ref<const std::string&>();
      if (auto it = position.find(key); it != position.end()) {
        // Also applies within one list: a repeated type keeps the first position and the last
        // content.
        merged[it->second] = doc;
        return;
      }
      position.emplace(key, merged.size());
    }
    merged.push_back(doc);
  };
  if (personal.is_array()) {
    for (const Value& doc : personal) add(doc);
  }
  if (synced.is_array()) {
    for (const Value& doc : synced) add(doc);
  }
  return merged;
}

}  // namespace tolvek::services::context_resolution
