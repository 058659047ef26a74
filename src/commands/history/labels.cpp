// Labels of changed primitives, dates and the filter summary of the change history.
#include <algorithm>

#include "commands/history/history_internal.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"

namespace tolvek::commands::history {

namespace {

constexpr std::string_view kNoDateText = "\u2014";

// Compiled once, on first use, and shared by later calls. The quote in front of the key keeps
// "primitive_name" from matching, and the quote required after the value means a name cut off
// part-way gives no match. The capture stops at the first quote, so an escaped quote inside a name
// ends it there.
const core::Regex& json_name_re() {
  static const core::Regex re(R"re("name"\s*:\s*"([^"]*)")re");
  return re;
}

const core::Regex& json_desc_re() {
  static const core::Regex re(R"re("description"\s*:\s*"([^"]*)")re");
  return re;
}

// Only the first character counts, so a text with leading white space is treated as plain. The
// emptiness test has to precede front(), which is undefined on an empty string.
bool starts_with_brace(const Value& v) {
  return v.is_string() && !v.get_ref<const std::string&>().empty() && v.get_ref<const std::string&>().front() == '{';
}

// Label and description read from a JSON object; the label falls back to `whole`.
std::pair<std::string, std::string> label_of_object(const Value& object, const std::string& whole) {
  // Truthiness, not presence, decides: an object with an empty "name" and "primitive_id" "el-3" is
  // labelled "el-3".
  const Value* label = truthy_entry(object, "name");
  if (!label) label = truthy_entry(object, "primitive_id");
  return {label ? core::text_form(*label) : whole, text_entry(object, "description")};
}

}  // namespace

// "error" gives 0 and "info" gives 2, so a smaller number is more severe.
std::optional<int> severity_rank(std::string_view severity) {
  for (std::size_t i = 0; i < SEVERITY_ORDER.size(); ++i) {
    if (SEVERITY_ORDER[i] == severity) return static_cast<int>(i);
  }
  return std::nullopt;
}

// The result points into `record`, so it is usable only while that record lives unchanged.
const Value* truthy_entry(const Value& record, std::string_view key) {
  const Value* value = core::find(record, key);
  return value && core::truthy(*value) ? value : nullptr;
}

const Value& list_entry(const Value& record, std::string_view key) {
  // The shared static array gives callers a reference that stays valid, so they can iterate the
  // result without checking for absence.
  static const Value empty = Value::array();
  const Value* value = truthy_entry(record, key);
  return value && value->is_array() ? *value : empty;
}

std::string text_entry(const Value& record, std::string_view key, std::string_view fallback) {
  const Value* value = truthy_entry(record, key);
  return value ? core::text_form(*value) : std::string(fallback);
}

std::string markup_text(std::string_view text) { return display::escape(display::strip_control(text)); }

std::string markup_words(std::string_view text) { return display::escape_text(display::strip_control(text), false); }

std::vector<Value> json_candidates(const Value& raw_id, const Value& name) {
  std::vector<Value> candidates;
  for (const Value* v : {&raw_id, &name}) {
    if (v->is_object() || starts_with_brace(*v)) candidates.push_back(*v);
  }
  auto display_length = [](const Value& v) { return core::cp_length(core::text_form(v)); };
  // Stable, so with equal lengths the id stays ahead of the name.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const Value& a, const Value& b) { return display_length(a) > display_length(b); });
  return candidates;
}

std::pair<std::string, std::string> extract_label(const Value& change) {
  const Value* id_entry = truthy_entry(change, "primitive_id");
  const Value* name_entry = truthy_entry(change, "primitive_name");
  // The empty texts only let both values be passed on; the two pointers still tell whether an
  // entry was really there, which the fallbacks below depend on.
  const Value raw_id = id_entry ? *id_entry : Value("");
  const Value name = name_entry ? *name_entry : Value("");

  for (const Value& candidate : json_candidates(raw_id, name)) {
    if (candidate.is_object()) return label_of_object(candidate, core::text_form(candidate));
    const std::string& text = candidate.get_ref<const std::string&>();
    // Text that parses to an object ends the search even when it has no name, in which case the
    // whole text becomes the label. Only text that neither parses nor shows a name lets the loop
    // go on to the other candidate.
    if (auto parsed = core::try_parse_json(text); parsed && parsed->is_object()) {
      return label_of_object(*parsed, text);
    }
    // Older records hold JSON cut off part-way; the name may still be readable.
    if (auto m_name = json_name_re().search_match(text)) {
      // The description is optional here: text cut inside it still yields the name, with an empty
      // description.
      auto m_desc = json_desc_re().search_match(text);
      return {m_name->str(1), m_desc ? m_desc->str(1) : std::string()};
    }
  }
  // A name that begins with a brace was already tried above and is not shown raw, whereas the id
  // below is. So the name {"oops": 1 without an id ends as "<unknown>".
  if (name_entry && !starts_with_brace(name)) {
    std::string plain = core::text_form(name);
    if (plain != "unknown") return {plain, ""};
  }
  if (id_entry) return {core::text_form(raw_id), ""};
  return {"<unknown>", ""};
}

std::string fmt_date(const Value& iso) {
  if (!core::truthy(iso)) return std::string(kNoDateText);
  if (iso.is_string()) {
    // The suffix is dropped before parsing, and the date is sliced from that same text, so
    // "2026-01-05T10:20:30.123456Z" gives "2026-01-05".
    const std::string normalized = core::rstrip_chars(iso.get_ref<const std::string&>(), "Z");
    // The date as written: a timestamp late in the day at a negative offset keeps its own date.
    if (core::parse_iso(normalized)) return normalized.substr(0, 10);
  }
  // Numbers arrive here too: 1234567890123 becomes "1234567890". Cutting by code points keeps a
  // multi-byte character whole.
  return core::cp_prefix(core::text_form(iso), 10);
}

std::string format_filters(const Value& filters) {
  // The table order is the output order, whatever order the keys have in the document.
  static constexpr std::pair<std::string_view, std::string_view> kParts[] = {
      {"primitive_types", "type="}, {"primitive_id", "element="}, {"sources", "source="},
      {"commit_sha", "commit="},    {"categories", "category="},  {"severity", "severity="},
  };
  std::vector<std::string> parts;
  for (const auto& [key, prefix] : kParts) {
    const Value* value = truthy_entry(filters, key);
    if (!value) continue;
    std::string shown;
    if (value->is_array()) {
      std::vector<std::string> items;
      for (const Value& item : *value) items.push_back(core::text_form(item));
      shown = core::join(items, ",");
    } else {
      shown = core::text_form(*value);
    }
    parts.push_back(std::string(prefix) + shown);
  }
  return core::join(parts, " \u00b7 ");
}

}  // namespace tolvek::commands::history
