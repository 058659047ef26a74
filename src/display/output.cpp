/*
 * Prints markup to stdout or stderr, choosing ANSI or plain text afresh at each print. The helper
 * functions build markup and hand it to a Console, which strips control characters for a terminal,
 * renders and passes the result to write. A pair of capture pointers shared by the whole process
 * can divert either stream into a string; a captured stream counts as no terminal, so it gets
 * neither colours nor stripping from Console.
 */
#include "display/output.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/env.hpp"
#include "core/terminal.hpp"
#include "display/markup.hpp"

namespace tolvek::display {

namespace {

// Borrowed pointers, null when the stream is not captured. The strings must outlive the capture.
struct Sinks {
  std::string* out = nullptr;
  std::string* err = nullptr;
};

Sinks& sinks() {
  static Sinks s;
  return s;
}

std::string* capture_of(Console::Stream stream) { return stream == Console::Stream::Out ? sinks().out : sinks().err; }

core::StdStream std_stream(Console::Stream stream) {
  return stream == Console::Stream::Out ? core::StdStream::Out : core::StdStream::Err;
}

void write(Console::Stream stream, const std::string& text) {
  if (std::string* capture = capture_of(stream)) {
    *capture += text;
    return;
  }
  std::FILE* file = stream == Console::Stream::Out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
  // Flushing each time keeps stdout and stderr text in the order it was printed when both reach
  // the same screen.
  std::fflush(file);
}

bool dumb_terminal() { return core::get_env("TERM").value_or("") == "dumb"; }

}  // namespace

Console::Console(Stream stream) : stream_(stream) {}

bool Console::is_terminal() const { return capture_of(stream_) == nullptr && core::is_terminal(std_stream(stream_)); }

// For NO_COLOR its presence counts, not its value.
bool Console::is_decorated() const {
  return is_terminal() && !core::get_env("NO_COLOR").has_value() && !dumb_terminal();
}

// Asks the terminal first, then COLUMNS, then settles for 80. A COLUMNS that is not a number
// throws in stoi and, like zero or a negative one, ends at 80. Captured output has a fixed width,
// so its layout does not depend on where it runs.
int Console::width() const {
  if (capture_of(stream_)) return 80;
  if (auto columns = core::terminal_columns(std_stream(stream_))) return *columns;
  if (auto columns = core::get_env_nonempty("COLUMNS")) {
    try {
      const int n = std::stoi(*columns);
      if (n > 0) return n;
    } catch (const std::exception&) {
    }
  }
  return 80;
}

void Console::print(std::string_view markup) {
  // Text from data may carry control sequences; a terminal must only see ours.
  const std::string clean = is_terminal() ? strip_control(markup) : std::string(markup);
  // Rendering comes after stripping; the other way round, the codes added here would be removed as
  // well.
  write(stream_, render_markup(clean, is_decorated()) + "\n");
}

void Console::print_inline(std::string_view markup) {
  const std::string clean = is_terminal() ? strip_control(markup) : std::string(markup);
  write(stream_, render_markup(clean, is_decorated()));
}

// Skips the markup parser, so brackets and backslashes print as they are.
void Console::print_plain(std::string_view text, bool newline) {
  std::string out = is_terminal() ? strip_control(text) : std::string(text);
  if (newline) out += '\n';
  write(stream_, out);
}

void Console::clear() {
  // Erases the screen and moves the cursor home. NO_COLOR has no say here, as no colour is
  // involved.
  if (is_terminal() && !dumb_terminal()) write(stream_, "\x1b[2J\x1b[H");
}

Console& console() {
  static Console c(Console::Stream::Out);
  return c;
}

Console& err_console() {
  static Console c(Console::Stream::Err);
  return c;
}

bool is_decorated() { return console().is_decorated(); }

void info(std::string_view markup) { console().print(markup); }

void success(std::string_view markup) { console().print("[green]\u2713[/green] " + std::string(markup)); }

// Warnings and errors often carry a detail the platform, a document or a repository sent: its
// control characters go also off a terminal (an agent shows the output to its user), and each is
// one line, so no such detail prints a line that looks like the tool's own.
void warning(std::string_view markup) {
  // Stripping leaves brackets alone, so tags in the message still work and data has to be escaped
  // by the caller.
  err_console().print("[yellow]Warning:[/yellow] " + strip_control_line(markup));
}

void error(std::string_view markup) {
  err_console().print("[bold red]Error:[/bold red] " + strip_control_line(markup));
}

void command_header(std::string_view title, Console* target) {
  Console& c = target ? *target : console();
  // The title is read as markup. Data in it needs escape(), which also keeps a trailing backslash
  // from swallowing the "[/bold]".
  c.print("[bold]" + std::string(title) + "[/bold]");
  c.print();
}

void section_display(std::string_view title, std::string_view body, bool is_markdown, bool markup) {
  Console& c = console();
  c.print("[bold]" + std::string(title) + "[/bold]");
  if (is_markdown)
    display::markdown(body, &c);
  else if (markup)
    c.print(body);
  else
    c.print_plain(body);
  c.print();
}

void panel(std::string_view markup, std::string_view title, std::string_view style) {
  Console& c = console();
  if (!c.is_decorated()) {
    if (!title.empty()) c.print(title);
    c.print(markup);
    return;
  }
  const Style border = parse_style(style).value_or(Style{});
  const std::vector<Span> title_spans = parse_markup(title);
  const int title_width = spans_width(title_spans);
  // Two edges and a blank inside each take four columns.
  const int max_inner = std::max(1, c.width() - 4);
  int inner = 0;
  // Width 0 splits at newlines without wrapping, which gives the text's natural width.
  for (const Line& line : wrap_spans(parse_markup(markup), 0)) inner = std::max(inner, spans_width(line));
  inner = std::min(std::max(inner, title_width + 2), max_inner);
  const std::vector<Line> lines = wrap_spans(parse_markup(markup), inner);

  auto rule = [](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += "\u2500";
    return s;
  };
  auto edge = [&](std::string text) { return to_markup({Span{std::move(text), border}}); };

  std::string top;
  // The rule also spans the two inner blanks. For "hello" titled "Hi", inner is 5 and span 7: one
  // dash goes left and two right, and every row is 9 cells wide. A title too wide for the rule is
  // left out.
  const int span = inner + 2;
  if (title_width > 0 && title_width + 2 <= span) {
    const int left = (span - title_width - 2) / 2;
    top = edge("\u256d" + rule(left) + " ") + to_markup(title_spans) +
          edge(" " + rule(span - title_width - 2 - left) + "\u256e");
  } else {
    top = edge("\u256d" + rule(span) + "\u256e");
  }
  c.print(top);
  for (const Line& line : lines) {
    // A character wider than inner can overfill a row, so the padding is held at zero.
    const int pad = std::max(0, inner - spans_width(line));
    c.print(edge("\u2502") + " " + to_markup(line) + std::string(static_cast<std::size_t>(pad), ' ') + " " +
            edge("\u2502"));
  }
  c.print(edge("\u2570" + rule(span) + "\u256f"));
}

// Null pointers send output back to the real streams.
void capture_output(std::string* out, std::string* err) {
  sinks().out = out;
  sinks().err = err;
}

}  // namespace tolvek::display
