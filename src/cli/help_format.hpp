#pragma once
// Text layout of help pages, laid out the way click lays them out (its TextWrapper and
// HelpFormatter), so that help pages read the same as those of other click tools.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvek::cli {

// Python textwrap with click's settings: long words and hyphenated words may break. With
// `preserve_paragraphs`, blank lines separate paragraphs that are filled one by one, and a
// paragraph whose first line is only "\b" keeps its lines as written (without that line).
std::string wrap_text(std::string_view text, int width, std::string_view initial_indent = "",
                      std::string_view subsequent_indent = "", bool preserve_paragraphs = false);

// Python inspect.cleandoc: common indentation and leading/trailing blank lines removed.
std::string clean_doc(std::string_view text);

// The first sentence of `help`, cut to `max_length` characters with "..." when it runs over.
std::string default_short_help(std::string_view help, int max_length);

// Builds one help page or usage text.
class HelpFormatter {
 public:
  explicit HelpFormatter(int width) : width_(width) {}
  int width() const { return width_; }
  void write(std::string_view text) { buffer_ += text; }
  // An empty line, unless nothing has been written yet.
  void paragraph();
  void usage(std::string_view prog, std::string_view args, std::string_view prefix = "Usage: ");
  void text(std::string_view text);
  void heading(std::string_view name);
  // Two columns, the second wrapped beside the first (which is at most 30 characters wide).
  void definitions(const std::vector<std::pair<std::string, std::string>>& rows);
  void indent() { indent_ += 2; }
  void dedent() { indent_ -= 2; }
  // The text without its trailing newlines.
  std::string value() const;

 private:
  int width_;
  int indent_ = 0;
  std::string buffer_;
};

// Columns available to help pages: the console width capped at 80, less 2, at least 50.
int help_width();

}  // namespace tolvek::cli
