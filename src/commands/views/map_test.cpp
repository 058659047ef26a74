/*
 * Compares the map listing with exact markup text, from a stored sample down to small YAML cases,
 * and checks the error for a document that is not a map.
 */
#include <gtest/gtest.h>

#include "commands/views/views.hpp"
#include "support/views_fixtures.hpp"

namespace tolvek::commands::views {
namespace {

using fixtures::yaml;

TEST(DisplayMap, SampleMapMatchesGolden) {
  EXPECT_EQ(format_declarative_map(fixtures::sample_document("tolvekmap.yaml")), fixtures::golden("map.golden"));
}

// Metadata is neither listed nor counted. Evidence that is not a list leaves a bare heading, and
// Zeta.x comes first because capitals precede lower-case letters in byte order.
TEST(DisplayMap, Cases) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"{}", "No map entries defined."},
      {"null", "No map entries defined."},
      {"{metadata: {serial: 1}}", "No map entries defined."},
      {"{services.api: [], architecture.web: {file: a}, Zeta.x: text, metadata: {}}",
       "[bold]Map Entries[/bold] (3)\n  [bold]Zeta.x[/bold]\n  [bold]architecture.web[/bold]\n"
       "  [bold]services.api[/bold]"},
      {"{a.b: [plain.py, {file: f.py, methods: [m]}]}",
       "[bold]Map Entries[/bold] (1)\n  [bold]a.b[/bold]\n    plain.py\n    f.py → m"},
  };
  for (const auto& [doc, expected] : cases) EXPECT_EQ(format_declarative_map(yaml(doc)), expected) << doc;
}

// Stripping the markup must remove the view's own tags while the brackets inside the path and file
// name survive.
TEST(DisplayMap, WrongShapeAndMarkupSafety) {
  EXPECT_THROW(format_declarative_map(yaml("[a]")), cli::CommandError);
  const std::string plain = ::tolvek::display::strip_markup(
      format_declarative_map(yaml("{'x.[/bold]': ['src/[link=file:///etc/passwd]a.py']}")));
  EXPECT_EQ(plain, "Map Entries (1)\n  x.[/bold]\n    src/[link=file:///etc/passwd]a.py");
}

}  // namespace
}  // namespace tolvek::commands::views
