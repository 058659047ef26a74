#include "commands/views/text.hpp"

#include "display/markup.hpp"
#include "display/output.hpp"

namespace tolvek::commands::views {

std::string esc(const Value& v) { return esc(std::string_view(core::text_form(v))); }
std::string esc(std::string_view s) { return ::tolvek::display::escape(::tolvek::display::strip_control(s)); }

std::string listing_line(const Value* name, std::string_view slug, const Value* description) {
  std::string line =
      "  [bold]" + (name && !name->is_null() ? esc(*name) : esc(slug)) + "[/bold] [dim](" + esc(slug) + ")[/dim]";
  if (description && core::truthy(*description)) line += "  [dim]— " + esc(*description) + "[/dim]";
  return line;
}

std::string kind_of(const Value& v) {
  if (v.is_null()) return "null";
  if (v.is_object()) return "a mapping";
  if (v.is_array()) return "a list";
  if (v.is_string()) return "text";
  if (v.is_boolean()) return "a boolean";
  return "a number";
}

void shape_error(std::string_view document, std::string_view where, const Value& got) {
  throw cli::CommandError(std::string(document) + ": \"" + std::string(where) + "\" should be a mapping, not " +
                          kind_of(got) + ".");
}

const Value& require_map(const Value& v, std::string_view document, std::string_view where, bool allow_null) {
  static const Value empty = Value::object();
  if (v.is_object()) return v;
  if (allow_null && v.is_null()) return empty;
  shape_error(document, where, v);
}

std::vector<Value> items_of(const Value& v) {
  if (v.is_array()) return std::vector<Value>(v.begin(), v.end());
  if (is_empty(v)) return {};
  return {v};
}

std::string join_items(const Value& list) {
  std::string out;
  bool first = true;
  for (const Value& item : items_of(list)) {
    if (!first) out += ", ";
    out += esc(item);
    first = false;
  }
  return out;
}

std::string pad(int indent) { return std::string(indent > 0 ? static_cast<std::size_t>(indent) : 0, ' '); }

}  // namespace tolvek::commands::views
