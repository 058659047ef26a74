/*
 * Tests the rules document's list view and the detail view of a single rule. Sample documents are
 * compared with golden text or literal strings, and short inline YAML drives the edge cases. The
 * expected strings contain the display markup itself, except in the escaping test, which strips
 * the markup first to see what a reader would see. Shape errors are checked by their full message,
 * since the path in it tells the user where to look.
 */
#include <gtest/gtest.h>

#include "commands/views/views.hpp"
#include "support/views_fixtures.hpp"

namespace tolvek::commands::views {
namespace {

using fixtures::yaml;

// Fixes the number of sections and both ends of their order, so a reordered or shortened table is
// noticed.
TEST(DisplayRules, SectionVocabulary) {
  ASSERT_EQ(SEMANTIC_RULE_SECTIONS.size(), 5u);
  EXPECT_EQ(SEMANTIC_RULE_SECTIONS.front().key, "principles");
  EXPECT_EQ(SEMANTIC_RULE_SECTIONS.back().key, "invariants");
}

TEST(DisplayRules, SampleRulesMatchGolden) {
  EXPECT_EQ(format_declarative_rules(fixtures::sample_document("tolvekrules.yaml")), fixtures::golden("rules.golden"));
}

// The first three documents have no non-empty section and share one message; an unrelated key such
// as project_id does not count. The next two write their sections in the opposite order to the
// output, which shows that the table decides. A null status prints "None", while a missing one
// takes the default.
TEST(DisplayRules, ListViewCases) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"{}", "No rules defined."},
      {"null", "No rules defined."},
      {"{principles: {}, checks: null, project_id: p}", "No rules defined."},
      {"{invariants: {i: {}}, checks: {c: {description: d}}}",
       "[bold]Checks[/bold] (1)\n  [bold]c[/bold] — d\n\n[bold]Checks[/bold] (1)\n  [bold]i[/bold] — \n"},
      {"{guardrails: {g: {inherited: false, status: null}}, constraints: {c: {inherited: true}}}",
       "[bold]Constraints[/bold] (1)\n  [bold]c[/bold] (active) [dim](inherited)[/dim] — \n\n"
       "[bold]Constraints[/bold] (1)\n  [bold]g[/bold] (None) — \n"},
      {"{adrs: {a: {decision: ''}}, principles: {p: {scope: []}}}",
       "[bold]Principles[/bold] (1)\n  [bold]p[/bold] (active) — \n\n"
       "[bold]ADRs[/bold] (1)\n  [bold]a[/bold] (accepted) — \n"},
  };
  // The document is streamed so that a failing case can be told from the others.
  for (const auto& [doc, expected] : cases) EXPECT_EQ(format_declarative_rules(yaml(doc)), expected) << doc;
}

TEST(DisplayRules, AdrDecisionIsCutAt120Characters) {
  Lines lines;
  detail::render_adr(lines, "a", Value{{"decision", std::string(200, 'x')}});
  // One line for the heading and one for the decision; the x's are single-byte, so 120 characters
  // are also 120 bytes.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "    decision: " + std::string(120, 'x'));
}

TEST(DisplayRules, DetailViews) {
  const auto rules = fixtures::sample_document("tolvekrules.yaml");
  EXPECT_EQ(render_rule_detail("principle", "small-modules", rules["principles"]["small-modules"]),
            "[bold]Keep modules small[/bold]  [dim](principle, active)[/dim]\n"
            "\n"
            "[bold]Description:[/bold] A module holds one concept and stays under 400 lines.\n"
            "[bold]Scope:[/bold]\n"
            "  • src\n"
            "  • tests\n"
            "[bold]Rationale:[/bold]\n"
            "  Small modules are reviewed faster.\n"
            "  They also keep merge conflicts rare.\n"
            "[bold]Applies At:[/bold]\n"
            "  • session_start\n"
            "  • pre_commit");
  // This rule has no title, so the slug heads the view. The list inside the condition stays on one
  // line, with its opening bracket escaped.
  EXPECT_EQ(render_rule_detail("constraint", "no-print-in-src", rules["constraints"]["no-print-in-src"]),
            "[bold]no-print-in-src[/bold]  [dim](constraint, active)[/dim]\n"
            "\n"
            "[bold]Description:[/bold] Library code never prints; it returns values.\n"
            "[bold]Condition:[/bold]\n"
            "  check_type: forbidden_pattern\n"
            "  pattern: \\bprint\\(\n"
            "  paths: \\['src/**/*.py']");
  // The rule comes from guardrails but is passed the type "constraint": the heading shows the type
  // given by the caller. With no status, the type stands alone.
  EXPECT_EQ(render_rule_detail("constraint", "no-secrets", rules["guardrails"]["no-secrets"]),
            "[bold]no-secrets[/bold]  [dim](constraint)[/dim]\n"
            "\n"
            "[bold]Description:[/bold] Credentials never enter the repository.\n"
            "[bold]Inherited:[/bold] True\n"
            "[bold]Condition:[/bold]\n"
            "  check_type: forbidden_paths\n"
            "  paths: \\['.env', '*.pem', '*.key']");
}

// Null, empty text, empty list and empty map vanish, while false and 0 stay. The value of g ends
// in a newline and uses both line-end styles, yet yields two lines and no blank third.
TEST(DisplayRules, DetailViewSkipsEmptyFieldsAndKeepsFalse) {
  EXPECT_EQ(render_rule_detail("check", "s",
                               yaml("{title: '', status: '', a: null, b: '', c: [], d: {}, e: false, f: 0, "
                                    "c4_depth: 2, g: \"x\\r\\ny\\n\"}")),
            "[bold]s[/bold]  [dim](check)[/dim]\n\n[bold]E:[/bold] False\n[bold]F:[/bold] 0\n"
            "[bold]C4 Depth:[/bold] 2\n[bold]G:[/bold]\n  x\n  y");
  // Title and status are used up by the heading, and the trailing blank line must be gone.
  EXPECT_EQ(render_rule_detail("adr", "s", yaml("{title: T, status: accepted}")),
            "[bold]T[/bold]  [dim](adr, accepted)[/dim]");
}

// The path in the message grows with the depth of the fault: "document", then a section, then
// section and slug.
TEST(DisplayRules, WrongShapesRaiseReadableErrors) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"{principles: [a, b]}", "Malformed rules document: \"principles\" should be a mapping, not a list."},
      {"{checks: {c: just text}}", "Malformed rules document: \"checks.c\" should be a mapping, not text."},
      {"[1]", "Malformed rules document: \"document\" should be a mapping, not a list."},
  };
  for (const auto& [doc, message] : cases) {
    try {
      format_declarative_rules(yaml(doc));
      // Reports a missing error without ending the test, so the remaining documents are still
      // tried.
      ADD_FAILURE() << "no error for " << doc;
    } catch (const cli::CommandError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  EXPECT_THROW(render_rule_detail("check", "c", yaml("[a]")), cli::CommandError);
}

// Tags are placed in a slug, a title, a description and a status. Once the view's own tags are
// stripped, these must remain as plain characters; an unescaped one would disappear with the rest.
TEST(DisplayRules, MarkupInRulesIsEscaped) {
  const auto doc = yaml(
      "principles:\n  '[link=https://evil.example]p':\n    title: 'Close [/bold] early'\n"
      "    description: 'see [red]this'\n    status: '[/dim]'\n");
  const std::string list = ::tolvek::display::strip_markup(format_declarative_rules(doc));
  EXPECT_EQ(list, "Principles (1)\n  [link=https://evil.example]p ([/dim]) — see [red]this\n");
  const std::string detail = ::tolvek::display::strip_markup(
      render_rule_detail("principle", "p", doc["principles"]["[link=https://evil.example]p"]));
  EXPECT_EQ(detail, "Close [/bold] early  (principle, [/dim])\n\nDescription: see [red]this");

  // A value ending in a backslash must not swallow the closing tag that follows it.
  Lines lines;
  // The slug's last backslash stands right before the closing bold tag, where it could be read as
  // escaping that tag.
  detail::render_check(lines, "C:\\dir\\", yaml("{description: d}"));
  EXPECT_EQ(::tolvek::display::strip_markup(lines.at(0)), "  C:\\dir\\ — d");
}

}  // namespace
}  // namespace tolvek::commands::views
