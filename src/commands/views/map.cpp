// The map view: every dot path of the cached map with its file evidence.
#include <algorithm>
#include <string>
#include <utility>

#include "commands/views/text.hpp"
#include "commands/views/views.hpp"
#include "core/text.hpp"

namespace tolvek::commands::views {

std::string format_declarative_map(const Value& data) {
  const Value& doc = require_map(data, kMapDocument, "document", true);
  std::vector<std::pair<std::string, const Value*>> entries;
  for (const auto& [dot_path, evidence] : doc.items()) {
    if (dot_path != "metadata") entries.emplace_back(dot_path, &evidence);
  }
  if (entries.empty()) return "No map entries defined.";

  // Byte order of UTF-8 text is code-point order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Lines lines{"[bold]Map Entries[/bold] (" + std::to_string(entries.size()) + ")"};
  for (const auto& [dot_path, evidence] : entries) {
    lines.push_back("  [bold]" + esc(dot_path) + "[/bold]");
    if (!evidence->is_array()) continue;
    for (const Value& item : *evidence) lines.push_back("    " + detail::format_file_entry(item));
  }
  return core::join(lines, "\n");
}

}  // namespace tolvek::commands::views
