#pragma once
// The console markup language as data: "[bold red]…[/]" parsed into styled spans, which the
// console renders as ANSI, as plain text, or lays out (wrapping, tables, panels).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::display {

struct Style {
  enum Attr : unsigned { Bold = 1, Dim = 2, Italic = 4, Underline = 8, Strike = 16, Reverse = 32, Blink = 64 };
  unsigned attrs = 0;
  std::string fg;  // a colour name as written: "red", "bright_cyan", "#ff8800", "color(208)"
  std::string bg;
  std::string link;  // target of a [link=…] tag
  bool empty() const { return attrs == 0 && fg.empty() && bg.empty() && link.empty(); }
  bool operator==(const Style&) const = default;
  // Layers `over` on top of this style (colours and link replaced when set).
  Style combined(const Style& over) const;
};

struct Span {
  std::string text;
  Style style;
};
using Line = std::vector<Span>;

// "bold green on red" and the like; nullopt when any word is not a style.
[[nodiscard]] std::optional<Style> parse_style(std::string_view definition);
// Never throws: anything that is not a known tag stays text.
[[nodiscard]] std::vector<Span> parse_markup(std::string_view markup);
std::string render_spans(const std::vector<Span>& spans, bool ansi);
// Spans written back as markup (text escaped), so laid-out lines can be printed as markup.
std::string to_markup(const std::vector<Span>& spans);
// escape() for a context that knows whether a tag follows the text (a trailing backslash run is
// doubled only then, so it neither swallows the tag nor shows twice).
std::string escape_text(std::string_view text, bool before_tag);

// Control characters other than newline and tab removed (C0, DEL and C1); bad UTF-8 replaced.
std::string strip_control(std::string_view text);
// strip_control for a text shown as one line (a message, a name): its line breaks become blanks,
// so that no text from data starts a line of its own.
std::string strip_control_line(std::string_view text);
// Terminal cells the text takes (wide characters count two, combining marks none).
int text_width(std::string_view text);
int spans_width(const Line& line);
// Split at newlines, then word-wrapped to `width` cells (hard breaks for longer words).
std::vector<Line> wrap_spans(const std::vector<Span>& spans, int width);

}  // namespace tolvek::display
