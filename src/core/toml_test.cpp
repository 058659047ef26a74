/*
 * Checks that parse_toml turns down text that nests too deep or is too large, and still reads
 * ordinary text. The first test runs a table of texts: a row without an expected message must
 * parse, and a row with one must throw a ParseError whose message contains it. The bound's message
 * and the parser's own differ, so the match also shows which of the two stages refused the text.
 * The second test covers size.
 */
#include "core/toml.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"

namespace tolvek::core {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A key of `parts` dotted parts.
std::string dotted_key(std::size_t parts) { return "a" + repeated(".a", parts - 1); }

// Files nested deeper than the parser may recurse are refused unread, whatever makes them deep;
// the depth of ordinary configurations, and dots and brackets that are not nesting (in strings,
// comments, numbers), are read as before.
TEST(ParseToml, RefusesWhatNestsPastTheBoundAndReadsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    const char* refused;  // nullptr: parsed
  };
  // The bound is written out here, and the rows with 64 and 65 parts sit on either side of it, so
  // they change together with TOML_DEPTH_LIMIT. In the joint row neither half is too deep alone:
  // 40 header parts plus 30 key parts make 70.
  const char* deep = "nested more than 64 levels deep";
  const Case cases[] = {
      {"a Codex configuration",
       "model = \"o3\"\n[projects.\"/home/u/src/app.v2\"]\ntrust_level = \"trusted\"\n\n[mcp_servers.tolvek]\n"
       "command = \"tolvek\"\nargs = [\"mcp\", \"serve\"]\n[mcp_servers.tolvek.env]\nA = \"1.2.3\"\n",
       nullptr},
      {"a dotted key at the bound", dotted_key(64) + " = 1\n", nullptr},
      {"a dotted key 150,000 parts long", dotted_key(150000) + " = 1\n", deep},
      {"a dotted key one part past the bound", dotted_key(65) + " = 1\n", deep},
      {"a table header past the bound", "[" + dotted_key(65) + "]\nx = 1\n", deep},
      {"after a byte order mark", "\xEF\xBB\xBF[" + dotted_key(40) + "]\n" + dotted_key(30) + " = 1\n", deep},
      {"a header and a dotted key past the bound together", "[" + dotted_key(40) + "]\n" + dotted_key(30) + " = 1\n",
       deep},
      {"an array of tables past the bound", "[[" + dotted_key(64) + "]]\nx = 1\n", deep},
      {"quoted parts count", "[" + repeated("\"x.y\".", 70) + "z]\n", deep},
      {"arrays nested past the bound", "a = " + repeated("[", 100) + repeated("]", 100) + "\n", deep},
      {"inline tables nested past the bound", "a = " + repeated("{b = ", 100) + "1" + repeated("}", 100) + "\n", deep},
      {"an inline table's dotted key past the bound", "a = { " + dotted_key(70) + " = 1 }\n", deep},
      {"a long array of numbers", "a = [" + repeated("1.5, ", 20000) + "2.5]\n", nullptr},
      {"a long array over many lines", "a = [\n" + repeated("  [1.5, {x.y = 2.5}],\n", 2000) + "]\n", nullptr},
      {"many tables side by side", repeated("[[l.m]]\nv.w = 1.0\nx = {y = [1, [2]]}\n", 1000), nullptr},
      {"dots and brackets in strings and comments",
       "a = \"" + repeated(".[{", 200) + "\"\nb = '" + repeated(".[", 200) + "'\n# " + repeated(".[{", 200) +
           "\nc = \"\"\"\n" + repeated("[.{\n", 200) + "\"\"\"\nd = '''" + repeated("a.[", 200) + "'''\n",
       nullptr},
      {"an escaped quote keeps the string open", "a = \"\\\"" + repeated(".[", 100) + "\"\n", nullptr},
      {"not TOML", "[[[", "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.refused) {
      EXPECT_NO_THROW(static_cast<void>(parse_toml(c.text)));
      continue;
    }
    try {
      static_cast<void>(parse_toml(c.text));
      ADD_FAILURE() << "parsed";
    } catch (const ParseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
    }
  }
}

TEST(ParseToml, RefusesATextOverTheSizeLimit) {
  // Well-formed and one level deep, so only the size check can refuse it; the five characters
  // before the x's and the two after put it 7 bytes over.
  const std::string text = "a = \"" + std::string(TOML_SIZE_LIMIT, 'x') + "\"\n";
  EXPECT_THROW(static_cast<void>(parse_toml(text)), ParseError);
}

}  // namespace
}  // namespace tolvek::core
