/*
 * Compares the scanner's verdict with try_parse_json's over a table of texts, then pulls single
 * members out of an object without building the rest, then tries bytes that are not UTF-8.
 */
#include "core/json_scan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"

namespace tolvek::core {
namespace {

bool scans_whole(std::string_view text) {
  JsonScanner s(text);
  // In `{"a": 1} x` a complete value comes first, so at_end() is what turns the trailing text into
  // a refusal.
  return s.skip_value() && s.at_end();
}

// The scanner must accept exactly what parse_json accepts.
TEST(JsonScanner, AcceptsWhatParseJsonAccepts) {
  const std::string deep_ok = std::string(1000, '[') + std::string(1000, ']');
  const std::string too_deep = std::string(1001, '[') + std::string(1001, ']');
  const std::string cases[] = {
      R"({"a": [1, -2.5e+3, true, false, null, "x\"y\\z\u00e9\ud83d\ude00"], "b": {}})",
      R"([])", R"("plain")", R"(0)", R"(-0.0E-1)", " {\"a\" :\t1 } ",
      R"({"a": 01})", R"({"a": 1.})", R"({"a": .5})", R"({"a": 1e})", R"({"a": -})",
      R"({"a": tru})", R"({"a": truex})", R"({"a": nul})", R"([1,])", R"({"a":1,})", R"({"a" 1})",
      R"({a: 1})", R"({"a": "\x"})", R"({"a": "\u12"})", R"({"a": "\ud800"})", R"({"a": "\udc00"})",
      R"({"a": "\ud800\u0041"})", "{\"a\": \"tab\there\"}", R"({"a": "unterminated})", R"({"a": 1} x)",
      R"({"a": 1}})", R"([[[]]])", R"([[[]])", "", "   ", "{\"a\": \"caf\xC3\xA9\"}", deep_ok, too_deep,
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(scans_whole(text), try_parse_json(text).has_value()) << text.substr(0, 60);
  }
}

TEST(JsonScanner, WalksMembersAndBuildsOnlyWhatIsAsked) {
  JsonScanner s(R"({"skip": {"big": [1, 2, "three"]}, "ty\u0070e": "assistant", "usage": {"input_tokens": 5}})");
  ASSERT_TRUE(s.enter_object());
  std::string_view key;
  std::string type;
  Value usage;
  for (bool first = true; s.next_member(first, key); first = false) {
    if (JsonScanner::raw_equals(key, "type")) {
      std::string_view raw;
      ASSERT_TRUE(s.string(raw));
      type = JsonScanner::decode(raw);
    } else if (JsonScanner::raw_equals(key, "usage")) {
      std::string_view span;
      ASSERT_TRUE(s.skip_value(&span));
      usage = JsonScanner::build(span);
    } else {
      // Every branch has to consume the member's value, or the next next_member call would start
      // in the middle of it.
      ASSERT_TRUE(s.skip_value());
    }
  }
  // A false from next_member ends the loop but does not show why, so failure and leftover text are
  // ruled out separately.
  EXPECT_FALSE(s.failed());
  EXPECT_TRUE(s.at_end());
  EXPECT_EQ(type, "assistant");
  EXPECT_EQ(usage, Value({{"input_tokens", 5}}));
}

TEST(JsonScanner, BytesThatAreNotUtf8AreAcceptedInStringsOnly) {
  EXPECT_TRUE(scans_whole("{\"a\": \"x\xFFy\"}"));
  EXPECT_FALSE(scans_whole("{\"a\": 1\xFF}"));
  // The single byte FF decodes to EF BF BD, the UTF-8 form of U+FFFD, and its neighbours are kept.
  EXPECT_EQ(JsonScanner::decode("x\xFFy"), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace tolvek::core
