/*
 * Lays out command help as text. HelpFormatter appends each piece to buffer_, and value() returns
 * the result. Prose goes through wrap_text, which expands tabs, can separate paragraphs, and hands
 * what needs wrapping to wrap_lines, which packs the chunks from split_chunks into lines. Widths
 * come from core::cp_length rather than byte counts, so code that works on bytes must step over
 * UTF-8 continuation bytes. clean_doc and default_short_help prepare help strings and do not touch
 * the formatter.
 */
#include "cli/help_format.hpp"

#include <algorithm>
#include <cstddef>

#include "core/text.hpp"
#include "display/output.hpp"

namespace tolvek::cli {

namespace {

int len(std::string_view s) { return static_cast<int>(core::cp_length(s)); }

bool is_wrap_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// textwrap's "letter": a word character that is not a digit; any non-ASCII character counts.
bool is_letter(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_';
}

// A tab advances to the next multiple of 8, so "ab\tc" gets 6 spaces. This has to run before
// indents are measured, because those searches look for spaces only.
std::string expand_tabs(std::string_view text) {
  std::string out;
  std::size_t column = 0;
  for (char c : text) {
    if (c == '\t') {
      std::size_t spaces = 8 - column % 8;
      out.append(spaces, ' ');
      column += spaces;
    } else {
      out += c;
      column = (c == '\n' || c == '\r') ? 0 : column + (is_continuation(c) ? 0 : 1);
    }
  }
  return out;
}

// The characters of a word, each as the byte offset where it starts.
std::vector<std::size_t> char_starts(std::string_view word) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (!is_continuation(word[i])) starts.push_back(i);
  }
  return starts;
}

// A word may break after a hyphen that follows two letters (or "x-y-") and precedes a letter
// (optionally "-" and another letter).
bool breaks_after_hyphen(std::string_view w, const std::vector<std::size_t>& at, std::size_t k) {
  auto ch = [&](std::size_t index) { return w[at[index]]; };
  auto letter = [&](std::size_t index) { return index < at.size() && is_letter(ch(index)); };
  if (ch(k) != '-') return false;
  // "well-known" may break into "well-" and "known", and "--no-color" into "--no-" and "color";
  // "e-mail" stays whole because only one letter precedes its hyphen.
  bool before =
      (k >= 2 && letter(k - 1) && letter(k - 2)) || (k >= 3 && letter(k - 1) && ch(k - 2) == '-' && letter(k - 3));
  if (!before || !letter(k + 1)) return false;
  return letter(k + 2) || (k + 2 < at.size() && ch(k + 2) == '-' && letter(k + 3));
}

// Joining the chunks gives the text back unchanged: each whitespace run is one chunk, and words
// are cut only where breaks_after_hyphen allows.
std::vector<std::string> split_chunks(std::string_view text) {
  std::vector<std::string> chunks;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    if (is_wrap_space(text[i])) {
      while (j < text.size() && is_wrap_space(text[j])) ++j;
      chunks.emplace_back(text.substr(i, j - i));
    } else {
      while (j < text.size() && !is_wrap_space(text[j])) ++j;
      std::string_view word = text.substr(i, j - i);
      std::vector<std::size_t> at = char_starts(word);
      std::size_t start = 0;
      for (std::size_t k = 0; k < at.size(); ++k) {
        if (breaks_after_hyphen(word, at, k)) {
          chunks.emplace_back(word.substr(start, at[k] + 1 - start));
          start = at[k] + 1;
        }
      }
      chunks.emplace_back(word.substr(start));
    }
    i = j;
  }
  return chunks;
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_wrap_space(c); });
}

// Greedy fill: each pass takes chunks until the next would overrun, then emits at most one line.
// The indent counts towards the width, so width 20 with a 4-column indent leaves 16 for text.
std::vector<std::string> wrap_lines(std::string_view text, int width, std::string_view initial_indent,
                                    std::string_view subsequent_indent) {
  std::vector<std::string> chunks = split_chunks(text);
  // Reversed so that the next chunk sits at the back, where removing it is cheap.
  std::reverse(chunks.begin(), chunks.end());
  std::vector<std::string> lines;
  while (!chunks.empty()) {
    std::vector<std::string> line;
    int line_len = 0;
    std::string_view indent = lines.empty() ? initial_indent : subsequent_indent;
    int room = width - len(indent);
    // Whitespace at a break is dropped from the start of a continuation line; the first line keeps
    // its own.
    if (blank(chunks.back()) && !lines.empty()) chunks.pop_back();
    while (!chunks.empty() && line_len + len(chunks.back()) <= room) {
      line_len += len(chunks.back());
      line.push_back(std::move(chunks.back()));
      chunks.pop_back();
    }
    // Only a chunk too long for a whole line is cut; a shorter one waits for the next pass. With
    // room for 10 and 3 used, a 15-character word gives 7 characters here and leaves 8.
    if (!chunks.empty() && len(chunks.back()) > room) {
      // click's own rule for words longer than a line: cut at the space left, at least 1.
      auto space_left = static_cast<std::size_t>(std::max(room - line_len, 1));
      std::string& chunk = chunks.back();
      line.push_back(core::cp_prefix(chunk, space_left));
      chunk = core::cp_slice(chunk, space_left);
    }
    if (!line.empty() && blank(line.back())) line.pop_back();
    if (!line.empty()) {
      std::string joined(indent);
      for (const auto& piece : line) joined += piece;
      lines.push_back(std::move(joined));
    }
  }
  return lines;
}

std::string fill(std::string_view text, int width, std::string_view initial_indent,
                 std::string_view subsequent_indent) {
  return core::join(wrap_lines(text, width, initial_indent, subsequent_indent), "\n");
}

bool is_raw_marker(std::string_view line) {
  std::string stripped = core::strip(line);
  return stripped == "\b" || stripped == "\\b";
}

// "a\n" gives one line, "a\n\nb" gives three with the middle one empty, and empty text gives none.
// wrap_text depends on the empty ones as paragraph breaks.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Without preserve_paragraphs the whole text is filled as one block. With it, paragraphs are
// collected first, then rendered with their own indent added to both given indents and joined by a
// blank line.
std::string wrap_text(std::string_view raw_text, int width, std::string_view initial_indent,
                      std::string_view subsequent_indent, bool preserve_paragraphs) {
  std::string text = expand_tabs(raw_text);
  if (!preserve_paragraphs) return fill(text, width, initial_indent, subsequent_indent);

  struct Paragraph {
    int indent;
    bool raw;
    std::string text;
  };
  std::vector<Paragraph> paragraphs;
  std::vector<std::string> buffer;
  int indent = -1;
  auto flush = [&] {
    if (buffer.empty()) return;
    // The marker counts only as a paragraph's first line. The lines after it keep their breaks and
    // are not wrapped, however long; other paragraphs become one line to be refilled.
    if (is_raw_marker(buffer.front())) {
      std::vector<std::string> rest(buffer.begin() + 1, buffer.end());
      paragraphs.push_back({std::max(indent, 0), true, core::join(rest, "\n")});
    } else {
      paragraphs.push_back({std::max(indent, 0), false, core::join(buffer, " ")});
    }
    buffer.clear();
  };
  for (std::string& line : split_lines(text)) {
    // Only a truly empty line ends a paragraph; one holding spaces does not. The reset to -1 lets
    // the next line set the indent afresh.
    if (line.empty()) {
      flush();
      indent = -1;
      continue;
    }
    if (indent < 0) {
      std::size_t first = line.find_first_not_of(' ');
      if (first == std::string::npos) first = line.size();
      indent = static_cast<int>(first);
      line.erase(0, first);
    }
    buffer.push_back(std::move(line));
  }
  flush();

  std::vector<std::string> rendered;
  for (const Paragraph& p : paragraphs) {
    std::string extra(static_cast<std::size_t>(p.indent), ' ');
    std::string first = std::string(initial_indent) + extra;
    std::string rest = std::string(subsequent_indent) + extra;
    if (p.raw) {
      std::vector<std::string> lines;
      std::size_t index = 0;
      for (const std::string& line : split_lines(p.text)) lines.push_back((index++ == 0 ? first : rest) + line);
      rendered.push_back(core::join(lines, "\n"));
    } else {
      rendered.push_back(fill(p.text, width, first, rest));
    }
  }
  return core::join(rendered, "\n\n");
}

// The first line is stripped on its own and has no part in the margin; the others lose the
// smallest indent among them. "Title\n    one\n      two" becomes "Title\none\n  two".
std::string clean_doc(std::string_view text) {
  std::vector<std::string> lines = split_lines(expand_tabs(text));
  if (lines.empty()) return "";
  std::size_t margin = std::string::npos;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t first = lines[i].find_first_not_of(' ');
    if (first != std::string::npos) margin = std::min(margin, first);
  }
  lines[0].erase(0, std::min(lines[0].size(), lines[0].find_first_not_of(' ')));
  if (margin != std::string::npos) {
    for (std::size_t i = 1; i < lines.size(); ++i) lines[i].erase(0, std::min(margin, lines[i].size()));
  }
  while (!lines.empty() && blank(lines.front())) lines.erase(lines.begin());
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  return core::join(lines, "\n");
}

// Takes words from the first paragraph until a sentence ends or max_length is reached. A word
// ending in a full stop ends the sentence, even "e.g.".
std::string default_short_help(std::string_view help, int max_length) {
  std::string_view first_paragraph = help.substr(0, help.find("\n\n"));
  std::vector<std::string> words = core::split_whitespace(first_paragraph);
  if (!words.empty() && is_raw_marker(words.front())) words.erase(words.begin());
  if (words.empty()) return "";
  int total = 0;
  std::size_t i = 0;
  const std::size_t last = words.size() - 1;
  bool truncated = false;
  for (; i < words.size(); ++i) {
    total += len(words[i]) + (i > 0 ? 1 : 0);
    if (total > max_length) {
      truncated = true;
      break;
    }
    if (words[i].back() == '.') {
      return core::join(std::vector<std::string>(words.begin(), words.begin() + static_cast<long>(i) + 1), " ");
    }
    if (total == max_length && i != last) {
      truncated = true;
      break;
    }
  }
  if (!truncated) return core::join(words, " ");
  // Gives back words from the end to make room for the dots. "alpha beta gamma" with a limit of 12
  // stops at 16; the dots make 19, dropping "gamma" leaves 13 and dropping "beta" leaves 8, so the
  // result is "alpha...".
  total += 3;
  while (i > 0) {
    total -= len(words[i]) + 1;
    if (total <= max_length) break;
    --i;
  }
  return core::join(std::vector<std::string>(words.begin(), words.begin() + static_cast<long>(i)), " ") + "...";
}

// Gives a blank line only after earlier output, and relies on each piece ending with a newline.
void HelpFormatter::paragraph() {
  if (!buffer_.empty()) buffer_ += '\n';
}

void HelpFormatter::usage(std::string_view prog, std::string_view args, std::string_view prefix) {
  std::string usage_prefix = std::string(static_cast<std::size_t>(std::max(0, indent_ - len(prefix))), ' ') +
                             std::string(prefix) + std::string(prog) + " ";
  int text_width = width_ - indent_;
  // The arguments share the first line only if 20 columns remain for them. "Usage: ", "tolvek" and
  // a space take 14, so 34 are needed, and wrapped lines hang 14 spaces in. Otherwise they start
  // on the next line.
  if (text_width >= len(usage_prefix) + 20) {
    std::string hang(static_cast<std::size_t>(len(usage_prefix)), ' ');
    buffer_ += wrap_text(args, text_width, usage_prefix, hang);
  } else {
    buffer_ += usage_prefix + "\n";
    std::string hang(static_cast<std::size_t>(std::max(indent_, len(prefix)) + 4), ' ');
    buffer_ += wrap_text(args, text_width, hang, hang);
  }
  buffer_ += '\n';
}

void HelpFormatter::text(std::string_view text) {
  std::string pad(static_cast<std::size_t>(indent_), ' ');
  buffer_ += wrap_text(text, width_, pad, pad, true);
  buffer_ += '\n';
}

void HelpFormatter::heading(std::string_view name) {
  buffer_ += std::string(static_cast<std::size_t>(indent_), ' ') + std::string(name) + ":\n";
}

void HelpFormatter::definitions(const std::vector<std::pair<std::string, std::string>>& rows) {
  constexpr int kColMax = 30;
  constexpr int kSpacing = 2;
  int widest = 0;
  for (const auto& row : rows) widest = std::max(widest, len(row.first));
  // The left column fits the widest name up to 30, plus spacing. If a name has 35 characters, the
  // column is 32 wide and that name's text starts on the line below.
  const int first_col = std::min(widest, kColMax) + kSpacing;
  const std::string pad(static_cast<std::size_t>(indent_), ' ');
  for (const auto& [first, second] : rows) {
    buffer_ += pad + first;
    if (second.empty()) {
      buffer_ += '\n';
      continue;
    }
    if (len(first) <= first_col - kSpacing) {
      buffer_ += std::string(static_cast<std::size_t>(first_col - len(first)), ' ');
    } else {
      buffer_ += '\n' + std::string(static_cast<std::size_t>(first_col + indent_), ' ');
    }
    // With width 78 and a left column of 14, the text gets 62. The floor of 10 keeps the wrap
    // width positive when little space is left.
    int text_width = std::max(width_ - first_col - 2, 10);
    std::vector<std::string> lines = split_lines(wrap_text(second, text_width, "", "", true));
    if (lines.empty()) {
      buffer_ += '\n';
      continue;
    }
    buffer_ += lines.front() + '\n';
    for (std::size_t i = 1; i < lines.size(); ++i) {
      buffer_ += std::string(static_cast<std::size_t>(first_col + indent_), ' ') + lines[i] + '\n';
    }
  }
}

// Trims a copy, so more can still be appended to the buffer afterwards.
std::string HelpFormatter::value() const {
  std::string out = buffer_;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A reported width of zero or less is taken as 80. The result stays between 50 and 78: 100 columns
// give 78, 60 give 58 and 40 give 50.
int help_width() {
  int columns = display::console().width();
  if (columns <= 0) columns = 80;
  return std::max(std::min(columns, 80) - 2, 50);
}

}  // namespace tolvek::cli
