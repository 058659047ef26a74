/*
 * Turns bracketed tags into styled spans, and spans into ANSI, plain text, wrapped lines or markup
 * again. The parser walks the text once and holds text back until the stack of open tags changes,
 * then stores it with the combined style of that stack. Colours stay words inside a Style and
 * become SGR numbers at rendering; the same lookup decides during parsing whether a word is a
 * colour at all. Wrapping and writing back work on spans, so a laid-out line can pass through the
 * parser again.
 */
#include "display/markup.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "core/text.hpp"
#include "display/output.hpp"

namespace tolvek::display {

namespace {

// The index is the SGR colour offset, so the order matters: "red" at 1 gives 31, or 41 as a
// background.
constexpr std::string_view kColourNames[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};

std::optional<unsigned> attr_of(std::string_view word) {
  if (word == "bold") return Style::Bold;
  if (word == "dim") return Style::Dim;
  if (word == "italic") return Style::Italic;
  if (word == "underline") return Style::Underline;
  if (word == "strike" || word == "strikethrough") return Style::Strike;
  if (word == "reverse") return Style::Reverse;
  if (word == "blink") return Style::Blink;
  return std::nullopt;
}

// SGR parameters for a colour name; empty when the name is not a colour.
std::string colour_sgr(std::string_view name, bool background) {
  const int base = background ? 40 : 30;
  if (name == "default") return std::to_string(base + 9);
  for (int k = 0; k < 8; ++k) {
    if (name == kColourNames[k]) return std::to_string(base + k);
    // Bright colours sit 60 above the plain ones: "bright_cyan" has k = 6 and gives 30 + 60 + 6 =
    // 96.
    if (name.size() == 7 + kColourNames[k].size() && name.substr(0, 7) == "bright_" &&
        name.substr(7) == kColourNames[k])
      return std::to_string(base + 60 + k);
  }
  if (name.size() == 7 && name[0] == '#' && core::is_lower_hex(name.substr(1))) {
    auto channel = [&](int at) { return std::to_string(std::stoi(std::string(name.substr(at, 2)), nullptr, 16)); };
    return std::to_string(base + 8) + ";2;" + channel(1) + ";" + channel(3) + ";" + channel(5);
  }
  if (name.size() > 7 && name.substr(0, 6) == "color(" && name.back() == ')') {
    const std::string_view digits = name.substr(6, name.size() - 7);
    // The three-digit cap comes before stoi, so a huge number is refused instead of throwing.
    // "color(208)" gives 38;5;208, while "color(256)" is no colour.
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return {};
    const int n = std::stoi(std::string(digits));
    if (n > 255) return {};
    return std::to_string(base + 8) + ";5;" + std::to_string(n);
  }
  return {};
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Lower-cased words separated by single blanks: the name an open tag is closed by.
std::string normalize_tag(std::string_view content) {
  return core::join(core::split_whitespace(ascii_lower(content)), " ");
}

// Attributes come in table order, then foreground, then background: bold green on red gives
// "1;32;41". An unset colour yields an empty code, which add skips so that no stray semicolon
// appears.
std::string sgr_codes(const Style& style) {
  std::string codes;
  auto add = [&](const std::string& code) {
    if (code.empty()) return;
    if (!codes.empty()) codes += ';';
    codes += code;
  };
  static constexpr std::pair<unsigned, const char*> kAttrCodes[] = {
      {Style::Bold, "1"},  {Style::Dim, "2"},     {Style::Italic, "3"}, {Style::Underline, "4"},
      {Style::Blink, "5"}, {Style::Reverse, "7"}, {Style::Strike, "9"}};
  for (const auto& [attr, code] : kAttrCodes)
    if (style.attrs & attr) add(code);
  add(colour_sgr(style.fg, false));
  add(colour_sgr(style.bg, true));
  return codes;
}

// A link target from data must not smuggle escape sequences into the terminal.
std::string clean_url(std::string_view url) {
  std::string out;
  // strip_control keeps tabs and newlines, so a link target has to lose them here.
  for (char c : strip_control(url))
    if (c != '\t' && c != '\n') out += c;
  return out;
}

// The style holds just what this tag sets, not what it inherits; flush does the layering.
struct OpenTag {
  std::string name;
  Style style;
};

// Good for one text: parse moves its result out and leaves unclosed tags on the stack.
class MarkupParser {
 public:
  std::vector<Span> parse(std::string_view m) {
    std::size_t i = 0;
    while (i < m.size()) {
      const char c = m[i];
      if (c == '\\') {
        std::size_t j = i;
        while (j < m.size() && m[j] == '\\') ++j;
        // Each pair before a "[" is one literal backslash, and an odd one left over escapes the
        // bracket. Three backslashes give one backslash and a literal "["; two give one backslash,
        // and the bracket may still open a tag.
        const std::size_t run = j - i;
        if (j < m.size() && m[j] == '[') {
          text_.append(run / 2, '\\');
          if (run % 2 == 1) {
            text_ += '[';
            i = j + 1;
            continue;
          }
        } else {
          text_.append(run, '\\');
        }
        i = j;
        continue;
      }
      if (c == '[') {
        // Another "[" or a line break before the "]" means this bracket opens nothing. In
        // "[[bold]x" the first bracket becomes text and the second starts the tag.
        const std::size_t close = m.find_first_of("[]\n", i + 1);
        if (close != std::string_view::npos && m[close] == ']' && apply_tag(m.substr(i + 1, close - i - 1))) {
          i = close + 1;
          continue;
        }
      }
      text_ += c;
      ++i;
    }
    flush();
    return std::move(spans_);
  }

 private:
  // Returns false with nothing changed when the content is no tag, and parse then keeps the
  // bracket as text. On a match, flush must run before the stack changes, because it styles the
  // pending text from the tags open at that moment.
  bool apply_tag(std::string_view content) {
    if (content.empty()) return false;
    if (content[0] == '/') {
      const std::string name = normalize_tag(content.substr(1));
      if (name.empty()) {
        if (stack_.empty()) return false;
        flush();
        stack_.pop_back();
        return true;
      }
      for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (it->name == name) {
          flush();
          // A reverse iterator's base lies one past its element, hence the next. Just the matching
          // entry goes and inner tags stay open: in "[bold][red]a[/bold]b" the b is still red.
          stack_.erase(std::next(it).base());
          return true;
        }
      }
      return false;
    }
    // Lower-casing is for the prefix test alone; the target keeps its case. A bare "link=" falls
    // through to parse_style, which refuses it.
    if (content.size() > 5 && ascii_lower(content.substr(0, 5)) == "link=") {
      Style style;
      style.link = clean_url(core::strip(content.substr(5)));
      if (style.link.empty()) return false;
      flush();
      stack_.push_back({"link", std::move(style)});
      return true;
    }
    auto style = parse_style(content);
    if (!style) return false;
    flush();
    stack_.push_back({normalize_tag(content), std::move(*style)});
    return true;
  }

  void flush() {
    if (text_.empty()) return;
    Style current;
    // Layered from the outermost tag inwards, so an inner colour replaces an outer one.
    for (const OpenTag& tag : stack_) current = current.combined(tag.style);
    if (!spans_.empty() && spans_.back().style == current)
      spans_.back().text += text_;
    else
      spans_.push_back({std::move(text_), std::move(current)});
    // Needed after both branches: appending leaves text_ filled, and a moved-from string has no
    // guaranteed content.
    text_.clear();
  }

  std::vector<Span> spans_;
  std::vector<OpenTag> stack_;
  std::string text_;
};

struct Cell {
  std::string text;  // one code point
  int width;
  std::size_t span;
  bool space;
};

Line cells_to_line(const std::vector<Cell>& cells, std::size_t begin, std::size_t end, const std::vector<Span>& spans) {
  Line line;
  for (std::size_t k = begin; k < end; ++k) {
    if (line.empty() || cells[k].span != cells[k - 1].span || k == begin)
      line.push_back({"", spans[cells[k].span].style});
    line.back().text += cells[k].text;
  }
  return line;
}

// Breaks one newline-free line greedily at blanks; width must be positive. With "one two three
// four" at 10, the "r" of "three" no longer fits, so the row ends after "two" and "three four"
// fills the next one exactly.
void wrap_line(const std::vector<Span>& spans, std::vector<Line>& out, int width) {
  std::vector<Cell> cells;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const std::string& text = spans[s].text;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t at = i;
      // The table gives 0 for a byte that cannot start a sequence. The two bounds below make the
      // loop advance by at least one byte without passing the end of the text.
      const auto len = static_cast<std::size_t>(utf8proc_utf8class[static_cast<unsigned char>(text[i])]);
      i += std::max<std::size_t>(1, len);
      i = std::min(i, text.size());
      std::string ch = text.substr(at, i - at);
      const int w = text_width(ch);
      cells.push_back({std::move(ch), w, s, text[at] == ' ' || text[at] == '\t'});
    }
  }
  std::size_t begin = 0;
  while (true) {
    int used = 0;
    std::size_t k = begin, last_space = std::string::npos;
    // A combining mark has width 0, so it still fits on a full row and stays with its letter.
    while (k < cells.size() && used + cells[k].width <= width) {
      if (cells[k].space) last_space = k;
      used += cells[k].width;
      ++k;
    }
    if (k >= cells.size()) {
      out.push_back(cells_to_line(cells, begin, cells.size(), spans));
      return;
    }
    // With no blank to fall back on, both stay at k and the word is cut: "abcdefgh" at 3 gives
    // abc, def, gh.
    std::size_t end = k, next = k;
    if (cells[k].space) {
      next = k;
    } else if (last_space != std::string::npos && last_space > begin) {
      end = last_space;
      next = last_space;
    } else if (k == begin) {
      end = next = k + 1;  // a single character wider than the whole width
    }
    while (end > begin && cells[end - 1].space) --end;
    out.push_back(cells_to_line(cells, begin, end, spans));
    while (next < cells.size() && cells[next].space) ++next;
    // Only blanks were left, and they get no row of their own.
    if (next >= cells.size()) return;
    begin = next;
  }
}

}  // namespace

// An inner style can add attributes but not remove them. The colour "default" counts as set, so it
// does replace an outer colour.
Style Style::combined(const Style& over) const {
  Style out = *this;
  out.attrs |= over.attrs;
  if (!over.fg.empty()) out.fg = over.fg;
  if (!over.bg.empty()) out.bg = over.bg;
  if (!over.link.empty()) out.link = over.link;
  return out;
}

std::optional<Style> parse_style(std::string_view definition) {
  const std::vector<std::string> words = core::split_whitespace(ascii_lower(definition));
  if (words.empty()) return std::nullopt;
  Style style;
  // "on" takes the next word with it when that is a colour. A lone "on" matches no branch and
  // fails the whole definition; of two foregrounds the later wins.
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& word = words[k];
    if (auto attr = attr_of(word)) {
      style.attrs |= *attr;
    } else if (word == "on" && k + 1 < words.size() && !colour_sgr(words[k + 1], true).empty()) {
      style.bg = words[++k];
    } else if (!colour_sgr(word, false).empty()) {
      style.fg = word;
    } else {
      return std::nullopt;
    }
  }
  return style;
}

std::vector<Span> parse_markup(std::string_view markup) { return MarkupParser().parse(markup); }

std::string render_spans(const std::vector<Span>& spans, bool ansi) {
  std::string out;
  for (const Span& span : spans) {
    if (!ansi || span.style.empty()) {
      out += span.text;
      continue;
    }
    const std::string codes = sgr_codes(span.style);
    const std::string open = (codes.empty() ? "" : "\x1b[" + codes + "m") +
                             (span.style.link.empty() ? "" : "\x1b]8;;" + span.style.link + "\x1b\\");
    const std::string close =
        (span.style.link.empty() ? "" : "\x1b]8;;\x1b\\") + std::string(codes.empty() ? "" : "\x1b[0m");
    // Styles end before each line break so a line never bleeds into the next one.
    std::size_t start = 0;
    // The bound includes the size itself: text ending in a newline comes round once more with an
    // empty segment, which gets no codes.
    while (start <= span.text.size()) {
      const std::size_t nl = span.text.find('\n', start);
      const std::string_view segment =
          std::string_view(span.text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!segment.empty()) out += open + std::string(segment) + close;
      if (nl == std::string::npos) break;
      out += '\n';
      start = nl + 1;
    }
  }
  return out;
}

std::string to_markup(const std::vector<Span>& spans) {
  std::string out;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const Span& span = spans[k];
    std::vector<std::string> words;
    static constexpr std::pair<unsigned, const char*> kAttrNames[] = {
        {Style::Bold, "bold"},           {Style::Dim, "dim"},       {Style::Italic, "italic"},
        {Style::Underline, "underline"}, {Style::Strike, "strike"}, {Style::Reverse, "reverse"},
        {Style::Blink, "blink"}};
    for (const auto& [attr, name] : kAttrNames)
      if (span.style.attrs & attr) words.emplace_back(name);
    if (!span.style.fg.empty()) words.push_back(span.style.fg);
    if (!span.style.bg.empty()) words.push_back("on " + span.style.bg);
    std::string open, close;
    if (!span.style.link.empty()) {
      open += "[link=" + span.style.link + "]";
      close += "[/link]";
    }
    if (!words.empty()) {
      open += "[" + core::join(words, " ") + "]";
      // The style tag was opened last, so its "[/]" comes first and takes the innermost entry off
      // the parser's stack.
      close = "[/]" + close;
    }
    const bool tag_follows = !close.empty() || (k + 1 < spans.size() && !spans[k + 1].style.empty());
    out += open + escape_text(span.text, tag_follows) + close;
  }
  return out;
}

std::string strip_control(std::string_view text) {
  // Repairing the UTF-8 first means a 0xC2 below is a real lead byte with its second byte behind
  // it.
  const std::string valid = core::to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto b = static_cast<unsigned char>(valid[i]);
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) continue;
    if (b == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      ++i;  // C1 controls, U+0080 to U+009F
      continue;
    }
    out += valid[i];
  }
  return out;
}

std::string strip_control_line(std::string_view text) {
  std::string out = strip_control(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

int text_width(std::string_view text) {
  int width = 0;
  for (char32_t cp : core::decode_utf8(text)) {
    // A fixed tab width, whatever the column, keeps a text's width equal to the sum of its
    // characters, which wrap_line adds up one by one.
    if (cp == '\t') {
      width += 4;
      continue;
    }
    width += std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)));
  }
  return width;
}

int spans_width(const Line& line) {
  int width = 0;
  for (const Span& span : line) width += text_width(span.text);
  return width;
}

std::vector<Line> wrap_spans(const std::vector<Span>& spans, int width) {
  std::vector<Line> lines;
  Line current;
  auto finish = [&] {
    // A width of 0 or less splits at newlines alone; panel uses that to measure its text.
    if (width > 0 && spans_width(current) > width)
      wrap_line(current, lines, width);
    else
      lines.push_back(std::move(current));
    current.clear();
  };
  for (const Span& span : spans) {
    std::size_t start = 0;
    while (true) {
      const std::size_t nl = span.text.find('\n', start);
      const std::string segment = span.text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!segment.empty()) current.push_back({segment, span.style});
      if (nl == std::string::npos) break;
      finish();
      start = nl + 1;
    }
  }
  // Runs even with nothing pending: empty input gives one empty line, and a final newline gives an
  // empty last line.
  finish();
  return lines;
}

std::string escape(std::string_view text) { return escape_text(text, true); }

// Mirrors the parser's backslash rule. One backslash before "[" is doubled and the bracket adds
// its own, and the parser reads those three back as one backslash and a literal "[".
std::string escape_text(std::string_view text, bool before_tag) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\') {
      std::size_t j = i;
      while (j < text.size() && text[j] == '\\') ++j;
      const std::size_t run = j - i;
      // Backslashes before a "[" (or at the end, when a tag follows) are doubled so they stay
      // literal.
      out.append((j == text.size() && before_tag) || (j < text.size() && text[j] == '[') ? 2 * run : run, '\\');
      i = j;
      continue;
    }
    if (text[i] == '[') out += '\\';
    out += text[i++];
  }
  return out;
}

std::string strip_markup(std::string_view markup) { return render_spans(parse_markup(markup), false); }

std::string render_markup(std::string_view markup, bool ansi) { return render_spans(parse_markup(markup), ansi); }

}  // namespace tolvek::display
