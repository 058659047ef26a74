#include "core/json_fields.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"

namespace tolvek::core {
namespace {

// The three fields a rollout walk asks of a line, shown as "a=<span> a.x=<span> b=<span>" (a dash
// for an absent one), or "refused".
std::string read_three(std::string_view text, JsonReader::Mode mode) {
  static const JsonFields fields{{"a"}, {"a", "x"}, {"b"}};
  std::array<std::string_view, 3> spans;
  if (!fields.read(text, spans, mode)) return "refused";
  const auto show = [](std::string_view span) { return span.empty() ? std::string("-") : std::string(span); };
  return "a=" + show(spans[0]) + " a.x=" + show(spans[1]) + " b=" + show(spans[2]);
}

TEST(JsonFields, ReadsTheFieldsWhereTheyLie) {
  struct Case {
    std::string text;
    std::string seen;
  };
  for (const Case& c : std::vector<Case>{
           // Fields in any order, values as written.
           {R"({"b":-1.5e+3,"a":{"x":"y"}})", R"(a={"x":"y"} a.x="y" b=-1.5e+3)"},
           {R"({"a":{"w":[1,{"x":2}],"x":true},"c":null})", R"(a={"w":[1,{"x":2}],"x":true} a.x=true b=-)"},
           {R"(  { "b" : [ ] , "a" : { "x" : 0 } }  )", "a={ \"x\" : 0 } a.x=0 b=[ ]"},
           // Escapes: a key spelled with them is the key; a value keeps its own.
           {R"({"\u0061":{"\u0078":"q\"\n\u00e9"},"\u0062":"\\"})",
            R"(a={"\u0078":"q\"\n\u00e9"} a.x="q\"\n\u00e9" b="\\")"},
           {R"({"a\u0000":1,"ab":2,"B":3})", "a=- a.x=- b=-"},
           // The last of repeated keys counts, as parse_json keeps it, and forgets what the earlier
           // one held further down.
           {R"({"b":1,"b":2})", "a=- a.x=- b=2"},
           {R"({"a":{"x":1},"a":{"y":2}})", R"(a={"y":2} a.x=- b=-)"},
           {R"({"a":{"x":1},"a":5})", "a=5 a.x=- b=-"},
           {R"({"a":{"x":1,"x":[3]}})", R"(a={"x":1,"x":[3]} a.x=[3] b=-)"},
           // A path through anything but an object finds nothing.
           {R"({"a":[{"x":1}],"b":{"a":{"x":2}}})", R"(a=[{"x":1}] a.x=- b={"a":{"x":2}})"},
           {R"({"a":"{\"x\":1}"})", R"(a="{\"x\":1}" a.x=- b=-)"},
           {"{}", "a=- a.x=- b=-"},
           // Not one object.
           {R"([{"a":1}])", "refused"},
           {R"("a")", "refused"},
           {R"({"a":1} {"b":2})", "refused"},
           {"", "refused"},
       }) {
    EXPECT_EQ(read_three(c.text, JsonReader::Mode::Check), c.seen) << c.text;
    EXPECT_EQ(read_three(c.text, JsonReader::Mode::Skim), c.seen) << c.text;
  }
}

// A check reads a text whole or not at all: whatever parse_json refuses (once bytes that are not
// UTF-8 read as U+FFFD, as every reader of agents' logs reads them) gives no field, however far
// from the fields the fault lies. A skim looks only at where values end.
TEST(JsonFields, ACheckRefusesWhatTheParserRefuses) {
  const std::string deep_ok = R"({"b":)" + std::string(999, '[') + std::string(999, ']') + "}";
  const std::string too_deep = R"({"b":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  for (const std::string& text : std::vector<std::string>{
           R"({"a":{"x":1},"b":01})",
           R"({"a":{"x":1},"b":1.})",
           R"({"a":{"x":1},"b":tru})",
           R"({"a":{"x":1},"b":"\q"})",
           R"({"a":{"x":1},"b":"\u12"})",
           R"({"a":{"x":1},"b":"\udc00"})",
           R"({"a":{"x":1},"b":"\ud800\u0041"})",
           "{\"a\":{\"x\":1},\"b\":\"tab\there\"}",
           R"({"a":{"x":1},"b":[1,]})",
           R"({"a":{"x":1,},"b":2})",
           R"({"a":{"x":1}"b":2})",
           R"({"a":{"x":1},"b":"unterminated})",
           "{\"a\":{\"x\":1},\"b\":1\xFF}",
           "{\"a\":{\"x\":\"caf\xC3\xA9 \xFF\"}}",
           R"({"a":{"x":"\ud83d\ude00"},"b":[true,false,null,-0.0E-1]})",
           R"({"a":{"x":1},"b":1e400})",
           R"({"a":{"x":-1e400},"b":2})",
           R"({"a":{"x":1e-400},"b":[1e308]})",
           R"({"a":{"x":1},"b":)" + std::string(401, '9') + "}",
           R"({"a":{"x":)" + std::string(309, '9') + "}}",
           std::string("{\"a\":{\"x\":1}}\0trailing", 19),
           deep_ok,
           too_deep,
       }) {
    const std::optional<Value> parsed = try_parse_json(to_valid_utf8(text));
    const bool accepted = parsed && parsed->is_object();
    EXPECT_EQ(read_three(text, JsonReader::Mode::Check) != "refused", accepted) << text.substr(0, 60);
  }
  EXPECT_EQ(read_three(R"({"a":{"x":tru},"b":"\q"})", JsonReader::Mode::Skim), R"(a={"x":tru} a.x=tru b="\q")");
}

}  // namespace
}  // namespace tolvek::core
