#pragma once
// A validating cursor over one JSON text for readers that need a few members of large documents
// (agents' session-log lines): it accepts exactly what parse_json accepts, but skips the values
// the caller does not ask for without building them, strings at memory speed.
//
// Bytes that are not UTF-8 are accepted inside strings (the readers treat them as U+FFFD, as
// parse_json does after replacement) and refused elsewhere. Nesting deeper than 1000 levels is
// refused, as parse_json refuses it.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::core {

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : text_(text) {}

  // After any false return the text is not valid JSON (or not of the shape asked for) and the
  // cursor is unusable.
  bool failed() const { return failed_; }
  std::size_t position() const { return pos_; }

  // The first character of the next token ('\0' at the end), after whitespace.
  char peek();
  // True when only whitespace is left.
  bool at_end();

  // Object and array walks:
  //   if (!s.enter_object()) ...; for (bool first = true; s.next_member(first, key); first = false) {...}
  // next_member reads the separator and the key with its colon; false at the closing brace (or on
  // a syntax error: check failed()). The caller must consume the member's value every time.
  bool enter_object();
  bool next_member(bool first, std::string_view& raw_key);
  bool enter_array();
  bool next_element(bool first);

  // A string at the cursor. `raw` is the text between the quotes with escapes left as they are.
  bool string(std::string_view& raw);
  // Any value, checked and skipped; `span` (when given) receives its text.
  bool skip_value(std::string_view* span = nullptr);

  // True when the raw string text denotes `text` (escaped spellings included).
  static bool raw_equals(std::string_view raw, std::string_view text);
  // The string's value from its raw text: escapes decoded, bytes that are not UTF-8 as U+FFFD.
  static std::string decode(std::string_view raw);
  // A checked value's text as a Value (bytes that are not UTF-8 read as U+FFFD).
  static Value build(std::string_view span);

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  void skip_ws();
  bool skip_string();
  bool skip_scalar();
  bool skip_container();
  bool member_key();
  bool escape();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;  // containers entered by the caller
  bool failed_ = false;
  std::string stack_;  // containers open inside skip_container
};

}  // namespace tolvek::core
