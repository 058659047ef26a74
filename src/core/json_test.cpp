/*
 * Pins the exact text dump_json writes, what parse_json takes or refuses and at which position,
 * and how reindent_json relates to both. Expected output is compared byte for byte, so a change in
 * spacing, escaping or number format shows up here. Parsed values are checked against Value::parse
 * or values built by hand, and the round trip then ties the writer and the reader together. One
 * sample document, built on first use and shared read-only, serves the three style checks.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvek::core {
namespace {

const Value& sample() {
  static const Value v =
      Value::parse(R"({"name":"x","list":[1,2.5,true,null],"empty":{},"none":[],"nested":{"a":[{}]}})");
  return v;
}

TEST(JsonDump, ThreeStyles) {
  EXPECT_EQ(dump_json(sample(), JsonStyle::Compact),
            R"({"name":"x","list":[1,2.5,true,null],"empty":{},"none":[],"nested":{"a":[{}]}})");
  EXPECT_EQ(dump_json(sample(), JsonStyle::Default),
            R"({"name": "x", "list": [1, 2.5, true, null], "empty": {}, "none": [], "nested": {"a": [{}]}})");
  // Empty containers stay on one line even when indented, and the text ends with a newline, which
  // the other two styles do not add.
  EXPECT_EQ(dump_json(sample(), JsonStyle::Indent2),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"nested\": {\n"
            "    \"a\": [\n"
            "      {}\n"
            "    ]\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(dump_json(Value::array(), JsonStyle::Indent2), "[]\n");
  EXPECT_EQ(dump_json("s", JsonStyle::Indent2), "\"s\"\n");
}

// The keys go in as z, a, m, so sorted output would fail.
TEST(JsonDump, KeepsKeyOrder) {
  Value v = Value::object();
  v["z"] = 1;
  v["a"] = 2;
  v["m"] = 3;
  EXPECT_EQ(dump_json(v), R"({"z":1,"a":2,"m":3})");
}

TEST(JsonDump, EscapesStringsLikePython) {
  struct Case {
    std::string in;
    bool ensure_ascii;
    std::string expected;
  };
  // With ensure_ascii, a code point past U+FFFF is written as a surrogate pair: F0 9F 98 80 is
  // U+1F600, less 0x10000 that is 0xF600, whose upper ten bits 0x3D give d83d and lower ten bits
  // 0x200 give de00. Malformed bytes become U+FFFD in both modes, escaped or as EF BF BD. The
  // explicit length 3 keeps the leading NUL in its string.
  const std::vector<Case> cases = {
      {"plain", true, "\"plain\""},
      {"q\"b\\s/", true, "\"q\\\"b\\\\s/\""},
      {"\n\r\t\b\f", true, "\"\\n\\r\\t\\b\\f\""},
      {std::string("\0\x01\x1f", 3), true, "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", true, "\"\\u007f\""},
      {"\x7f", false, "\"\x7f\""},
      {"caf\xc3\xa9", true, "\"caf\\u00e9\""},
      {"caf\xc3\xa9", false, "\"caf\xc3\xa9\""},
      {"\xe2\x82\xac", true, "\"\\u20ac\""},
      {"\xef\xbb\xbf", true, "\"\\ufeff\""},
      {"\xf0\x9f\x98\x80", true, "\"\\ud83d\\ude00\""},
      {"\xf0\x9f\x98\x80", false, "\"\xf0\x9f\x98\x80\""},
      {"\xf4\x8f\xbf\xbf", true, "\"\\udbff\\udfff\""},
      {"bad\xff", true, "\"bad\\ufffd\""},
      {"bad\xc3", false, "\"bad\xef\xbf\xbd\""},
      {"\xed\xa0\x80", true, "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(dump_json(c.in, JsonStyle::Compact, c.ensure_ascii), c.expected) << c.in;
  // Keys go through the same escaping as values, and escaping to ASCII is the default.
  EXPECT_EQ(dump_json(Value::object({{"\xc3\xa9", 1}})), "{\"\\u00e9\":1}");
}

TEST(JsonDump, NumbersLikePython) {
  struct Case {
    Value v;
    const char* expected;
  };
  // A double keeps a mark of its type, so 1.0 does not shrink to 1, and exponents have at least
  // two digits. JSON has no infinity or NaN, hence null. The two integer limits need signed and
  // unsigned storage respectively: neither type holds both.
  const std::vector<Case> cases = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {-1.5e-7, "-1.5e-07"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_json(c.v), c.expected);
}

TEST(JsonParse, ReadsStrictJson) {
  EXPECT_EQ(parse_json(R"( {"b": [1, 2.0, "x"], "a": null} )"), Value::parse(R"({"b": [1, 2.0, "x"], "a": null})"));
  // A leading byte-order mark is skipped, not reported as a stray character.
  EXPECT_EQ(parse_json("\xef\xbb\xbf[1]"), Value::array({1}));
  EXPECT_EQ(parse_json("\"\\ud83d\\ude00\""), Value("\xf0\x9f\x98\x80"));
  // A repeated key keeps its first position and its last value.
  EXPECT_EQ(dump_json(parse_json(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
  // Beyond 64 bits an integer becomes the nearest double.
  EXPECT_TRUE(parse_json("18446744073709551616").is_number_float());
  // This is the largest unsigned 64-bit value, one below the number above, so the pair fixes
  // exactly where integers turn into doubles.
  EXPECT_EQ(parse_json("18446744073709551615"), Value(std::numeric_limits<std::uint64_t>::max()));
}

TEST(JsonParse, RejectsWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string prefix;
  };
  // Columns start at 1 and count characters, not bytes: the three-byte euro sign takes column 2
  // alone, so the control character after it is at column 3. In `{"a": 1,}` the brace that should
  // have been a key is the ninth character. An embedded NUL is refused as trailing text and does
  // not end the input. Numbers too large for a double are errors too, and for those two rows the
  // column is left open.
  const std::vector<Case> cases = {
      {"", "line 1, column 1: "},
      {"{\"a\": 1,}", "line 1, column 9: "},
      {"{\n  \"a\": tru\n}", "line 2, column 11: "},  // where reading stopped
      {"[1] [2]", "line 1, column 5: "},
      {"// c\n1", "line 1, column 1: "},
      {"{'a': 1}", "line 1, column 2: "},
      {"\"\xe2\x82\xac\x01\"", "line 1, column 3: "},
      {"\"bad \xff utf8\"", "line 1, column 6: "},
      {"NaN", "line 1, column 1: "},
      {"[1e400]", "line 1, column "},
      {"[1" + std::string(400, '0') + "]", "line 1, column "},
      {std::string("{\"a\":1}\0garbage", 15), "line 1, column 8: "},
      {std::string("[1]\n \0", 6), "line 2, column 2: "},
  };
  for (const auto& c : cases) {
    try {
      static_cast<void>(parse_json(c.text));
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const core::ParseError& e) {
      // Only the position is compared; the wording after it may change freely.
      EXPECT_EQ(std::string(e.what()).substr(0, c.prefix.size()), c.prefix) << e.what();
    }
    // The same text must give an empty result here, where parse_json throws.
    EXPECT_FALSE(try_parse_json(c.text).has_value());
  }
}

TEST(JsonParse, RefusesAbsurdNesting) {
  // The brackets balance, so depth is the only reason to refuse this text, and the refusal must be
  // an ordinary ParseError.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(parse_json(deep), core::ParseError);
  const std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_NO_THROW(parse_json(ok));
}

TEST(JsonRoundTrip, DumpThenParse) {
  // Covers what a style or escape mode could damage: characters beyond ASCII, a newline inside a
  // string, a negative integer, a fraction, a large exponent and an empty key.
  const Value v = Value::parse(R"({"s":"\u00e9\ud83d\ude00\n","n":[-1,0.5,1e300],"o":{"":{}}})");
  for (auto style : {JsonStyle::Compact, JsonStyle::Default, JsonStyle::Indent2}) {
    for (bool ascii : {true, false}) EXPECT_EQ(parse_json(dump_json(v, style, ascii)), v);
  }
}

TEST(JsonParse, LargeObjectsKeepFirstPositionAndLastValue) {
  // Past the few keys that are found by a scan, keys are hashed: the same rule must hold, and an
  // object of a hundred thousand keys (a hostile hook payload) reads in linear time.
  std::string text = "{";
  for (int i = 0; i < 100000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Two keys repeat after all 100000 are in, one near the front and one at the very end. The size
  // must therefore stay 100000, k5 must still be sixth, and both must carry their new values.
  text += "\"k5\":\"again\",\"k99999\":[1]}";
  const Value v = parse_json(text);
  ASSERT_EQ(v.size(), 100000u);
  EXPECT_EQ(v.begin().key(), "k0");
  EXPECT_EQ(v["k5"], "again");
  EXPECT_EQ(std::next(v.begin(), 5).key(), "k5");
  EXPECT_EQ(v["k99999"], Value::array({1}));
  EXPECT_EQ((--v.end()).key(), "k99999");
}

// Laid out again exactly as dump_json lays out the parsed value, except that integers keep every
// digit; refused where parse_json refuses.
TEST(JsonReindent, MatchesTheIndentedDumpAndKeepsLongIntegers) {
  const char* documents[] = {
      R"({"name":"x","list":[1,2.5,true,null],"empty":{},"none":[],"nested":{"a":[{}]}})",
      R"(  ["\u00e9\ud83d\ude00", "tab\t", 1e3, -0.0, 18446744073709551615, -9223372036854775808] )",
      "\xEF\xBB\xBF{\"bom\": 1}",
      "7",
  };
  for (const char* document : documents) {
    // Floats are normalised as the dump does, so 1e3 must come out in the same form as after
    // parsing; only integers are copied digit for digit.
    EXPECT_EQ(reindent_json(document), dump_json(parse_json(document), JsonStyle::Indent2)) << document;
  }
  EXPECT_EQ(reindent_json(R"({"n": [123456789012345678901234567890, -18446744073709551616]})"),
            "{\n  \"n\": [\n    123456789012345678901234567890,\n    -18446744073709551616\n  ]\n}\n");
  for (const std::string& bad : {std::string("{\"a\": }"), std::string("[1,]"), std::string(1001, '[')}) {
    EXPECT_THROW(reindent_json(bad), core::ParseError) << bad.substr(0, 10);
  }
}

}  // namespace
}  // namespace tolvek::core
