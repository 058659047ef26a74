// The pieces that recur in the state and map views: evidence lines, counted nouns, and the
// relationship, fact, attribute and generic map blocks.
#include <string>

#include "commands/views/text.hpp"
#include "commands/views/views.hpp"

namespace tolvek::commands::views {

// Anything but a map, such as a bare path string, is escaped whole. For a map the text grows left
// to right: the file, an arrow with the methods, then the role in dim brackets. A missing file
// gives empty text, while a file that is present but null goes through esc and reads None.
std::string detail::format_file_entry(const Value& entry) {
  if (!entry.is_object()) return esc(entry);
  std::string out = esc(get_or(entry, "file", ""));
  const Value methods = get_or(entry, "methods", Value::array());
  if (!is_empty(methods)) out += " \u2192 " + join_items(methods);
  const Value role = get_or(entry, "role", "");
  if (!is_empty(role)) out += " [dim](" + esc(role) + ")[/dim]";
  return out;
}

// Adds nothing unless the value found for dot_path is a non-empty list, so the evidence heading
// cannot stand without an item under it and callers need no check of their own.
void detail::append_evidence(Lines& lines, const Value& map_data, std::string_view dot_path, int indent) {
  if (!map_data.is_object() || map_data.empty()) return;
  const Value* evidence = core::find(map_data, dot_path);
  if (!evidence || !evidence->is_array() || evidence->empty()) return;
  const std::string p = pad(indent);
  lines.push_back(p + "[bold]evidence[/bold]:");
  for (const Value& item : *evidence) lines.push_back(p + "  " + detail::format_file_entry(item));
}

// Only a count of exactly 1 takes the singular, so 0 reads as plural. An empty plural means
// singular plus s: 2 with service gives "2 services", whereas entry needs entries passed in.
std::string detail::pluralize(std::size_t count, std::string_view singular, std::string_view plural) {
  const std::string noun = count == 1       ? std::string(singular)
                           : plural.empty() ? std::string(singular) + "s"
                                            : std::string(plural);
  return std::to_string(count) + " " + noun;
}

void detail::render_relationships(Lines& lines, const Value& rels, int indent) {
  const Value& map = require_map(rels, kStateDocument, "relationships", true);
  const std::string p = pad(indent);
  // The heading goes out before the loop, so an empty map still prints it; facts and attributes
  // print nothing when empty.
  lines.push_back(p + "[bold]relationships[/bold]:");
  for (const auto& [target, rel] : map.items()) {
    // A relation given as plain text has no type, protocol or facts to read, so it keeps a
    // one-line form without the arrow, as in "db: uses it".
    if (!rel.is_object()) {
      lines.push_back(p + "  " + esc(target) + ": " + esc(rel));
      continue;
    }
    // Type pub with protocol amqp reads "(pub via amqp)". An absent or empty protocol drops the
    // via part, and an absent type shows as ?.
    const Value protocol = get_or(rel, "protocol", nullptr);
    const std::string via = is_empty(protocol) ? "" : " via " + esc(protocol);
    lines.push_back(p + "  \u2192 [bold]" + esc(target) + "[/bold] (" + esc(get_or(rel, "type", "?")) + via + ")");
    const Value description = get_or(rel, "description", "");
    if (!is_empty(description)) lines.push_back(p + "    " + esc(description));
    for (const Value& fact : items_of(get_or(rel, "facts", Value::array()))) {
      lines.push_back(p + "    \u2022 " + esc(fact));
    }
  }
}

void detail::render_facts(Lines& lines, const Value& facts, int indent) {
  const auto items = items_of(facts);
  if (items.empty()) return;
  const std::string p = pad(indent);
  lines.push_back(p + "[bold]facts[/bold]:");
  for (const Value& fact : items) lines.push_back(p + "  \u2022 " + esc(fact));
}

void detail::render_attributes(Lines& lines, const Value& attrs, int indent) {
  const auto items = items_of(attrs);
  if (items.empty()) return;
  std::string names;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Value& item = items[i];
    if (i > 0) names += ", ";
    // An attribute map without a name has nothing better to show than a placeholder.
    names += item.is_object() ? esc(get_or(item, "name", "?")) : esc(item);
  }
  lines.push_back(pad(indent) + "attributes: " + names);
}

void detail::render_dict(Lines& lines, const Value& data, int indent) {
  const std::string p = pad(indent);
  // The key alone does not choose the layout, the value must also have the matching shape:
  // relationships given as [a] falls through to the plain list branch. The three named cases have
  // to come before the general array and object branches, which would otherwise take their values.
  for (const auto& [key, value] : require_map(data, kStateDocument, "data", true).items()) {
    if (key == "relationships" && value.is_object()) {
      detail::render_relationships(lines, value, indent);
    } else if (key == "facts" && value.is_array()) {
      detail::render_facts(lines, value, indent);
    } else if (key == "attributes" && value.is_array()) {
      detail::render_attributes(lines, value, indent);
    } else if (value.is_array()) {
      lines.push_back(p + "[bold]" + esc(key) + "[/bold]:");
      for (const Value& item : value) lines.push_back(p + "  \u2022 " + esc(item));
    } else if (value.is_object()) {
      lines.push_back(p + "[bold]" + esc(key) + "[/bold]:");
      for (const auto& [inner_key, inner] : value.items()) {
        if (inner.is_object()) {
          lines.push_back(p + "  [bold]" + esc(inner_key) + "[/bold]:");
          // Nesting is laid out no deeper than this. A list or map found here is printed by esc on
          // a single line, so y holding [1, 2] stays one row.
          for (const auto& [k, v] : inner.items()) lines.push_back(p + "    " + esc(k) + ": " + esc(v));
        } else if (inner.is_array()) {
          lines.push_back(p + "  [bold]" + esc(inner_key) + "[/bold]:");
          for (const Value& item : inner) lines.push_back(p + "    \u2022 " + esc(item));
        } else {
          lines.push_back(p + "  " + esc(inner_key) + ": " + esc(inner));
        }
      }
    } else {
      lines.push_back(p + "[bold]" + esc(key) + "[/bold]: " + esc(value));
    }
  }
}

}  // namespace tolvek::commands::views
