#include "core/json.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/utf8_step.hpp"

namespace tolvek::core {

namespace {

// Deeper input is refused: the writers recurse, and no document the tool reads nests this far.
constexpr int kMaxJsonDepth = 1000;

void append_u_escape(std::string& out, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", value);
  out += buf;
}

// Bytes that are not UTF-8 are written as U+FFFD so the output is always valid JSON text.
void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Plain printable ASCII goes over in one piece.
    std::size_t plain = i;
    while (plain < s.size() && s[plain] >= 0x20 && s[plain] < 0x7F && s[plain] != '"' && s[plain] != '\\') ++plain;
    if (plain > i) {
      out.append(s.substr(i, plain - i));
      i = plain;
      continue;
    }
    const std::size_t start = i;
    char32_t cp = next_code_point(s, i);
    if (cp == kInvalidByte) cp = 0xFFFD;
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp < 0x20) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else if (cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (!ensure_ascii) {
      if (cp == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD") {
        put_utf8(out, cp);
      } else {
        out.append(s.substr(start, i - start));
      }
    } else if (cp < 0x10000) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else {
      const char32_t v = cp - 0x10000;
      append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
  }
  out += '"';
}

struct JsonWriter {
  JsonStyle style;
  bool ensure_ascii;
  std::string out;

  void newline(int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  const char* item_sep() const {
    return style == JsonStyle::Compact ? "," : (style == JsonStyle::Default ? ", " : ",");
  }
  const char* key_sep() const { return style == JsonStyle::Compact ? ":" : ": "; }

  void write(const Value& v, int depth) {
    switch (v.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded:
        out += "null";
        return;
      case Value::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
      case Value::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return;
      case Value::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return;
      case Value::value_t::number_float: {
        const double d = v.get<double>();
        out += std::isfinite(d) ? float_text(d) : "null";
        return;
      }
      case Value::value_t::string:
        write_string(out, v.get_ref<const std::string&>(), ensure_ascii);
        return;
      case Value::value_t::array:
      case Value::value_t::binary: {
        if (v.empty()) {
          out += "[]";
          return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
          if (!first) out += item_sep();
          first = false;
          if (style == JsonStyle::Indent2) newline(depth + 1);
          write(item, depth + 1);
        }
        if (style == JsonStyle::Indent2) newline(depth);
        out += ']';
        return;
      }
      case Value::value_t::object: {
        if (v.empty()) {
          out += "{}";
          return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
          if (!first) out += item_sep();
          first = false;
          if (style == JsonStyle::Indent2) newline(depth + 1);
          write_string(out, key, ensure_ascii);
          out += key_sep();
          write(item, depth + 1);
        }
        if (style == JsonStyle::Indent2) newline(depth);
        out += '}';
        return;
      }
    }
  }
};

// Line and column (1-based, columns in characters) of byte offset `pos`.
std::string position(std::string_view text, std::size_t pos) {
  if (pos > text.size()) pos = text.size();
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < pos;) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
      ++i;
      continue;
    }
    next_code_point(text, i);
    ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// nlohmann's message without its "[json.exception...] parse error at ...: " prefix.
std::string parse_problem(const std::string& what) {
  const std::size_t colon = what.find(": ");
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

// Builds the value from the reader's events. nlohmann's own builder finds each key of an ordered
// map by a scan, so an object of n keys costs n squared; this one is linear.
class ValueBuilder {
 public:
  bool null() { return deliver(nullptr); }
  bool boolean(bool v) { return deliver(v); }
  bool number_integer(Value::number_integer_t v) { return deliver(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return deliver(v); }
  bool number_float(Value::number_float_t v, const std::string&) { return deliver(v); }
  bool string(std::string& v) { return deliver(std::move(v)); }
  bool binary(Value::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool key(std::string& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    error_position_ = position;
    error_ = parse_problem(e.what());
    return false;
  }

  Value take() { return std::move(root_); }
  bool too_deep() const { return too_deep_; }
  std::size_t error_position() const { return error_position_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool is_object;
    Value items;  // an array's items
    MapBuilder entries;
    std::string key;
  };

  bool open(bool is_object) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(Frame{is_object, is_object ? Value() : Value::array(), {}, {}});
    return true;
  }

  bool close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return deliver(frame.is_object ? std::move(frame.entries).finish() : std::move(frame.items));
  }

  bool deliver(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (Frame& top = stack_.back(); top.is_object) {
      top.entries.put(std::move(top.key), std::move(v));
    } else {
      top.items.get_ref<Value::array_t&>().push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> stack_;
  Value root_;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
  std::string error_;
};

// Writes the reader's events straight out in the Indent2 layout. A container's line break is
// written with its first item, so that an empty one stays "[]" or "{}".
class Reindenter {
 public:
  bool null() { return scalar("null"); }
  bool boolean(bool v) { return scalar(v ? "true" : "false"); }
  bool number_integer(Value::number_integer_t v) { return scalar(std::to_string(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return scalar(std::to_string(v)); }
  bool number_float(Value::number_float_t v, const std::string& lexeme) {
    // Only an integer too large for 64 bits arrives here without a fraction or an exponent.
    if (lexeme.find_first_of(".eE") == std::string::npos) return scalar(lexeme);
    return scalar(std::isfinite(v) ? float_text(v) : "null");
  }
  bool string(std::string& v) {
    item();
    write_string(out_, v, true);
    return true;
  }
  bool binary(Value::binary_t&) { return false; }
  bool start_object(std::size_t) { return open('{'); }
  bool key(std::string& k) {
    item();
    write_string(out_, k, true);
    out_ += ": ";
    after_key_ = true;
    return true;
  }
  bool end_object() { return close('}'); }
  bool start_array(std::size_t) { return open('['); }
  bool end_array() { return close(']'); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    error_position_ = position;
    error_ = parse_problem(e.what());
    return false;
  }

  std::string take() {
    out_ += '\n';
    return std::move(out_);
  }
  bool too_deep() const { return too_deep_; }
  std::size_t error_position() const { return error_position_; }
  const std::string& error() const { return error_; }

 private:
  // Called before every array item and every object key; a value after its key is no new item.
  void item() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_ += ',';
    out_ += '\n';
    out_.append(counts_.size() * 2, ' ');
  }
  bool scalar(std::string_view text) {
    item();
    out_ += text;
    return true;
  }
  bool open(char bracket) {
    if (counts_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      too_deep_ = true;
      return false;
    }
    item();
    out_ += bracket;
    counts_.push_back(0);
    return true;
  }
  bool close(char bracket) {
    const bool had_items = counts_.back() > 0;
    counts_.pop_back();
    if (had_items) {
      out_ += '\n';
      out_.append(counts_.size() * 2, ' ');
    }
    out_ += bracket;
    return true;
  }

  std::string out_;
  std::vector<std::size_t> counts_;  // items written so far, per open container
  bool after_key_ = false;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
  std::string error_;
};

// Runs the strict reader over `text` with `handler`, reporting a refusal as parse_json does.
template <typename Handler>
void read_json_events(std::string_view text, Handler& handler) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &handler, nlohmann::detail::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
  } catch (const Value::exception& e) {
    throw core::ParseError(parse_problem(e.what()));
  }
  // Refusing deep nesting keeps the recursive writers and destructors within the stack.
  if (handler.too_deep()) throw core::ParseError("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  if (!ok) {
    const std::size_t offset = handler.error_position() == 0 ? 0 : handler.error_position() - 1;
    throw core::ParseError(position(text, offset) + ": " + handler.error());
  }
  // nlohmann's reader takes a NUL byte for the end of the text: what follows a document must still
  // be whitespace (a NUL inside a string or before the end of the value is refused already).
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw core::ParseError(position(text, nul) +
                           ": syntax error while parsing value - unexpected NUL byte; expected end of input");
  }
}

}  // namespace

std::string reindent_json(std::string_view text) {
  Reindenter reindenter;
  read_json_events(text, reindenter);
  return reindenter.take();
}

std::string dump_json(const Value& v, JsonStyle style, bool ensure_ascii) {
  JsonWriter writer{style, ensure_ascii, {}};
  writer.write(v, 0);
  if (style == JsonStyle::Indent2) writer.out += '\n';
  return std::move(writer.out);
}

Value parse_json(std::string_view text) {
  ValueBuilder builder;
  read_json_events(text, builder);
  return builder.take();
}

std::optional<Value> try_parse_json(std::string_view text) noexcept {
  try {
    return parse_json(text);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tolvek::core
