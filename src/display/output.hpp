#pragma once
// The shared console: markup printing ("[bold]…[/bold]", colours, [link=…]), message lines,
// sections, panels, tables, markdown and prompts. Info and success lines and console prints go to
// stdout; warning and error lines go to stderr, so JSON on stdout never mixes with messages.
// ANSI styling only on a terminal and never with NO_COLOR set.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::display {

inline constexpr std::string_view SPARK = "\u2726";    // ✦ marks an element line
inline constexpr std::string_view GLINT = "\u00b7";    // · separates items inside a line
inline constexpr std::string_view SPARKLE = "\u2728";  // ✨

// Markup data escape: "[" becomes "\[" so that text from data never opens a tag.
std::string escape(std::string_view text);
// Markup rendered to plain text (tags removed, "\[" unescaped); never throws.
std::string strip_markup(std::string_view markup);
// Markup rendered with ANSI sequences (or plain when `ansi` is false); unknown or unbalanced
// tags print as text; never throws.
std::string render_markup(std::string_view markup, bool ansi);

class Console {
 public:
  enum class Stream { Out, Err };
  explicit Console(Stream stream);
  // One markup text and a newline; no argument prints an empty line.
  void print(std::string_view markup = "");
  // Text printed as is (no markup), followed by a newline unless `newline` is false.
  void print_plain(std::string_view text, bool newline = true);
  // One markup text without a newline (prompts).
  void print_inline(std::string_view markup);
  void clear();
  bool is_terminal() const;
  // Styled output (a terminal, NO_COLOR unset, TERM not "dumb").
  bool is_decorated() const;
  int width() const;
  Stream stream() const { return stream_; }

 private:
  Stream stream_;
};

// The shared stdout console and the stderr console.
Console& console();
Console& err_console();
bool is_decorated();

void info(std::string_view markup);
void success(std::string_view markup);
// One line each, whatever the text holds: its control characters and line breaks go
// (strip_control_line), on a terminal or not.
void warning(std::string_view markup);
void error(std::string_view markup);

void command_header(std::string_view title, Console* target = nullptr);
void section_display(std::string_view title, std::string_view body, bool is_markdown = true, bool markup = true);
void panel(std::string_view markup, std::string_view title = "", std::string_view style = "");
void markdown(std::string_view text, Console* target = nullptr);
// The markdown as console markup laid out for `width` columns (what `markdown` prints).
std::string markdown_to_markup(std::string_view text, int width = 80);

struct TableColumn {
  std::string header;
  std::string style;             // markup style for the cells, e.g. "dim" or "bold cyan"
  std::string justify = "left";  // "left", "right", "center"
};
struct Table {
  std::string title;
  std::string header_style;  // markup style of the header row; empty: bold
  std::vector<TableColumn> columns;
  std::vector<std::vector<std::string>> rows;  // cells are markup
};
void print_table(const Table& table, Console* target = nullptr);

// Prompts read stdin; at end of input they return the default (or false / empty), never hang.
[[nodiscard]] bool confirm(std::string_view question, bool default_value = false);
std::string prompt_text(std::string_view question, const std::optional<std::string>& default_value = std::nullopt,
                        bool hidden = false);

// Tests: send both streams into strings instead of the terminal; pass nullptr to restore.
void capture_output(std::string* out, std::string* err);
// True once a prompt met the end of its input (Ctrl-D on a terminal): every later prompt then
// takes its default, so a caller can tell a default chosen from one nobody chose.
[[nodiscard]] bool input_ended();
// Tests: prompts read from `input` instead of stdin; nullptr restores stdin.
void set_input(std::istream* input);

}  // namespace tolvek::display
