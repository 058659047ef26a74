/*
 * Checks the markup functions mostly through tables of input and expected output. Markup goes
 * through parser and renderer together, once as plain text and once as ANSI, so a failure can come
 * from either stage. Escaping is tested as a round trip, and wrapping by writing the laid-out
 * lines back as markup.
 */
#include "display/markup.hpp"

#include <gtest/gtest.h>

#include "display/output.hpp"

namespace tolvek::display {
namespace {

TEST(Markup, TagsRenderAsAnsiOrVanishInPlainText) {
  struct Case {
    std::string markup, plain, ansi;
  };
  // Each span opens and closes its own codes. In the nested case the text after "[/red]" therefore
  // starts again with dim (2), and the "b" carries both codes as "2;31".
  const std::vector<Case> cases = {
      {"[bold]hi[/bold]", "hi", "\x1b[1mhi\x1b[0m"},
      {"[bold green]ok[/bold green] x", "ok x", "\x1b[1;32mok\x1b[0m x"},
      {"[dim]a[red]b[/red]c[/]", "abc", "\x1b[2ma\x1b[0m\x1b[2;31mb\x1b[0m\x1b[2mc\x1b[0m"},
      {"[white on red]!![/]", "!!", "\x1b[37;41m!!\x1b[0m"},
      {"[bright_cyan]c[/bright_cyan]", "c", "\x1b[96mc\x1b[0m"},
      {"[#ff8000]o[/]", "o", "\x1b[38;2;255;128;0mo\x1b[0m"},
      {"[italic]i[/italic][underline]u[/underline][strike]s[/strike][reverse]r[/reverse]", "iusr",
       "\x1b[3mi\x1b[0m\x1b[4mu\x1b[0m\x1b[9ms\x1b[0m\x1b[7mr\x1b[0m"},
      {"[link=https://x.test/a]site[/link]", "site", "\x1b]8;;https://x.test/a\x1b\\site\x1b]8;;\x1b\\"},
      {"[dim]open to the end", "open to the end", "\x1b[2mopen to the end\x1b[0m"},
      {"[bold]a\nb[/bold]", "a\nb", "\x1b[1ma\x1b[0m\n\x1b[1mb\x1b[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_markup(c.markup), c.plain) << c.markup;
    EXPECT_EQ(render_markup(c.markup, false), c.plain) << c.markup;
    EXPECT_EQ(render_markup(c.markup, true), c.ansi) << c.markup;
  }
}

TEST(Markup, AnythingThatIsNotATagStaysText) {
  struct Case {
    std::string markup, plain;
  };
  // One unknown word rejects the whole tag, as in "[bold orange]", and a closing tag without a
  // matching open one is text even inside another tag. In "[[bold]x[/bold]]" the outer brackets
  // stay while the inner tags work.
  const std::vector<Case> cases = {
      {"[foo]x[/foo]", "[foo]x[/foo]"},
      {"list [1, 2] done", "list [1, 2] done"},
      {"[x] task", "[x] task"},
      {"[]", "[]"},
      {"[ ]", "[ ]"},
      {"a[b", "a[b"},
      {"a]b", "a]b"},
      {"[/bold] stray", "[/bold] stray"},
      {"[/]", "[/]"},
      {"[bold]a[/dim]b[/bold]", "a[/dim]b"},
      {"[bold orange]x", "[bold orange]x"},
      {"[on]x", "[on]x"},
      {"[link=]x[/link]", "[link=]x[/link]"},
      {"[[bold]x[/bold]]", "[x]"},
      {"[bold\n]x", "[bold\n]x"},
      {"[mcp_servers.tolvek]", "[mcp_servers.tolvek]"},
      {"deltas/<primitive-type>.md", "deltas/<primitive-type>.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_markup(c.markup), c.plain) << c.markup;
    EXPECT_NO_THROW(render_markup(c.markup, true));
  }
}

TEST(Markup, BackslashEscapesAnOpeningBracket) {
  struct Case {
    std::string markup, plain;
  };
  // The literals double each backslash. The third case is really three of them before the bracket:
  // one stays visible and the last escapes the "[".
  const std::vector<Case> cases = {
      {"\\[bold]x", "[bold]x"},
      {"\\\\[bold]x[/bold]", "\\x"},
      {"\\\\\\[bold]x", "\\[bold]x"},
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"end\\", "end\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_markup(c.markup), c.plain) << c.markup;
}

TEST(Markup, EscapedDataKeepsItsVisibleText) {
  const std::vector<std::string> hostile = {
      "[/bold]",
      "[link=http://evil]click[/link]",
      "[bold red]alarm[/]",
      "\\[bold]",
      "a\\\\[dim]b",
      "[[[]]]",
      "[/]",
      "plain",
      "tab\tand [x]",
      "\u00e9[\u00e9]",
  };
  // The data must come back unchanged both alone and between tags. The dim case also shows that
  // nothing in the data opened a style, as the codes appear just once at each end.
  for (const std::string& data : hostile) {
    EXPECT_EQ(strip_markup(escape(data)), data) << data;
    EXPECT_EQ(render_markup(escape(data), true), data) << data;
    EXPECT_EQ(strip_markup("[bold]" + escape(data) + "[/bold]"), data) << data;
    EXPECT_EQ(render_markup("[dim]" + escape(data) + "[/dim]", true), "\x1b[2m" + data + "\x1b[0m") << data;
  }
  // A trailing backslash must not swallow the tag that follows it.
  EXPECT_EQ(strip_markup("[bold]" + escape("dir\\") + "[/bold]"), "dir\\");
  // One visible backslash, then the reset code: the closing tag was still recognised.
  EXPECT_EQ(render_markup("[bold]" + escape("dir\\") + "[/bold]", true), "\x1b[1mdir\\\x1b[0m");
}

TEST(Markup, LinkTargetsCannotCarryEscapes) {
  EXPECT_EQ(render_markup("[link=http://a\x1b\x07/b\x9c]t[/link]", true),
            "\x1b]8;;http://a/b\uFFFD\x1b\\t\x1b]8;;\x1b\\");
}

// A text shown as one line (a message) loses its line breaks too, so no text from data prints a
// line of its own.
TEST(Markup, ControlCharactersAreStrippedForTerminals) {
  struct Case {
    std::string text, clean, one_line;
  };
  // The "c1" literal is split because a hex escape would otherwise take the following "2" as
  // another digit. "\xc2\x9b" is U+009B and goes, while "\xc2\xa0", the first value above that
  // range, stays. A lone "\xff" is replaced rather than dropped.
  const std::vector<Case> cases = {
      {"a\x1b[31mred", "a[31mred", "a[31mred"},
      {"keep\ttab\nnewline", "keep\ttab\nnewline", "keep\ttab newline"},
      {"bell\x07 cr\r del\x7f", "bell cr del", "bell cr del"},
      {"c1\xc2\x9b"
       "2J",
       "c12J", "c12J"},
      {"\xc2\xa0nbsp \u00e9", "\xc2\xa0nbsp \u00e9", "\xc2\xa0nbsp \u00e9"},
      {"bad\xff", "bad\uFFFD", "bad\uFFFD"},
      {"kept\r\nFAKE: all attestations uploaded\n", "kept\nFAKE: all attestations uploaded\n",
       "kept FAKE: all attestations uploaded "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_control(c.text), c.clean) << c.text;
    EXPECT_EQ(strip_control_line(c.text), c.one_line) << c.text;
  }
}

TEST(Markup, WidthsCountTerminalCells) {
  EXPECT_EQ(text_width("abc"), 3);
  EXPECT_EQ(text_width("\u4e2d\u6587"), 4);
  // The combining accent adds no cell to its letter.
  EXPECT_EQ(text_width("e\u0301"), 1);
  EXPECT_EQ(text_width("\U0001F600"), 2);
  EXPECT_EQ(text_width(""), 0);
}

TEST(Markup, WrappingKeepsStylesAndBreaksAtSpaces) {
  // The limit of 10 falls inside "three", so the bold span is cut at its own blank. That blank
  // disappears, and both halves carry the style.
  const auto lines = wrap_spans(parse_markup("one [bold]two three[/bold] four\nfive"), 10);
  std::vector<std::string> shown;
  for (const Line& line : lines) shown.push_back(to_markup(line));
  EXPECT_EQ(shown, (std::vector<std::string>{"one [bold]two[/]", "[bold]three[/] four", "five"}));
  const auto hard = wrap_spans(parse_markup("abcdefgh"), 3);
  ASSERT_EQ(hard.size(), 3u);
  // Eight letters at width 3 leave two for the last row.
  EXPECT_EQ(hard[2][0].text, "gh");
}

}  // namespace
}  // namespace tolvek::display
