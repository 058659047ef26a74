// The rule vocabulary's operations: the judgment rules, the list view of the rules document and
// the detail view of one rule.
#include <algorithm>
#include <set>
#include <string>

#include "commands/views/text.hpp"
#include "commands/views/views.hpp"
#include "core/text.hpp"

namespace tolvek::commands::views {

namespace {

// Checks one rule and hands it back by reference. The joined path is what the error names, so a
// text value under checks.c is reported as "checks.c"; a null rule is an error too.
const Value& rule_map(const Value& rule, std::string_view section, std::string_view slug) {
  return require_map(rule, kRulesDocument, std::string(section) + "." + std::string(slug), false);
}

}  // namespace

// Follows the order of the section table, not that of the document. Two table rows may share a
// heading, so "Checks" can appear twice, once for checks and once for invariants.
std::string format_declarative_rules(const Value& data) {
  const Value& doc = require_map(data, kRulesDocument, "document", true);
  Lines lines;
  bool shown = false;
  for (const SectionRenderer& row : SECTION_RENDERER) {
    const Value section = get_or(doc, row.key, Value::object());
    // Tested before the shape: a null or empty section is passed over in silence, and only a
    // non-empty value that is not a map raises the error below.
    if (is_empty(section)) continue;
    const Value& rules = require_map(section, kRulesDocument, row.key, false);
    lines.push_back("[bold]" + std::string(row.heading) + "[/bold] (" + std::to_string(rules.size()) + ")");
    for (const auto& [slug, rule] : rules.items()) row.renderer(lines, slug, rule_map(rule, row.key, slug));
    // The blank line also follows the last section, so a list that shows any rules ends in a
    // newline.
    lines.push_back("");
    shown = true;
  }
  if (!shown) lines.push_back("No rules defined.");
  return core::join(lines, "\n");
}

// The default status stands in for a missing key only; a status that is present but null is
// printed as "None".
void detail::render_principle(Lines& lines, std::string_view slug, const Value& p) {
  lines.push_back("  [bold]" + esc(slug) + "[/bold] (" + esc(get_or(p, "status", "active")) + ") \u2014 " +
                  esc(get_or(p, "description", "")));
  const Value scope = get_or(p, "scope", Value::array());
  if (!is_empty(scope)) lines.push_back("    scope: " + join_items(scope));
}

// Adds one line, or two when there is a decision. A decision of 200 characters is shown as its
// first 120, with no mark for the cut.
void detail::render_adr(Lines& lines, std::string_view slug, const Value& adr) {
  lines.push_back("  [bold]" + esc(slug) + "[/bold] (" + esc(get_or(adr, "status", "accepted")) + ") \u2014 " +
                  esc(get_or(adr, "title", "")));
  const Value decision = get_or(adr, "decision", nullptr);
  // Cut before escaping, so the cut never splits an escape.
  if (!is_empty(decision)) lines.push_back("    decision: " + esc(core::cp_prefix(core::text_form(decision), 120)));
}

void detail::render_check(Lines& lines, std::string_view slug, const Value& inv) {
  lines.push_back("  [bold]" + esc(slug) + "[/bold] \u2014 " + esc(get_or(inv, "description", "")));
}

void detail::render_constraint(Lines& lines, std::string_view slug, const Value& g) {
  // A false value counts as empty, so "inherited: false" gives the same line as no key at all.
  const std::string marker = is_empty(get_or(g, "inherited", false)) ? "" : " [dim](inherited)[/dim]";
  lines.push_back("  [bold]" + esc(slug) + "[/bold] (" + esc(get_or(g, "status", "active")) + ")" + marker +
                  " \u2014 " + esc(get_or(g, "description", "")));
}

// Title and status go into the heading line, and the remaining fields follow in the order the rule
// holds them. An empty title gives way to the slug.
std::string render_rule_detail(std::string_view rule_type, std::string_view slug, const Value& entry) {
  const Value& rule = require_map(entry, kRulesDocument, slug, false);
  const Value title = get_or(rule, "title", nullptr);
  const Value status = get_or(rule, "status", nullptr);

  std::string meta = esc(rule_type);
  if (!is_empty(status)) meta += ", " + esc(status);
  Lines lines{"[bold]" + (is_empty(title) ? esc(slug) : esc(title)) + "[/bold]  [dim](" + meta + ")[/dim]", ""};

  for (const auto& [field, value] : rule.items()) {
    if (field == "title" || field == "status") continue;
    // Narrower than is_empty on purpose of output: false and 0 are real values here and must still
    // be printed, as "False" and "0".
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) continue;
    // Turns the key into a label: "c4_depth" becomes "C4 Depth".
    const std::string label = "[bold]" + esc(core::title(core::replace_all(field, "_", " "))) + ":[/bold]";
    if (value.is_array()) {
      // Without this, an empty list would leave a label with nothing under it.
      if (value.empty()) continue;
      lines.push_back(label);
      for (const Value& item : value) lines.push_back("  \u2022 " + esc(item));
    } else if (value.is_object()) {
      if (value.empty()) continue;
      lines.push_back(label);
      for (const auto& [key, inner] : value.items()) lines.push_back("  " + esc(key) + ": " + esc(inner));
    } else if (value.is_string() && value.get_ref<const std::string&>().find('\n') != std::string::npos) {
      lines.push_back(label);
      // Splitting into lines keeps the indent on each of them; "x\r\ny\n" gives just the two lines
      // "x" and "y".
      for (const std::string& line : core::splitlines(value.get_ref<const std::string&>())) {
        lines.push_back("  " + esc(line));
      }
    } else {
      lines.push_back(label + " " + esc(value));
    }
  }
  // A rule with only a title and a status leaves the blank line after the heading at the end; it
  // is trimmed here.
  return core::rstrip(core::join(lines, "\n"));
}

}  // namespace tolvek::commands::views
