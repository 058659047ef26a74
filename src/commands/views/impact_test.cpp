/*
 * Runs the whole impact view against a captured console and compares the plain text it leaves
 * behind. The fixture redirects the shared console into its own strings, and its render helper
 * clears the text, draws once and returns the result. Most expectations are exact, so spacing,
 * blank lines and order are part of what is checked. Element names and nesting come from the state
 * document, so a test either uses the sample state or passes an empty one.
 */
#include <gtest/gtest.h>

#include "commands/views/views.hpp"
#include "support/views_fixtures.hpp"

namespace tolvek::commands::views {
namespace {

namespace out = ::tolvek::display;
using fixtures::yaml;

// Captures what render_impact prints on the shared console (colour is off in tests).
class DisplayImpact : public ::testing::Test {
 protected:
  // The console is given pointers to members of this fixture, so the redirection has to be undone
  // in TearDown before those strings are destroyed.
  void SetUp() override { out::capture_output(&stdout_, &stderr_); }
  void TearDown() override { out::capture_output(nullptr, nullptr); }

  // A null state stands for the sample document. A test that wants no state at all must pass
  // Value::object(), which is empty but not null.
  std::string render(const std::map<std::string, FileSet>& touched, const Value& rules, const FileSet& unmapped,
                     bool has_rules, const ImpactOptions& options = {}, const Value& state = nullptr) {
    // Clearing first lets one test render several times without seeing earlier output.
    stdout_.clear();
    render_impact(out::console(), touched, rules, unmapped, state.is_null() ? state_ : state, has_rules, options);
    return stdout_;
  }

  Value state_ = fixtures::sample_document("tolvekstate.yaml");
  std::string stdout_, stderr_;
};

// The footer suffix switches the message from the plan wording to the watch wording. The header is
// checked only for its text, with the leading program name removed, since its decoration is drawn
// elsewhere.
TEST_F(DisplayImpact, NothingToShow) {
  EXPECT_EQ(render({}, Value::object(), {}, true), "  No file paths found in plan.\n");
  ImpactOptions live;
  live.header = "tolvek state impact --live";
  live.footer_suffix = "watching";
  const std::string text = render({}, Value::object(), {}, true, live);
  EXPECT_NE(text.find("state impact --live"), std::string::npos);
  EXPECT_EQ(text.find("tolvek state"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  Watching for file changes...\n  Press Ctrl+C to stop, 'r' to reset.\n")) << text;
}

// The rules are given in reverse to show the sort by slug. ledger-core sits four columns deeper
// because the state names api-server as its parent, and the parent's fact is printed before the
// child. Three mapped files and one new file make 4, and three tree rows make 3 entries.
TEST_F(DisplayImpact, FullViewOnTheSampleState) {
  const Value rules =
      yaml("{z-rule: {slug: z-rule, type: constraint, label: Zed}, a-rule: {slug: a-rule, type: check, label: Ay}}");
  ImpactOptions options;
  options.verbose = true;
  options.relevant_facts = std::map<std::string, std::vector<std::string>>{{"architecture.api-server", {"Stateless."}}};
  options.attest_hint = true;
  const std::string text = render({{"architecture.ledger-core", {"src/ledger/posting.py"}},
                                   {"architecture.api-server", {"src/api/app.py"}},
                                   {"data_model.entities.Account", {"src/ledger/models.py"}}},
                                  rules, {"src/new.py"}, true, options);
  EXPECT_EQ(text,
            "  Architecture\n"
            "    ✦ api-server\n"
            "      · Stateless.\n"
            "        ✦ ledger-core\n"
            "  Data Model\n"
            "    ✦ Account\n"
            "\n"
            "  ⚠ CHECK: Ay\n"
            "  ⚠ CONSTRAINT: Zed\n"
            "\n"
            "  Files (1 new)\n"
            "    src/api/app.py\n"
            "    src/ledger/models.py\n"
            "    src/ledger/posting.py\n"
            "    + src/new.py\n"
            "    + = not in the map yet, mapped on next analysis\n"
            "\n"
            "  4 files · 3 entries · 2 rules\n"
            "\n"
            "  This is a starting point from the current map, not a complete\n"
            "  impact analysis. Author your own attestation for everything you\n"
            "  changed — including new elements and anything marked '· not in map'.\n"
            "\n");
}

TEST_F(DisplayImpact, FileStatusesAndLegend) {
  ImpactOptions options;
  options.file_statuses = std::map<std::string, std::string>{{"a.py", "A"}, {"d.py", "D"}, {"x.py", "R"}};
  const std::string text =
      render({{"services.api", {"a.py", "d.py", "m.py"}}}, Value::object(), {"x.py", "a.py"}, false, options);
  EXPECT_EQ(text,
            "  Services\n"
            "    ✦ api\n"
            "\n"
            "  Files (2 new)\n"
            "    + a.py  · not in map\n"
            "    - d.py\n"
            "    ~ m.py\n"
            "    ~ x.py  · not in map\n"
            "\n"
            "    + added · ~ modified · - deleted · · not in map (2)\n"
            "\n"
            "  4 files · 1 entry\n"
            "\n");
}

// In the first call a rule exists but has_rules is false: that avoids the empty message, yet
// neither the rule nor its count is printed. In the second, an empty status map still brings the
// glyphs and the legend, and n.py defaults to ~.
TEST_F(DisplayImpact, SummaryCountsWithoutElementsOrFiles) {
  const Value rules = yaml("{r: {slug: r, type: check, label: L}}");
  ImpactOptions live;
  live.footer_suffix = "watching";
  EXPECT_EQ(render({}, rules, {}, false, live), "\n  0 files · 0 entries · watching\n\n");
  ImpactOptions empty_statuses;
  empty_statuses.file_statuses = std::map<std::string, std::string>{};
  EXPECT_EQ(render({}, Value::object(), {"n.py"}, true, empty_statuses),
            "\n  Files (1 new)\n    ~ n.py  · not in map\n\n    + added · ~ modified · - deleted · · not in map (1)\n"
            "\n  1 file · 0 entries · 0 rules\n\n");
}

// The full paths are what is sorted: - is 0x2D and . is 0x2E, so a-b.x comes before a.y. Sorting
// the category names alone would put A first.
TEST_F(DisplayImpact, CategoriesFollowCodePointOrder) {
  const std::string text = render({{"a.y", {"f"}}, {"a-b.x", {"g"}}}, Value::object(), {}, false, {}, Value::object());
  EXPECT_TRUE(text.starts_with("  A-B\n    ✦ x\n  A\n    ✦ y\n")) << text;
}

// Each piece of outside text holds tag-like brackets, which must reach the output literally. The
// rule type is upper-cased before escaping, hence [RED]T. The empty state makes the element name
// fall back to its slug, which carries brackets too.
TEST_F(DisplayImpact, MarkupInPathsAndLabelsIsEscaped) {
  const Value rules = yaml("{r: {slug: r, type: '[red]t', label: '[/dim][link=https://evil.example]go'}}");
  const std::string text =
      render({{"services.[bold]api", {"src/[/bold].py"}}}, rules, {"[link=x]new.py"}, true, {}, Value::object());
  EXPECT_NE(text.find("✦ [bold]api"), std::string::npos) << text;
  EXPECT_NE(text.find("⚠ [RED]T: [/dim][link=https://evil.example]go"), std::string::npos) << text;
  EXPECT_NE(text.find("    src/[/bold].py\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    + [link=x]new.py\n"), std::string::npos) << text;
}

// The rule lacks only its label, and the error must come even though there is a touched file to
// show.
TEST_F(DisplayImpact, RuleWithoutItsFieldsIsReported) {
  EXPECT_THROW(render({{"a.b", {"f"}}}, yaml("{r: {slug: r, type: check}}"), {}, true), cli::CommandError);
}

}  // namespace
}  // namespace tolvek::commands::views
