#include "utils/state_delta.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "utils/state_constants.hpp"

namespace tolvek::utils::state_delta {

namespace {

const Value kNull = nullptr;

Value before_after(const Value& before, const Value& after) {
  Value pair = Value::object();
  pair["before"] = before;
  pair["after"] = after;
  return pair;
}

// Both maps' values under each key of the union, ascending by code point (bytewise for UTF-8);
// null for a key that one side lacks.
struct Paired {
  const Value* before = nullptr;
  const Value* after = nullptr;
};
std::map<std::string, Paired> pair_up(const Value& old_map, const Value& new_map) {
  std::map<std::string, Paired> keys;
  for (auto it = old_map.begin(); it != old_map.end(); ++it) keys[it.key()].before = &it.value();
  for (auto it = new_map.begin(); it != new_map.end(); ++it) keys[it.key()].after = &it.value();
  return keys;
}

const Value& or_null(const Value* v) { return v ? *v : kNull; }

// Appends to a map built here, whose keys come from pair_up and are therefore distinct (the value
// type's own insertion looks every key up linearly).
void append(Value& map, const std::string& key, Value value) {
  map.get_ref<Value::object_t&>().emplace_back(key, std::move(value));
}

const Value& require_map(const Value& value, const char* what) {
  if (!value.is_object()) throw core::InvalidInput(std::string(what) + " must be a map");
  return value;
}

// The value under `key`, or an empty map when it is absent or false in Python's sense.
Value section_or_empty(const Value& document, const std::string& key) {
  auto it = document.find(key);
  if (it == document.end() || !core::truthy(*it)) return Value::object();
  return *it;
}

bool is_scalar(const Value& v) { return v.is_string() || v.is_number() || v.is_boolean(); }

// A key under which Python's equality (and hashing) puts equal scalars together: 1, 1.0 and true
// share one.
std::string multiset_key(const Value& v) {
  if (v.is_string()) return "s" + v.get<std::string>();
  if (v.is_null()) return "n";
  if (v.is_boolean()) return v.get<bool>() ? "i1" : "i0";
  if (v.is_number_unsigned()) return "u" + std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    return i < 0 ? "i" + std::to_string(i) : "u" + std::to_string(static_cast<std::uint64_t>(i));
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
      const auto i = static_cast<std::int64_t>(d);
      return i < 0 ? "i" + std::to_string(i) : "u" + std::to_string(static_cast<std::uint64_t>(i));
    }
    return "f" + core::float_text(d);
  }
  throw core::InvalidInput("unhashable list element: " + core::text_form(v));
}

struct Counted {
  const Value* first = nullptr;  // the first occurrence in its list
  long count = 0;
};

// Distinct elements in order of first appearance, with their counts.
std::vector<std::pair<std::string, Counted>> count_elements(const Value& list) {
  std::vector<std::pair<std::string, Counted>> counts;
  std::map<std::string, std::size_t> index;
  for (const Value& element : list) {
    const std::string key = multiset_key(element);
    auto [it, fresh] = index.emplace(key, counts.size());
    if (fresh) counts.push_back({key, {&element, 0}});
    ++counts[it->second].second.count;
  }
  return counts;
}

// The elements that `from` holds more often than `than`, repeated by the surplus, sorted by text
// form (stably, so equal forms keep their order of first appearance in `from`).
Value surplus(const std::vector<std::pair<std::string, Counted>>& from,
              const std::vector<std::pair<std::string, Counted>>& than) {
  std::map<std::string, long> other;
  for (const auto& [key, counted] : than) other[key] = counted.count;
  std::vector<std::pair<std::string, const Value*>> items;
  for (const auto& [key, counted] : from) {
    auto it = other.find(key);
    const long extra = counted.count - (it == other.end() ? 0 : it->second);
    for (long n = 0; n < extra; ++n) items.emplace_back(core::text_form(*counted.first), counted.first);
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Value out = Value::array();
  for (const auto& item : items) out.push_back(*item.second);
  return out;
}

// Key → before-after pair for each key whose values differ; values compared whole.
Value diff_scalar_dict(const Value& old_dict, const Value& new_dict) {
  require_map(old_dict, "metadata");
  require_map(new_dict, "metadata");
  Value changes = Value::object();
  for (const auto& [key, values] : pair_up(old_dict, new_dict)) {
    const Value& before = or_null(values.before);
    const Value& after = or_null(values.after);
    if (!core::values_equal(before, after)) append(changes, key, before_after(before, after));
  }
  return changes;
}

// The changed fields of two maps, a before-after pair when either is not a map, or nullopt when
// nothing differs.
[[nodiscard]] std::optional<Value> diff_entry(const Value& old_entry, const Value& new_entry) {
  if (!old_entry.is_object() || !new_entry.is_object()) {
    if (core::values_equal(old_entry, new_entry)) return std::nullopt;
    return before_after(old_entry, new_entry);
  }
  Value fields = Value::object();
  for (const auto& [key, values] : pair_up(old_entry, new_entry)) {
    const Value& before = or_null(values.before);
    const Value& after = or_null(values.after);
    if (core::values_equal(before, after)) continue;
    if (before.is_array() && after.is_array()) {
      append(fields, key, detail::diff_list(before, after));
    } else if (before.is_object() && after.is_object()) {
      if (auto nested = diff_entry(before, after)) append(fields, key, std::move(*nested));
    } else {
      append(fields, key, before_after(before, after));
    }
  }
  if (fields.empty()) return std::nullopt;
  return fields;
}

// Identifier → RecordDelta for each added, removed or modified record.
Value diff_record_section(const Value& old_section, const Value& new_section) {
  require_map(old_section, "a record section");
  require_map(new_section, "a record section");
  Value section = Value::object();
  for (const auto& [id, records] : pair_up(old_section, new_section)) {
    // "_status" comes first; a field of that name then replaces its value in place.
    if (!records.before) {
      const Value& record = require_map(*records.after, "an added record");
      Value delta = {{"_status", "added"}};
      for (auto field = record.begin(); field != record.end(); ++field) delta[field.key()] = field.value();
      append(section, id, std::move(delta));
    } else if (!records.after) {
      append(section, id, Value{{"_status", "removed"}});
    } else if (auto changes = diff_entry(*records.before, *records.after); changes && !changes->empty()) {
      Value delta = {{"_status", "modified"}};
      for (auto field = changes->begin(); field != changes->end(); ++field) delta[field.key()] = field.value();
      append(section, id, std::move(delta));
    }
  }
  return section;
}

}  // namespace

Value detail::diff_list(const Value& old_list, const Value& new_list) {
  const bool whole =
      (!old_list.empty() && !is_scalar(old_list.front())) || (!new_list.empty() && !is_scalar(new_list.front()));
  if (whole) return core::values_equal(old_list, new_list) ? Value::object() : before_after(old_list, new_list);
  const auto old_counts = count_elements(old_list);
  const auto new_counts = count_elements(new_list);
  Value delta = Value::object();
  Value added = surplus(new_counts, old_counts);
  Value removed = surplus(old_counts, new_counts);
  if (!added.empty()) delta["added"] = std::move(added);
  if (!removed.empty()) delta["removed"] = std::move(removed);
  return delta;
}

Value compute_state_delta(const Value& old_state, const Value& new_state) {
  const Value empty = Value::object();
  const Value& old_doc = old_state.is_object() ? old_state : empty;
  const Value& new_doc = new_state.is_object() ? new_state : empty;
  Value delta = Value::object();

  auto metadata_of = [](const Value& doc) {
    auto it = doc.find("metadata");
    return it == doc.end() ? Value::object() : *it;
  };
  Value metadata = diff_scalar_dict(metadata_of(old_doc), metadata_of(new_doc));
  if (!metadata.empty()) delta["metadata"] = std::move(metadata);

  for (std::string_view name : RECORD_SECTIONS) {
    const std::string key(name);
    Value section = diff_record_section(section_or_empty(old_doc, key), section_or_empty(new_doc, key));
    if (!section.empty()) delta[key] = std::move(section);
  }

  auto entities_of = [](const Value& doc) {
    const Value data_model = section_or_empty(doc, "data_model");
    return section_or_empty(require_map(data_model, "data_model"), "entities");
  };
  Value entities = diff_record_section(entities_of(old_doc), entities_of(new_doc));
  if (!entities.empty()) delta["data_model"] = Value{{"entities", std::move(entities)}};
  return delta;
}

}  // namespace tolvek::utils::state_delta
