/*
 * Converts rules between section maps, single raw maps and RuleItem records. flatten_rule_sections
 * walks the sections in RULE_SECTION_ORDER, lays an entry's fields over its slug and section type,
 * and hands the result to public_rule, which picks fields through the helpers in the unnamed
 * namespace. rules_sections goes the other way, filing records by rule type and slug.
 * personal_rule_sections and project_rule_sections only stamp origin fields on a section map,
 * which flatten_rule_sections can then read as a rule's scope. The functions share no mutable
 * state and leave their input unchanged.
 */
#include "rules/rule_records.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace tolvek::rules {

namespace {

// Keys that public_rule reads itself or replaces; a key outside this list is carried in
// item.extra. slug and source are read too but are not listed, so they also stay in the record as
// extra fields. A new field needs every spelling it is read under added here, or it is carried a
// second time as an extra.
constexpr std::array<std::string_view, 19> kRecordKeys = {
    "id",
    "owningScope",
    "scopeId",
    "status",
    "metadata",
    "ruleType",
    "type",
    "name",
    "description",
    "rationale",
    "commandPattern",
    "command_pattern",
    "enforcement",
    "appliesAt",
    "applies_at",
    "applicableFilePatterns",
    "applicable_files",
    "checkType",
    "check_type",
};

bool is_record_key(std::string_view key) {
  for (std::string_view known : kRecordKeys) {
    if (known == key) return true;
  }
  return false;
}

// A key that is present but falsy, such as an empty text or an empty list, counts as unset, which
// is what lets a fallback key take over.
bool is_set(const Value& raw, std::string_view key) {
  const Value* value = core::find(raw, key);
  return value && core::truthy(*value);
}

// The text of the first of `keys` that is set, else `fallback`.
std::string first_text(const Value& raw, std::initializer_list<std::string_view> keys, std::string_view fallback) {
  for (std::string_view key : keys) {
    if (is_set(raw, key)) return core::text_form(*core::find(raw, key));
  }
  return std::string(fallback);
}

[[noreturn]] void not_text(std::string_view field) {
  throw core::InvalidInput(std::string(field) + ": expected a text");
}

// A text-or-none field: none stays none, a number or boolean becomes its text.
std::optional<std::string> optional_text(const Value* value, std::string_view field) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_array() || value->is_object()) not_text(field);
  return core::text_form(*value);
}

// The value of `primary` when set, else the value of `secondary` (none when absent).
const Value* either(const Value& raw, std::string_view primary, std::string_view secondary) {
  // The secondary value is returned as found, without the truthiness test: an empty
  // command_pattern stays an empty text, while an empty commandPattern with no command_pattern
  // beside it gives none.
  return is_set(raw, primary) ? core::find(raw, primary) : core::find(raw, secondary);
}

// A list field. A single text is one element (not one element per character).
std::vector<std::string> text_list(const Value& raw, std::string_view primary, std::string_view secondary) {
  // Both spellings must pass is_set here, so an empty list under the first falls to the second,
  // and an empty result means neither was set.
  const Value* value = is_set(raw, primary)     ? core::find(raw, primary)
                       : is_set(raw, secondary) ? core::find(raw, secondary)
                                                : nullptr;
  std::vector<std::string> out;
  if (!value) return out;
  if (value->is_string()) {
    out.push_back(value->get<std::string>());
  } else if (value->is_object()) {
    // A map contributes its keys and its values are dropped: {"a":1,"b":2} gives a and b.
    for (auto it = value->begin(); it != value->end(); ++it) out.push_back(it.key());
  } else if (value->is_array()) {
    for (const Value& item : *value) {
      if (item.is_array() || item.is_object()) not_text(primary);
      out.push_back(core::text_form(item));
    }
  } else {
    out.push_back(core::text_form(*value));
  }
  return out;
}

// A scope id is an integer, a text or none.
Value scope_id_value(const Value& value) {
  if (value.is_null() || value.is_number_integer() || value.is_number_unsigned() || value.is_string()) return value;
  if (value.is_array() || value.is_object()) throw core::InvalidInput("scopeId: expected an integer or a text");
  // What is left is a boolean or a fractional number, and both are kept as text.
  return core::text_form(value);
}

// A section entry with `source` and `scopeId` filled in; other entries are left as they are.
// Sections are built through the map builder: the map type looks each key up from its start.
Value marked_sections(const Value& sections, const std::function<void(Value&)>& mark) {
  // Input that is no map yields an empty map rather than an error, and the loop below drops a
  // section that is no map just as quietly.
  if (!sections.is_object()) return Value::object();
  core::MapBuilder out;
  for (auto section = sections.begin(); section != sections.end(); ++section) {
    if (!section->is_object()) continue;
    core::MapBuilder entries;
    for (auto entry = section->begin(); entry != section->end(); ++entry) {
      // The mark is put on a copy, so the caller's sections stay as they were.
      Value copy = entry.value();
      if (copy.is_object()) mark(copy);
      entries.put(entry.key(), std::move(copy));
    }
    out.put(section.key(), std::move(entries).finish());
  }
  return std::move(out).finish();
}

// The section (of RULE_SECTION_ORDER) a record of `rule_type` is filed under; "checks"
// for any unknown type.
std::string_view section_for_rule_type(std::string_view rule_type) {
  // The names are literals, so rules_sections can hold the returned views without copying them.
  // Types without a line here, such as check and guardrail, share the last section.
  if (rule_type == "principle") return "principles";
  if (rule_type == "process") return "process";
  if (rule_type == "adr") return "adrs";
  if (rule_type == "constraint") return "constraints";
  return "checks";
}

}  // namespace

// The order of steps matters: the scope id depends on the owning scope, and the id is composed
// from the scope, type and slug worked out before it.
RuleItem public_rule(const Value& raw, std::string_view default_scope, const Value& default_scope_id) {
  RuleItem item;
  item.rule_type = first_text(raw, {"ruleType", "type"}, "check");
  item.name = first_text(raw, {"name", "slug"}, "");
  // The name falls back to the slug, but the slug does not fall back to the name; with neither
  // slug nor id given, the composed id ends in a colon, as in personal:check:.
  const std::string slug = first_text(raw, {"slug"}, "");
  item.owning_scope = first_text(raw, {"owningScope", "source"}, default_scope);
  if (const Value* scope_id = core::find(raw, "scopeId")) {
    // The rule's own scopeId wins whenever the key is present, even when its value is null.
    item.scope_id = scope_id_value(*scope_id);
  } else {
    // default_scope_id belongs to default_scope alone. With defaults project and 7, a rule whose
    // source is personal gets null, not 7.
    item.scope_id = item.owning_scope == default_scope ? scope_id_value(default_scope_id) : Value(nullptr);
  }
  item.id = is_set(raw, "id") ? core::text_form(raw["id"]) : item.owning_scope + ":" + item.rule_type + ":" + slug;
  item.status = first_text(raw, {"status"}, "active");
  // Incoming metadata is replaced, not merged: only the slug is stored, and rules_sections reads
  // it back from here.
  item.metadata = Value{{"slug", slug}};
  item.description = first_text(raw, {"description"}, "");
  item.rationale = optional_text(core::find(raw, "rationale"), "rationale");
  item.command_pattern = optional_text(either(raw, "commandPattern", "command_pattern"), "commandPattern");
  item.enforcement = optional_text(core::find(raw, "enforcement"), "enforcement");
  item.applies_at = text_list(raw, "appliesAt", "applies_at");
  item.applicable_file_patterns = text_list(raw, "applicableFilePatterns", "applicable_files");
  item.check_type = optional_text(either(raw, "checkType", "check_type"), "checkType");
  item.extra = Value::object();
  if (raw.is_object()) {
    for (auto it = raw.begin(); it != raw.end(); ++it) {
      if (!is_record_key(it.key())) item.extra[it.key()] = it.value();
    }
  }
  return item;
}

std::vector<RuleItem> flatten_rule_sections(const Value& data, std::string_view default_scope,
                                            const Value& default_scope_id) {
  std::vector<RuleItem> items;
  if (!data.is_object()) return items;
  for (const rules::RuleSection& section : rules::RULE_SECTION_ORDER) {
    const Value* entries = core::find(data, section.key);
    if (!entries || !entries->is_object()) continue;
    for (auto it = entries->begin(); it != entries->end(); ++it) {
      Value entry = it->is_object() ? it.value() : Value{{"description", core::text_form(it.value())}};
      // The slug and section type go in first so that the entry's own fields overwrite them: an
      // entry with ruleType check comes out as a check whatever its section. A bare type key has
      // no such effect, because public_rule prefers the ruleType set here.
      Value raw = Value{{"slug", it.key()}, {"ruleType", section.rule_type}};
      for (auto field = entry.begin(); field != entry.end(); ++field) raw[field.key()] = field.value();
      // The entry's source becomes the default scope of the call below, so public_rule finds the
      // two scopes equal and still applies default_scope_id: source team with default id 7 keeps
      // 7. Passing the outer default scope instead would turn that id into null.
      std::string scope = is_set(entry, "source") ? core::text_form(entry["source"]) : std::string(default_scope);
      const Value* own_id = core::find(entry, "scopeId");
      items.push_back(public_rule(raw, scope, own_id ? *own_id : default_scope_id));
    }
  }
  return items;
}

Value rules_sections(const std::vector<RuleItem>& items) {
  static constexpr std::array<std::string_view, 9> kLeftOut = {"id",   "owningScope", "scopeId", "metadata", "ruleType",
                                                               "name", "description", "status",  "rationale"};
  // Each section's entries in a builder of its own, sections in the order first filed.
  std::vector<std::pair<std::string_view, core::MapBuilder>> sections;
  for (const RuleItem& item : items) {
    const Value dump = item.to_value();
    Value entry = Value::object();
    entry["title"] = item.name;
    entry["description"] = item.description;
    entry["status"] = item.status;
    entry["rationale"] = item.rationale ? Value(*item.rationale) : Value(nullptr);
    // The remaining fields, extras included, are written after the four set above, so an extra
    // field named title replaces item.name.
    for (auto it = dump.begin(); it != dump.end(); ++it) {
      bool left_out = false;
      for (std::string_view key : kLeftOut) left_out = left_out || key == it.key();
      if (!left_out) entry[it.key()] = it.value();
    }
    const Value* slug = core::find(item.metadata, "slug");
    // A record without a slug is filed under its id, which keeps such records apart as long as
    // their ids differ.
    std::string key = slug && core::truthy(*slug) ? core::text_form(*slug) : item.id;
    const std::string_view name = section_for_rule_type(item.rule_type);
    // A linear search is enough, since section_for_rule_type returns one of five names.
    auto section = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == name; });
    if (section == sections.end()) section = sections.emplace(sections.end(), name, core::MapBuilder{});
    // A later record with the same section and key replaces the earlier entry whole; their fields
    // are not merged.
    section->second.put(std::move(key), std::move(entry));
  }
  Value out = Value::object();
  for (auto& [name, entries] : sections) out[std::string(name)] = std::move(entries).finish();
  return out;
}

Value personal_rule_sections(const Value& personal) {
  // Overwrites a source the entry already has, unlike the project variant, and leaves scopeId
  // alone.
  return marked_sections(personal, [](Value& entry) { entry["source"] = "personal"; });
}

Value project_rule_sections(const Value& cached, const Value& project_id) {
  return marked_sections(cached, [&](Value& entry) {
    // The test is for the key alone, so a source or scopeId that is present but null is kept and
    // not filled in.
    if (!entry.contains("source")) entry["source"] = "project";
    if (!entry.contains("scopeId")) entry["scopeId"] = project_id;
  });
}

}  // namespace tolvek::rules
