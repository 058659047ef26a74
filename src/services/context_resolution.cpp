#include "services/context_resolution.hpp"

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace tolvek::services::context_resolution {

namespace {

constexpr std::array<std::string_view, 7> kSections = {"principles", "process",     "adrs",      "checks",
                                                       "invariants", "constraints", "guardrails"};

void overlay(Value& into, const Value& sections, std::string_view key) {
  if (!sections.is_object()) return;
  auto it = sections.find(key);
  if (it == sections.end() || !it->is_object()) return;
  for (auto entry = it->begin(); entry != it->end(); ++entry) into[entry.key()] = entry.value();
}

}  // namespace

Value merge_rule_sections(const Value& personal, const Value& project) {
  Value merged = Value::object();
  for (std::string_view key : kSections) {
    Value section = Value::object();
    overlay(section, personal, key);
    overlay(section, project, key);
    if (!section.empty()) merged[std::string(key)] = std::move(section);
  }
  return merged;
}

Value merge_docs(const Value& personal, const Value& synced) {
  Value merged = Value::array();
  std::map<std::string, std::size_t> position;  // contextType -> index in merged
  auto add = [&](const Value& doc) {
    const Value* type = core::find(doc, "contextType");
    if (type && type->is_string()) {
      const std::string& key = type->get_ref<const std::string&>();
      if (auto it = position.find(key); it != position.end()) {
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
