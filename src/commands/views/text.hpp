#pragma once
// Small helpers the view formatters share: safe placement of document values in markup,
// emptiness and shape checks.
#include <string>
#include <string_view>
#include <vector>

#include "commands/views/views.hpp"
#include "core/value.hpp"

namespace tolvek::commands::views {

using core::Value;

// A document value in its plain text form, escaped for markup and without control characters
// also off a terminal: the documents are the platform's (or a clone's).
std::string esc(const Value& v);
std::string esc(std::string_view s);
inline std::string esc(const std::string& s) { return esc(std::string_view(s)); }
inline std::string esc(const char* s) { return esc(std::string_view(s)); }

inline bool is_empty(const Value& v) { return !core::truthy(v); }

// The value at `key`, or `fallback` when the map does not hold it (a null is held).
inline Value get_or(const Value& map, std::string_view key, const Value& fallback) {
  return core::get(map, key, fallback);
}

// One entry of a listing of named items (docs, memories, skills): "  <name> (<slug>)  — <description>"
// with the name in bold and the rest dim. A missing or null name shows the slug; an empty
// description is left out. Values are escaped.
std::string listing_line(const Value* name, std::string_view slug, const Value* description);

// "a mapping", "a list", "null", … for error messages.
std::string kind_of(const Value& v);

// Throws cli::CommandError: `<document>: "<where>" should be a mapping, not <kind>.`
[[noreturn]] void shape_error(std::string_view document, std::string_view where, const Value& got);

// The map at `where`, or throws; `allow_null` lets a null count as an empty map.
const Value& require_map(const Value& v, std::string_view document, std::string_view where, bool allow_null);

// The items a renderer walks: a list's items; nothing for an empty value; any other value as one
// item (a single fact written without list brackets).
std::vector<Value> items_of(const Value& v);

// Each item's escaped plain text form joined with ", ".
std::string join_items(const Value& list);

std::string pad(int indent);

inline constexpr std::string_view kStateDocument = "Malformed architecture state";
inline constexpr std::string_view kRulesDocument = "Malformed rules document";
inline constexpr std::string_view kMapDocument = "Malformed map document";

}  // namespace tolvek::commands::views
