/*
 * Checks the building blocks of the views as raw markup text, before any console turns tags into
 * styling. Small YAML snippets become Values, a helper appends to a Lines list, and the joined
 * list is compared with the exact expected text. Calls that leave out the indent also pin its
 * default, so a changed default shows up here as shifted spaces.
 */
#include <gtest/gtest.h>

#include "commands/views/views.hpp"
#include "core/text.hpp"
#include "support/views_fixtures.hpp"

namespace tolvek::commands::views {
namespace {

using fixtures::yaml;

std::string joined(const Lines& lines) { return core::join(lines, "\n"); }

// A missing file and a null file differ: the first leaves an empty string before the arrow, the
// second reads None. An empty role adds no brackets.
TEST(DisplayEntries, FormatFileEntry) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"{file: a.py}", "a.py"},
      {"{methods: [run]}", " → run"},
      {"{file: null}", "None"},
      {"plain/path.py", "plain/path.py"},
      {"{file: a.py, methods: [x, y], role: entry}", "a.py → x, y [dim](entry)[/dim]"},
      {"{file: a.py, role: ''}", "a.py"},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(detail::format_file_entry(yaml(entry)), expected) << entry;
}

// An explicitly empty plural must act like an omitted one and fall back to adding s.
TEST(DisplayEntries, Pluralize) {
  EXPECT_EQ(detail::pluralize(1, "element"), "1 element");
  EXPECT_EQ(detail::pluralize(0, "element"), "0 elements");
  EXPECT_EQ(detail::pluralize(2, "entry", "entries"), "2 entries");
  EXPECT_EQ(detail::pluralize(2, "service", ""), "2 services");
}

// Lines is created anew for each case so that one case's output cannot hide in the next. A map or
// a text under p counts as no evidence, just like an empty list.
TEST(DisplayEntries, EvidenceNeedsANonEmptyList) {
  for (const char* map : {"null", "{}", "{other: [a]}", "{p: []}", "{p: {file: a}}", "{p: text}"}) {
    Lines lines;
    detail::append_evidence(lines, yaml(map), "p");
    EXPECT_TRUE(lines.empty()) << map;
  }
  Lines lines;
  detail::append_evidence(lines, yaml("{p: [a.py, {file: b.py}]}"), "p");
  EXPECT_EQ(joined(lines), "    [bold]evidence[/bold]:\n      a.py\n      b.py");
}

// The empty map still yields its heading. In the second call, api has an empty protocol and no
// type, so it shows (?), and the null facts of n add no bullets.
TEST(DisplayEntries, Relationships) {
  Lines lines;
  detail::render_relationships(lines, yaml("{}"));
  EXPECT_EQ(joined(lines), "    [bold]relationships[/bold]:");

  lines.clear();
  detail::render_relationships(lines,
                               yaml("{db: uses it, api: {protocol: ''}, q: {type: pub, protocol: amqp, description: d, "
                                    "facts: [f1, f2]}, n: {type: t, facts: null}}"),
                               2);
  EXPECT_EQ(joined(lines),
            "  [bold]relationships[/bold]:\n"
            "    db: uses it\n"
            "    → [bold]api[/bold] (?)\n"
            "    → [bold]q[/bold] (pub via amqp)\n"
            "      d\n"
            "      • f1\n"
            "      • f2\n"
            "    → [bold]n[/bold] (t)");
}

// The four empty or null calls share one list, which must still be empty before the real rows are
// added.
TEST(DisplayEntries, FactsAndAttributes) {
  Lines lines;
  detail::render_facts(lines, yaml("[]"));
  detail::render_facts(lines, nullptr);
  detail::render_attributes(lines, yaml("[]"));
  detail::render_attributes(lines, nullptr);
  EXPECT_TRUE(lines.empty());

  detail::render_facts(lines, yaml("[one, 2]"));
  detail::render_attributes(lines, yaml("[{name: id}, email, 3]"));
  EXPECT_EQ(joined(lines), "    [bold]facts[/bold]:\n      • one\n      • 2\n    attributes: id, email, 3");
}

// Relationships and facts carry the wrong shapes on purpose, so they take the general list and map
// branches, while attributes keeps its own layout. The list under y is too deep to unfold and
// prints on one line with its bracket escaped.
TEST(DisplayEntries, GenericDict) {
  Lines lines;
  detail::render_dict(lines, yaml("{relationships: [a], facts: {k: v}, attributes: [{name: id}], note: null, "
                                  "nested: {m: {x: 1, y: [1, 2]}, l: [a], s: text}}"));
  EXPECT_EQ(joined(lines),
            "  [bold]relationships[/bold]:\n"
            "    • a\n"
            "  [bold]facts[/bold]:\n"
            "    k: v\n"
            "  attributes: id\n"
            "  [bold]note[/bold]: None\n"
            "  [bold]nested[/bold]:\n"
            "    [bold]m[/bold]:\n"
            "      x: 1\n"
            "      y: \\[1, 2]\n"
            "    [bold]l[/bold]:\n"
            "      • a\n"
            "    s: text");
}

}  // namespace
}  // namespace tolvek::commands::views
