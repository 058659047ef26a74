// The architecture impact view of a set of changed files.
#include <algorithm>
#include <string>
#include <utility>

#include "commands/views/monitor_data.hpp"
#include "commands/views/text.hpp"
#include "commands/views/views.hpp"
#include "core/text.hpp"

namespace tolvek::commands::views {

namespace out = ::tolvek::display;

namespace {

// Scans the table in order and returns the fallback for an unknown key. The result is a view into
// the table or the fallback, which is why the callers copy it into a string.
std::string_view lookup(const std::array<StatusStyle, 3>& table, std::string_view key, std::string_view fallback) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return fallback;
}

struct ImpactRule {
  std::string slug;
  std::string type;
  std::string label;
};

// Turns the rule map into rows ordered by slug, checking each rule before reading it. The map key
// is used only in error messages; order and display come from the fields.
std::vector<ImpactRule> sorted_rules(const Value& rules) {
  std::vector<ImpactRule> result;
  for (const auto& [key, rule] : require_map(rules, "Malformed rule", "rules", true).items()) {
    const Value& r = require_map(rule, "Malformed rule", key, false);
    for (const char* field : {"slug", "type", "label"}) {
      // All three fields are checked up front because r is const, and indexing a const Value with
      // an absent key is not allowed.
      if (!r.contains(field)) throw cli::CommandError("Malformed rule: \"" + key + "\" has no \"" + field + "\".");
    }
    result.push_back({core::text_form(r["slug"]), core::text_form(r["type"]), core::text_form(r["label"])});
  }
  // Rules with equal slugs keep the order in which the map listed them.
  std::stable_sort(result.begin(), result.end(),
                   [](const ImpactRule& a, const ImpactRule& b) { return a.slug < b.slug; });
  return result;
}

std::string plural_suffix(std::size_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

}  // namespace

// Prints, in order, the header, the elements grouped by category, the rules, the files and a
// summary. The counts in the summary are gathered while the earlier blocks are built, so it has to
// come last.
void render_impact(out::Console& console, const std::map<std::string, FileSet>& touched, const Value& rules,
                   const FileSet& unmapped, const Value& state_data, bool has_rules, const ImpactOptions& options) {
  const std::string glint(out::GLINT);
  if (!options.header.empty()) {
    console.print();
    out::command_header(core::replace_all(options.header, "tolvek ", ""), &console);
  }

  // Rules are checked before the early return below, so a malformed rule raises an error even when
  // no file was touched.
  const std::vector<ImpactRule> rule_rows = sorted_rules(rules);
  // Rules alone are enough to go on, whatever has_rules says. The footer suffix then decides which
  // empty message fits: the live watch or the plan.
  if (touched.empty() && unmapped.empty() && rule_rows.empty()) {
    if (!options.footer_suffix.empty()) {
      console.print("  [dim]Watching for file changes...[/dim]");
      console.print("  [dim]Press Ctrl+C to stop, 'r' to reset.[/dim]");
    } else {
      console.print("  [dim]No file paths found in plan.[/dim]");
    }
    return;
  }

  // std::map walks its keys in byte order, which is code-point order for UTF-8.
  FileSet mapped;
  std::vector<std::pair<std::string, std::vector<std::string>>> categories;
  for (const auto& [dot_path, files] : touched) {
    mapped.insert(files.begin(), files.end());
    // Without a dot, find returns npos and substr yields the whole path, so a bare name is its own
    // category.
    const std::string category = dot_path.substr(0, dot_path.find('.'));
    // Sorted paths do not guarantee that a category is contiguous: a, a-b.x, a.y is byte order,
    // and category a appears on both sides of a-b. Searching the whole list keeps one heading per
    // category, in order of first appearance.
    auto it = std::find_if(categories.begin(), categories.end(), [&](const auto& c) { return c.first == category; });
    if (it == categories.end()) {
      categories.push_back({category, {}});
      it = std::prev(categories.end());
    }
    it->second.push_back(dot_path);
  }

  std::size_t element_count = 0;
  const bool show_facts = options.verbose && options.relevant_facts && !options.relevant_facts->empty();
  for (const auto& [category, dot_paths] : categories) {
    console.print("  [bold]" + esc(core::title(core::replace_all(category, "_", " "))) + "[/bold]");
    for (const auto& [dot_path, depth] : views::build_element_tree(dot_paths, state_data)) {
      // Depth 0 starts at column 4 and depth 1 at column 8, which leaves room for a parent's facts
      // at its indent plus 2.
      const std::string indent = pad(4 + 4 * depth);
      console.print(indent + "[cyan]" + std::string(out::SPARK) + "[/cyan] [bold]" +
                    esc(views::get_element_display_name(dot_path, state_data)) + "[/bold]");
      if (show_facts) {
        const auto facts = options.relevant_facts->find(dot_path);
        if (facts != options.relevant_facts->end()) {
          for (const std::string& fact : facts->second) {
            console.print(indent + "  [dim]" + glint + " " + esc(fact) + "[/dim]");
          }
        }
      }
      // Counts the rows shown, so a path that the tree places once is counted once.
      ++element_count;
    }
  }

  if (has_rules && !rule_rows.empty()) {
    console.print();
    for (const ImpactRule& rule : rule_rows) {
      console.print("  [yellow]\u26a0[/yellow] [dim]" + esc(core::upper(rule.type)) + ":[/dim] " + esc(rule.label));
    }
  }

  // A set union, so a file that is both mapped and unmapped is listed and counted once in the
  // total, while new_count still includes it.
  FileSet all_files = mapped;
  all_files.insert(unmapped.begin(), unmapped.end());
  const std::size_t new_count = unmapped.size();
  if (!all_files.empty()) {
    console.print();
    console.print(new_count > 0 ? "  [bold]Files[/bold] [dim](" + std::to_string(new_count) + " new)[/dim]"
                                : std::string("  [bold]Files[/bold]"));
    // The test is whether a status map was supplied, not whether it has entries. An empty one
    // still selects the glyph layout and its legend.
    if (options.file_statuses) {
      for (const std::string& file : all_files) {
        const auto found = options.file_statuses->find(file);
        // A file without a status counts as modified. A status that the tables do not know, once
        // looked up, gets the same ~ in yellow through the fallbacks.
        const std::string status = found == options.file_statuses->end() ? "M" : found->second;
        const std::string glyph(lookup(STATUS_GLYPH, status, "~"));
        const std::string colour(lookup(STATUS_COLOR, status, "yellow"));
        const std::string tag = unmapped.contains(file) ? "  [dim]\u00b7 not in map[/dim]" : "";
        console.print("    [" + colour + "]" + glyph + "[/" + colour + "] [dim]" + esc(file) + "[/dim]" + tag);
      }
      std::string legend = "+ added " + glint + " ~ modified " + glint + " - deleted";
      if (new_count > 0) legend += " " + glint + " \u00b7 not in map (" + std::to_string(new_count) + ")";
      console.print();
      console.print("    [dim]" + legend + "[/dim]");
    } else {
      for (const std::string& file : all_files) {
        console.print(unmapped.contains(file) ? "    [green]+[/green] [dim]" + esc(file) + "[/dim]"
                                              : "    [dim]" + esc(file) + "[/dim]");
      }
      if (new_count > 0) console.print("    [dim]+ = not in the map yet, mapped on next analysis[/dim]");
    }
  }

  const std::size_t file_count = all_files.size();
  // The dim tag opened here stays open while the optional parts are appended and is closed in the
  // final print, so each new part belongs between the two.
  std::string summary = "  [dim]" + std::to_string(file_count) + " file" + plural_suffix(file_count, "", "s") + " " +
                        glint + " " + std::to_string(element_count) + " entr" +
                        plural_suffix(element_count, "y", "ies");
  // With has_rules set the count appears even at zero, although the rule block above is skipped
  // when there are no rows.
  if (has_rules) {
    summary +=
        " " + glint + " " + std::to_string(rule_rows.size()) + " rule" + plural_suffix(rule_rows.size(), "", "s");
  }
  if (!options.footer_suffix.empty()) summary += " " + glint + " " + esc(options.footer_suffix);
  console.print();
  console.print(summary + "[/dim]");
  console.print();

  if (options.attest_hint) {
    console.print("  [dim]This is a starting point from the current map, not a complete[/dim]");
    console.print("  [dim]impact analysis. Author your own attestation for everything you[/dim]");
    console.print("  [dim]changed \u2014 including new elements and anything marked '\u00b7 not in map'.[/dim]");
    console.print();
  }
}

}  // namespace tolvek::commands::views
