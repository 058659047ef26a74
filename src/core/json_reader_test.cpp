#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"

namespace tolvek::core {
namespace {

bool scans_whole(std::string_view text) {
  JsonReader s(text);
  return s.skip_value() && s.at_end();
}

// The scanner must accept exactly what parse_json accepts.
TEST(JsonReader, AcceptsWhatParseJsonAccepts) {
  const std::string deep_ok = std::string(1000, '[') + std::string(1000, ']');
  const std::string too_deep = std::string(1001, '[') + std::string(1001, ']');
  const std::string cases[] = {
      R"({"a": [1, -2.5e+3, true, false, null, "x\"y\\z\u00e9\ud83d\ude00"], "b": {}})",
      R"([])",
      R"("plain")",
      R"(0)",
      R"(-0.0E-1)",
      " {\"a\" :\t1 } ",
      R"({"a": 01})",
      R"({"a": 1.})",
      R"({"a": .5})",
      R"({"a": 1e})",
      R"({"a": -})",
      R"({"a": tru})",
      R"({"a": truex})",
      R"({"a": nul})",
      R"({"a": fals})",
      R"({"a": f})",
      R"([true,false,null])",
      R"([n])",
      R"([1,])",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({a: 1})",
      R"({"a": "\x"})",
      R"({"a": "\u12"})",
      R"({"a": "\ud800"})",
      R"({"a": "\udc00"})",
      R"({"a": "\ud800\u0041"})",
      "{\"a\": \"tab\there\"}",
      R"({"a": "unterminated})",
      R"({"a": 1} x)",
      R"({"a": 1}})",
      R"([[[]]])",
      R"([[[]])",
      "",
      "   ",
      "{\"a\": \"caf\xC3\xA9\"}",
      R"([1e400])",
      R"([-1e400])",
      R"([1E+309])",
      R"([0.1e310])",
      R"([1.7976931348623157e308, -1.7976931348623157e308])",
      R"([1.797693134862315808e308])",
      R"([1e-400, -1e-400, 0e999999999999999999999, 0.000e400])",
      R"([123e-99999999999999999999999])",
      R"([123e99999999999999999999999])",
      R"([-0.0000000000000000000001e330])",
      R"([-0.0000000000000000000001e335])",
      "[1" + std::string(400, '0') + "]",
      "[-1" + std::string(400, '0') + "]",
      "[1" + std::string(400, '0') + ".5e-200]",
      "[1" + std::string(308, '0') + "]",
      "[9" + std::string(308, '9') + "]",
      std::string("{\"a\":1}\0", 8),
      std::string("{\"a\":1}\0garbage", 15),
      std::string("{\"a\":1} \0 ", 10),
      std::string("{\"a\":\0}", 7),
      std::string("[\"a\0b\"]", 7),
      deep_ok,
      too_deep,
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(scans_whole(text), try_parse_json(text).has_value()) << text.substr(0, 60);
  }
}

TEST(JsonReader, WalksMembersAndBuildsOnlyWhatIsAsked) {
  JsonReader s(R"({"skip": {"big": [1, 2, "three"]}, "ty\u0070e": "assistant", "usage": {"input_tokens": 5}})");
  ASSERT_TRUE(s.enter_object());
  std::string_view key;
  std::string type;
  Value usage;
  for (bool first = true; s.next_member(first, key); first = false) {
    if (JsonReader::raw_equals(key, "type")) {
      std::string_view raw;
      ASSERT_TRUE(s.string(raw));
      type = JsonReader::decode(raw);
    } else if (JsonReader::raw_equals(key, "usage")) {
      std::string_view span;
      ASSERT_TRUE(s.skip_value(&span));
      usage = JsonReader::build(span);
    } else {
      ASSERT_TRUE(s.skip_value());
    }
  }
  EXPECT_FALSE(s.failed());
  EXPECT_TRUE(s.at_end());
  EXPECT_EQ(type, "assistant");
  EXPECT_EQ(usage, Value({{"input_tokens", 5}}));
}

// A string the reader calls plain holds no escape, wherever an escape lies; a short key without
// one (nearly every key of a log, with more of the line after it) is called plain.
TEST(JsonReader, TellsWhenAStringCertainlyHoldsNoEscape) {
  for (const JsonReader::Mode mode : {JsonReader::Mode::Check, JsonReader::Mode::Skim}) {
    for (std::size_t size = 0; size <= 40; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {
        std::string key(size, 'k');
        if (at < size) key.replace(at, 1, "\\n");
        // After a plain member, so a plain string's word is not kept.
        const std::string text =
            "{\"a\":\"b\",\"" + key + "\":\"" + key + "\",\"more\":\"" + std::string(20, 'm') + "\"}";
        JsonReader s(text, mode);
        std::string_view raw;
        ASSERT_TRUE(s.enter_object());
        ASSERT_TRUE(s.next_member(true, raw) && s.string(raw)) << text;
        EXPECT_TRUE(s.last_string_plain()) << text;
        ASSERT_TRUE(s.next_member(false, raw)) << text;
        const bool escaped = at < size;
        if (escaped) {
          EXPECT_FALSE(s.last_string_plain()) << text;
        } else if (size < 12) {
          EXPECT_TRUE(s.last_string_plain()) << text;
        }
        ASSERT_TRUE(s.string(raw));
        EXPECT_TRUE(!escaped || !s.last_string_plain()) << text;
      }
    }
  }
}

TEST(JsonReader, BytesThatAreNotUtf8AreAcceptedInStringsOnly) {
  EXPECT_TRUE(scans_whole("{\"a\": \"x\xFFy\"}"));
  EXPECT_FALSE(scans_whole("{\"a\": 1\xFF}"));
  EXPECT_EQ(JsonReader::decode("x\xFFy"), "x\xEF\xBF\xBDy");
}

// A string's raw text decodes to what parse_json reads from it; raw text no check accepted (a
// skimmed line) decodes to some text without an exception.
TEST(JsonReader, DecodesRawStringsAsTheParserReadsThem) {
  for (const std::string& raw : {
           std::string("plain"),
           std::string(),
           std::string(R"(q\"b\\s\/\b\f\n\r\t)"),
           std::string(R"(\u0041\u00e9\u20ac\ud83d\ude00\u0000x)"),
           std::string(R"(\uD83D\uDE00 upper-case hex)"),
           std::string("caf\\u00e9 \\n caf\xC3\xA9 \xFF\xE2\x82\\n"),
           std::string("\xF0\\u0080 \xE2\x82"),
       }) {
    EXPECT_EQ(JsonReader::decode(raw), parse_json(to_valid_utf8("\"" + raw + "\"")).get<std::string>()) << raw;
  }
  std::string out = "held";
  JsonReader::decode_to(R"(a\nb)", out);
  EXPECT_EQ(out, "a\nb");
  for (const std::string raw : {R"(\q)", R"(\u12)", R"(\ud800)", R"(\udc00x)", R"(a\)", R"(\)"}) {
    EXPECT_NO_THROW(static_cast<void>(JsonReader::decode(raw))) << raw;
  }
  EXPECT_EQ(JsonReader::decode(R"(a\qb)"), R"(a\qb)");
  // Bytes beyond ASCII (UTF-8 or not) at every place around the 16-byte steps, between escapes.
  for (std::size_t at = 0; at <= 40; ++at) {
    for (const std::string beyond : {"\xC3\xA9", "\xFF", "\xE2\x82"}) {
      const std::string raw = R"(\t)" + std::string(at, 'a') + beyond + R"(b\nc\u00e9)" + std::string(20, 'd');
      EXPECT_EQ(JsonReader::decode(raw), parse_json(to_valid_utf8("\"" + raw + "\"")).get<std::string>()) << at;
    }
    const std::string not_an_escape = std::string(at, 'a') + "\\\xC3\xA9";
    EXPECT_EQ(JsonReader::decode(not_an_escape), not_an_escape) << at;
  }
}

// Raw text is compared with plain text as its decoded value would be.
TEST(JsonReader, ComparesRawStringsByTheirValue) {
  struct Case {
    std::string raw;
    std::string text;
    bool equal;
  };
  for (const Case& c : std::vector<Case>{
           {"token_count", "token_count", true},
           {"token_counT", "token_count", false},
           {"token_coun", "token_count", false},
           {"token_count_", "token_count", false},
           {R"(token_\u0063ount)", "token_count", true},
           {R"(token_\u0063ounts)", "token_count", false},
           {R"(a\\)", R"(a\\)", false},
           {R"(a\\)", R"(a\)", true},
           {R"(\/)", "/", true},
           {"", "", true},
       }) {
    EXPECT_EQ(JsonReader::raw_equals(c.raw, c.text), c.equal) << c.raw << " " << c.text;
    // One reading against several names agrees with comparing each.
    EXPECT_EQ(JsonReader::raw_one_of(c.raw, {"x", c.text}), c.equal ? 1 : -1) << c.raw;
  }
  // An escape is found wherever it lies, in either part of the eight-byte steps.
  for (std::size_t size = 0; size <= 19; ++size) {
    EXPECT_FALSE(JsonReader::raw_has_escape(std::string(size, '[')));     // 0x5B, one below a backslash
    EXPECT_FALSE(JsonReader::raw_has_escape(std::string(size, '\xDC')));  // a backslash's byte with the top bit
    for (std::size_t at = 0; at < size; ++at) {
      std::string raw(size, ']');
      raw[at] = '\\';
      EXPECT_TRUE(JsonReader::raw_has_escape(raw)) << size << " " << at;
    }
  }
  EXPECT_EQ(JsonReader::raw_one_of("event_msg", {"world_state", "event_msg", "event_msg"}), 1);
  EXPECT_EQ(JsonReader::raw_one_of(R"(event_msg)", {"world_state", "event_msg"}), 1);
  EXPECT_EQ(JsonReader::raw_one_of("event_ms", {"world_state", "event_msg"}), -1);
  EXPECT_EQ(JsonReader::raw_one_of("", {"a", ""}), 1);
}

// A checked value's text builds the value parse_json builds, type included.
TEST(JsonReader, BuildsValuesAsTheParserBuildsThem) {
  for (const std::string& span :
       std::vector<std::string>{R"("x\n\u00e9")", R"("")", "0", "-0", "7", "-42", "9223372036854775807",
                                "-9223372036854775808", "9223372036854775808", "18446744073709551616", "1.0", "1e3",
                                "-0.5E-2", "true", "false", "null", R"({"a":[1,"b"]})", "[]", "\"caf\xC3\xA9 \xFF\""}) {
    const Value built = JsonReader::build(span);
    const Value parsed = parse_json(to_valid_utf8(span));
    EXPECT_EQ(built, parsed) << span;
    EXPECT_EQ(built.type(), parsed.type()) << span;
    EXPECT_EQ(built.is_number_unsigned(), parsed.is_number_unsigned()) << span;
  }
}

// What a walk of a rollout line sees: its "type" and, inside "payload", "type" and "call_id".
std::string describe(std::string_view text, JsonReader::Mode mode) {
  JsonReader r(text, mode);
  if (r.peek() != '{') return r.skip_value() && r.at_end() ? "not an object" : "broken";
  const auto show = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
  std::optional<std::string> type;
  std::optional<std::string> payload_type;
  std::optional<std::string> call_id;
  bool payload = false;
  std::string_view key;
  std::string_view raw;
  static_cast<void>(r.enter_object());
  for (bool first = true; r.next_member(first, key); first = false) {
    if (JsonReader::raw_equals(key, "type")) {
      type.reset();
      if (r.peek() != '"') {
        static_cast<void>(r.skip_value());
      } else if (r.string(raw)) {
        type = JsonReader::decode(raw);
      }
    } else if (JsonReader::raw_equals(key, "payload") && r.peek() == '{') {
      payload = true;
      payload_type.reset();
      call_id.reset();
      static_cast<void>(r.enter_object());
      for (bool inner = true; r.next_member(inner, key); inner = false) {
        std::optional<std::string>* slot = JsonReader::raw_equals(key, "type")      ? &payload_type
                                           : JsonReader::raw_equals(key, "call_id") ? &call_id
                                                                                    : nullptr;
        if (slot) slot->reset();
        if (slot && r.peek() == '"') {
          static_cast<void>(r.string(raw));
          *slot = JsonReader::decode(raw);
        } else {
          static_cast<void>(r.skip_value());
        }
      }
    } else {
      if (JsonReader::raw_equals(key, "payload")) payload = false;
      static_cast<void>(r.skip_value());
    }
  }
  if (r.failed() || !r.at_end()) return "broken";
  return show(type) + (payload ? " {" + show(payload_type) + " " + show(call_id) + "}" : " no payload");
}

// Skimming reads a valid line exactly as checking does, escapes included, and a line it cannot
// follow is broken in both modes.
TEST(JsonReader, SkimReadsValidTextAsCheckDoes) {
  struct Case {
    std::string text;
    std::string seen;
  };
  for (
      const Case& c : std::vector<Case>{
          {R"({"timestamp":"t","type":"response_item","payload":{"type":"message","content":[{"text":"a \"quoted\" {x}"}]}})",
           "response_item {message -}"},
          {R"({"payload":{"call_id":"c1","type":"function_call_output","output":"x\\"},"type":"response_item"})",
           "response_item {function_call_output c1}"},
          // Long strings: escaped quotes and runs of backslashes on either side of every 16 bytes.
          {R"({"payload":{"type":"function_call_output","output":"0123456789abcde\"q\" \\\" 0123456789 \\\\","call_id":"c2"},"type":"response_item"})",
           "response_item {function_call_output c2}"},
          {R"({"payload":{"type":"function_call_output","output":"0123456789abcdef0123456789abcd\\\\\\\"\"\\","call_id":"c3"},"type":"response_item"})",
           "response_item {function_call_output c3}"},
          // The last of repeated members counts, as when the line is parsed.
          {R"({"type":"a","payload":{"type":"x"},"type":"b","payload":7})", "b no payload"},
          {R"({"type":1,"payload":{"type":null,"call_id":["c"]}})", "- {- -}"},
          {R"(  { "type" : "a" , "payload" : { } }  )", "a {- -}"},
          {R"({})", "- no payload"},
          {R"([{"type":"a"}])", "not an object"},
          {R"("text")", "not an object"},
          {R"({"t\u0079pe":"a\u0062","payload":{"call_id":"c\"1"}})", "ab {- c\"1}"},
          {R"({"type":"a","payload":{"text":"unterminated)", "broken"},
          {R"({"type":"a"} trailing)", "broken"},
          {"", "broken"},
      }) {
    EXPECT_EQ(describe(c.text, JsonReader::Mode::Skim), c.seen) << c.text;
    EXPECT_EQ(describe(c.text, JsonReader::Mode::Check), c.seen) << c.text;
  }
  // What only checking refuses.
  for (const std::string text :
       {R"({"type":"a","payload":{"x":tru}})", R"({"type":"a","x":"\q"})", "{\"type\":\"a\tb\"}"}) {
    EXPECT_EQ(describe(text, JsonReader::Mode::Check), "broken") << text;
    EXPECT_NE(describe(text, JsonReader::Mode::Skim), "broken") << text;
    EXPECT_FALSE(JsonReader::valid(text)) << text;
  }
}

// Long strings are read in blocks: every escape, run of backslashes and raw character is judged
// as the parser judges it wherever it falls, across the blocks' edges and the hand-over from the
// first bytes.
TEST(JsonReader, ReadsLongStringsAcrossBlocks) {
  const std::vector<std::string> pieces{
      R"(\")",
      R"(\\)",
      R"(\\\")",
      R"(\\\\)",
      R"(\\\\\")",
      R"(\ud83d\ude00)",
      R"(\ud83dx)",
      R"(\udc00)",
      R"(\u12)",
      R"(\u00e9\/\b\f\r\t)",
      // The units of colourised output, and units close to and among the surrogates.
      R"(\u001b[32m\u001B[0m)",
      R"(\u0g1b)",
      R"(\u00!b)",
      R"(\uD7FF\uE000\uFFFF)",
      R"(\uDBFF\uDFFF)",
      R"(\ud83d\u001b)",
      R"(\u001b\ude00)",
      R"(\x)",
      "\t",
      std::string(1, '\x01'),
      "caf\xC3\xA9",
      "\xFF",
      R"(\)",
      R"(\\\)",
      "\"",
  };
  std::string dense;
  for (int i = 0; i < 40; ++i) dense += R"(\n)";
  for (const std::string& before : {std::string(), dense, std::string(70, 'a')}) {
    for (const std::string& piece : pieces) {
      for (std::size_t pad = 0; pad <= 70; ++pad) {
        const std::string text = "[\"" + before + std::string(pad, 'b') + piece + std::string(pad % 7, 'c') + "\", 1]";
        // Bytes that are not UTF-8 are read as parse_json reads them once replaced.
        const bool parses = try_parse_json(to_valid_utf8(text)).has_value();
        EXPECT_EQ(scans_whole(text), parses) << text;
        if (!parses) continue;
        JsonReader skim(text, JsonReader::Mode::Skim);
        EXPECT_TRUE(skim.skip_value() && skim.at_end()) << text;
      }
    }
  }
}

// Text is found in a string where it lies, whichever way the string spells it.
TEST(JsonReader, FindsDecodedTextInRawStrings) {
  struct Case {
    std::string raw;
    std::size_t end;  // just past the match; npos: not found
  };
  const std::string needle = "exited with code ";
  const std::size_t none = std::string_view::npos;
  for (const Case& c : std::vector<Case>{
           {"Process exited with code 2", 25},
           {R"(a\nexited with code 0)", 20},
           {R"(\u0065xited with code 0)", 22},
           {R"(exited with\u0020code 1)", 22},
           {R"(exited\twith code 1)", none},
           {"exited with cod", none},
           {"eexited with code 3", 18},
           {R"(\\exited with code 3)", 19},
           {"", none},
       }) {
    EXPECT_EQ(JsonReader::raw_find(c.raw, needle), c.end) << c.raw;
  }
  std::size_t at = 0;
  const std::string raw = R"(\u0031\n7\u00e9)";
  std::u32string seen;
  while (at < raw.size()) seen += JsonReader::raw_char(raw, at);
  EXPECT_EQ(seen, std::u32string(U"1\n7\u00e9"));
}

}  // namespace
}  // namespace tolvek::core
