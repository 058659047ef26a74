/*
 * Runs the look over small texts with one top-level key and two keys inside "payload", and
 * compares a one-line summary of each answer. The summary keeps apart the three outcomes a caller
 * has to tell from each other: no sure answer, a value that is not an object, and an object with
 * its members.
 */
#include "core/json_peek.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tolvek::core {
namespace {

constexpr std::array<std::string_view, 1> kTop = {"type"};
constexpr std::array<std::string_view, 2> kNested = {"type", "call_id"};

// A dash stands for an asked member that is absent or not a string, so {"type":1} and {} both
// begin with "-".
std::string describe(std::string_view text) {
  const auto peek = peek_json_object(text, kTop, "payload", kNested);
  if (!peek) return "unsure";
  if (!peek->is_object) return "not an object";
  const auto show = [](const std::optional<std::string_view>& v) { return v ? std::string(*v) : std::string("-"); };
  return show(peek->top[0]) + (peek->nested_is_object ? " {" + show(peek->nested[0]) + " " + show(peek->nested[1]) + "}" : " no payload");
}

TEST(JsonPeek, ReadsTheAskedMembersWithoutParsing) {
  struct Case {
    std::string text;
    std::string seen;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"timestamp":"t","type":"response_item","payload":{"type":"message","content":[{"text":"a \"quoted\" {x}"}]}})",
            "response_item {message -}"},
           {R"({"payload":{"call_id":"c1","type":"function_call_output","output":"x\\"},"type":"response_item"})",
            "response_item {function_call_output c1}"},
           // The last of repeated members counts, as when the line is parsed.
           {R"({"type":"a","payload":{"type":"x"},"type":"b","payload":7})", "b no payload"},
           {R"({"type":1,"payload":{"type":null,"call_id":["c"]}})", "- {- -}"},
           {R"(  { "type" : "a" , "payload" : { } }  )", "a {- -}"},
           {R"({})", "- no payload"},
           {R"([{"type":"a"}])", "not an object"},
           {R"("text")", "not an object"},
           // Escapes in keys or in the values asked for, and text it cannot follow: unsure.
           {R"({"t\u0079pe":"a"})", "unsure"},
           {R"({"type":"a\u0062"})", "unsure"},
           {R"({"type":"a","payload":{"call_id":"c\"1"}})", "unsure"},
           {R"({"type":"a","payload":{"text":"unterminated)", "unsure"},
           {R"({"type":"a"} trailing)", "unsure"},
           {"", "unsure"},
       }) {
    EXPECT_EQ(describe(c.text), c.seen) << c.text;
  }
}

}  // namespace
}  // namespace tolvek::core
