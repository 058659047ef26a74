// Markdown to console markup through md4c: headings bold, emphasis, "•" lists, indented code,
// links as "text (url)". Without decoration the markup's tags fall away and plain text remains.
#include <md4c.h>

#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"
#include "display/table.hpp"

namespace tolvek::display {

namespace {

// Covers a handful of named entities and the numeric forms; anything else comes back as written.
std::string decode_entity(std::string_view entity) {
  if (entity == "&amp;") return "&";
  if (entity == "&lt;") return "<";
  if (entity == "&gt;") return ">";
  if (entity == "&quot;") return "\"";
  if (entity == "&apos;") return "'";
  if (entity == "&nbsp;") return "\u00a0";
  // The shortest numeric form, "&#1;", has four characters, so entity[2] exists below.
  if (entity.size() > 3 && entity[1] == '#' && entity.back() == ';') {
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    // Cuts off the lead and the semicolon: "&#x41;" has 6 characters and leaves 2 from position 3,
    // "&#65;" has 5 and leaves 2 from position 2. Both mean "A".
    const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
    // stoul throws when there are no digits or the number is too large; the entity is then shown
    // as written.
    try {
      const unsigned long cp = std::stoul(digits, nullptr, hex ? 16 : 10);
      std::string out;
      // The cap comes before the cast because char32_t may be narrower than unsigned long:
      // 0x100000041 would otherwise be cut to 0x41 and show as "A". Zero becomes the replacement
      // character.
      core::append_utf8(out, cp == 0 ? char32_t{0xFFFD} : static_cast<char32_t>(std::min(cp, 0x110000UL)));
      return out;
    } catch (const std::exception&) {
    }
  }
  return std::string(entity);
}

// Square brackets would break the [link=...] tag the URL is put into, and a line break would split
// it.
bool usable_url(std::string_view url) { return !url.empty() && url.find_first_of("[]\n\r") == std::string_view::npos; }

// Turns md4c's callbacks into lines of console markup. Text gathers in pending_, moves escaped
// into inline_ between the tags, and goes to lines_ when a block ends or another begins. The state
// is not reset, so one object renders one text.
class MarkdownRenderer {
 public:
  explicit MarkdownRenderer(int width) : width_(width) {}

  std::string render(std::string_view text) {
    MD_PARSER parser{};
    parser.abi_version = 0;
    // Without HTML support, raw tags in the source arrive as ordinary text and are shown as typed.
    parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
    // md4c takes plain function pointers, so these lambdas capture nothing and get the renderer
    // back through the user pointer given to md_parse. A handler that returned anything but 0
    // would stop the parse.
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
      return static_cast<MarkdownRenderer*>(self)->enter_block(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
      return static_cast<MarkdownRenderer*>(self)->leave_block(type, detail);
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
      return static_cast<MarkdownRenderer*>(self)->enter_span(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void* detail, void* self) {
      return static_cast<MarkdownRenderer*>(self)->leave_span(type, detail);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* self) {
      return static_cast<MarkdownRenderer*>(self)->text(type, std::string_view(data, size));
    };
    // Kept in a local because the callbacks receive pointers into this buffer while md_parse runs.
    const std::string valid = core::to_valid_utf8(text);
    // If parsing fails, the partial lines are dropped and the whole source is shown as escaped
    // text.
    if (md_parse(valid.data(), static_cast<MD_SIZE>(valid.size()), &parser, this) != 0) return escape(valid);
    flush();
    while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
    return core::join(lines_, "\n");
  }

 private:
  struct ListState {
    bool ordered;
    unsigned next;
  };
  struct TableState {
    Table table;
    std::vector<std::string> row;
    bool in_head = false;
  };

  // Adds a separator only after a line with content, so repeated calls leave one blank line and
  // the output does not start with one.
  void blank() {
    if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
  }

  void emit(const std::string& markup_line) {
    // A waiting bullet replaces the indent for one line, as it already contains it; later lines of
    // the item get the plain indent.
    std::string prefix = bullet_ ? *bullet_ : escape(indent_);
    bullet_.reset();
    lines_.push_back(prefix + markup_line);
  }

  // Text is escaped only when markup follows it, so a backslash split across chunks stays one.
  void commit(bool before_tag = true) {
    inline_ += escape_text(pending_, before_tag);
    pending_.clear();
  }
  void add_markup(std::string_view m) {
    // Pending text has to move first, or it would end up behind the tag it precedes.
    commit();
    inline_ += m;
  }
  // before_tag says whether the caller puts a tag directly behind the result, as a heading does
  // with "[/]".
  std::string take_inline(bool before_tag) {
    commit(before_tag);
    std::string out = std::move(inline_);
    // A moved-from string has no guaranteed content, so it is emptied explicitly.
    inline_.clear();
    return out;
  }

  void flush() {
    commit(false);
    // Makes a second call harmless: with no text waiting, no line is written and a waiting bullet
    // stays for later.
    if (inline_.empty()) return;
    emit(inline_);
    inline_.clear();
  }

  int enter_block(MD_BLOCKTYPE type, void* detail) {
    // Cell text must go into the table and not out as a line, so cells skip the flush below and
    // start empty.
    if (table_ && (type == MD_BLOCK_TH || type == MD_BLOCK_TD)) {
      take_inline(false);
      return 0;
    }
    // A tight list item has no paragraph block, so in "- a" with a nested list the text "a" is
    // still waiting when the inner list begins and must go out first.
    flush();
    switch (type) {
      case MD_BLOCK_UL:
        lists_.push_back({false, 1});
        break;
      case MD_BLOCK_OL:
        lists_.push_back({true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start});
        break;
      case MD_BLOCK_LI: {
        std::string marker = "\u2022 ";
        if (!lists_.empty() && lists_.back().ordered) marker = std::to_string(lists_.back().next++) + ". ";
        const auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        std::string task;
        // The backslash keeps the box from being read as a markup tag, since emit() does not
        // escape the bullet.
        if (li && li->is_task) task = (li->task_mark == ' ' ? "\\[ ] " : "\\[x] ");
        // Built from the outer indent before it grows. Further lines then align under the text:
        // "10. " adds four columns. The width is measured in columns because the bullet sign takes
        // three bytes.
        bullet_ = escape(indent_) + marker + task;
        indents_.push_back(indent_);
        indent_ += std::string(static_cast<std::size_t>(text_width(marker)), ' ');
        break;
      }
      case MD_BLOCK_QUOTE:
        blank();
        indents_.push_back(indent_);
        indent_ += "\u2502 ";
        break;
      case MD_BLOCK_CODE:
        blank();
        // From here text() collects into code_, untouched, until the block ends.
        in_code_ = true;
        code_.clear();
        break;
      case MD_BLOCK_TABLE:
        blank();
        // Not emplace(): clang cannot default-construct a nested class with member initialisers
        // inside its enclosing class.
        table_.emplace(TableState{});
        break;
      case MD_BLOCK_THEAD:
        if (table_) table_->in_head = true;
        break;
      case MD_BLOCK_TR:
        if (table_) table_->row.clear();
        break;
      default:
        break;
    }
    return 0;
  }

  int leave_block(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_H: {
        const unsigned level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
        blank();
        // The heading bypasses flush() so that its tags enclose the whole line, inner spans
        // included.
        emit((level == 1 ? "[bold underline]" : "[bold]") + take_inline(true) + "[/]");
        lines_.emplace_back();
        break;
      }
      case MD_BLOCK_P:
        flush();
        // Paragraphs inside a list get no blank line, which keeps lists with spaced items compact.
        if (lists_.empty()) lines_.emplace_back();
        break;
      case MD_BLOCK_LI:
        flush();
        // A bullet no line has used must not reach the text after the item.
        bullet_.reset();
        indent_ = indents_.back();
        indents_.pop_back();
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        lists_.pop_back();
        // Only the end of the outermost list is set off by a blank line.
        if (lists_.empty()) blank();
        break;
      case MD_BLOCK_QUOTE:
        flush();
        indent_ = indents_.back();
        indents_.pop_back();
        blank();
        break;
      case MD_BLOCK_CODE: {
        in_code_ = false;
        // The code ends in a newline, which would otherwise split off an extra empty line.
        if (!code_.empty() && code_.back() == '\n') code_.pop_back();
        for (const std::string& line : core::split(code_, "\n")) emit("    " + escape(line));
        lines_.emplace_back();
        break;
      }
      case MD_BLOCK_HR: {
        std::string rule;
        for (int k = 0; k < std::min(width_, 40); ++k) rule += "\u2500";
        blank();
        emit("[dim]" + rule + "[/dim]");
        lines_.emplace_back();
        break;
      }
      case MD_BLOCK_HTML:
        flush();
        lines_.emplace_back();
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (table_) {
          // Head cells define the columns with header and alignment, while body cells fill the
          // current row.
          if (table_->in_head) {
            TableColumn column;
            column.header = take_inline(false);
            const auto align = static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align;
            column.justify = align == MD_ALIGN_RIGHT ? "right" : align == MD_ALIGN_CENTER ? "center" : "left";
            table_->table.columns.push_back(std::move(column));
          } else {
            table_->row.push_back(take_inline(false));
          }
        }
        break;
      case MD_BLOCK_THEAD:
        if (table_) table_->in_head = false;
        break;
      case MD_BLOCK_TR:
        // The head row is left out because its cells have already become columns.
        if (table_ && !table_->in_head) table_->table.rows.push_back(table_->row);
        break;
      case MD_BLOCK_TABLE:
        if (table_) {
          for (const std::string& line : layout_table(table_->table, width_ - static_cast<int>(indent_.size())))
            emit(line);
          table_.reset();
          lines_.emplace_back();
        }
        break;
      default:
        flush();
        break;
    }
    return 0;
  }

  int enter_span(MD_SPANTYPE type, void* detail) {
    std::string open;
    switch (type) {
      case MD_SPAN_EM:
        open = "[italic]";
        break;
      case MD_SPAN_STRONG:
        open = "[bold]";
        break;
      case MD_SPAN_U:
        open = "[underline]";
        break;
      case MD_SPAN_DEL:
        open = "[strike]";
        break;
      case MD_SPAN_CODE:
        open = "[cyan]";
        break;
      case MD_SPAN_A: {
        const auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
        std::string url(a->href.text, a->href.size);
        // Committed first so that inline_.size() is the exact start of the label; leave_span()
        // cuts it out from there.
        commit();
        links_.push_back({url, inline_.size()});
        if (usable_url(url)) open = "[link=" + url + "]";
        break;
      }
      case MD_SPAN_IMG: {
        const auto* img = static_cast<MD_SPAN_IMG_DETAIL*>(detail);
        commit();
        links_.push_back({std::string(img->src.text, img->src.size), inline_.size()});
        break;
      }
      default:
        break;
    }
    add_markup(open);
    // Records whether a tag was written, so that leave_span() closes exactly those spans. An image
    // or a link with an unusable URL has none.
    opened_.push_back(!open.empty());
    return 0;
  }

  int leave_span(MD_SPANTYPE type, void*) {
    if (!opened_.empty()) {
      if (opened_.back()) add_markup("[/]");
      opened_.pop_back();
    }
    if ((type == MD_SPAN_A || type == MD_SPAN_IMG) && !links_.empty()) {
      // Copied, not referenced, because the entry is removed on the next line.
      const auto [url, start] = links_.back();
      links_.pop_back();
      commit();
      // The label without its tags, for comparison with the URL. The min keeps substr from
      // throwing.
      const std::string shown = strip_markup(inline_.substr(std::min(start, inline_.size())));
      // The URL is added unless the label already shows it, as for a bare link or a mail address
      // without "mailto:". It goes in as plain text, so brackets in it are escaped later.
      if (!url.empty() && shown != url && "mailto:" + shown != url) pending_ += " (" + url + ")";
    }
    return 0;
  }

  int text(MD_TEXTTYPE type, std::string_view data) {
    if (in_code_) {
      code_.append(data);
      return 0;
    }
    switch (type) {
      case MD_TEXT_NULLCHAR:
        pending_ += "\uFFFD";
        break;
      case MD_TEXT_BR:
        // emit() puts the indent before the first line only, so a hard break brings its own.
        pending_ += "\n" + indent_;
        break;
      case MD_TEXT_SOFTBR:
        pending_ += " ";
        break;
      case MD_TEXT_ENTITY:
        pending_ += decode_entity(data);
        break;
      default:
        pending_ += data;
        break;
    }
    return 0;
  }

  int width_;
  std::vector<std::string> lines_;
  std::string inline_;   // markup
  std::string pending_;  // plain text not yet escaped into inline_
  std::string indent_;
  // Outer indents, one for each open list item or quote; each leave restores the last.
  std::vector<std::string> indents_;
  std::optional<std::string> bullet_;
  std::vector<ListState> lists_;
  std::vector<bool> opened_;
  // URL and start of the label in inline_, innermost link or image last.
  std::vector<std::pair<std::string, std::size_t>> links_;
  std::optional<TableState> table_;
  bool in_code_ = false;
  std::string code_;
};

}  // namespace

// Markdown as console markup; exposed for the tests and for callers that embed it.
std::string markdown_to_markup(std::string_view text, int width) { return MarkdownRenderer(width).render(text); }

void markdown(std::string_view text, Console* target) {
  // A null target means the shared console, and the width is taken from whichever is used.
  Console& c = target ? *target : console();
  c.print(markdown_to_markup(text, c.width()));
}

}  // namespace tolvek::display
