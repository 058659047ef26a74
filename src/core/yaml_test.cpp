/*
 * Checks the YAML loader and dumper from three sides: tables of input with the exact value
 * expected, tables of values with the exact text expected, and random values written and read
 * back. Comparison mostly goes through a strict helper or through dump_json, because an integer
 * read as a float, or a key in another place, would otherwise pass unnoticed. A second helper
 * loads a scalar in the position of a mapping value, where the typing rules apply. The random part
 * draws everything from one seeded engine, so the seed printed on failure is enough to build the
 * failing value again.
 */
#include "core/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/json.hpp"

namespace tolvek::core {
namespace {

// Same value, same types (1 is not 1.0 here), same key order.
bool same(const Value& a, const Value& b) {
  // The type goes first because the value's own equality may treat numbers of different types as
  // equal. Every later branch can then test a alone and rely on b having the same type.
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    // Plain == is wrong at both ends here: NaN never equals itself, and 0.0 equals -0.0. NaN
    // therefore matches NaN, and zeros must also agree in sign.
    return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    // The sizes are equal at this point, so index i is valid in both lists.
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both iterators move in step, so keys are compared by position: {a, b} and {b, a} differ,
    // which a lookup by key would not show. The size check above keeps y from running past its
    // end.
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !same(x.value(), y.value())) return false;
    }
    return true;
  }
  // What is left is null, booleans, integers and text, already known to be of one type, so plain
  // equality is exact.
  return a == b;
}

// An empty text gives "v: ", a key without a value, which is how the table below gets its null
// case. The result is returned by value, so it outlives the loaded document.
Value scalar_of(const std::string& yaml_text) { return load_yaml("v: " + yaml_text)["v"]; }

const double kInf = std::numeric_limits<double>::infinity();

// Each text is loaded through scalar_of and compared with same(), so "1." has to give the double
// 1.0 and not the integer 1. The near misses matter as much as the matches: they must stay text.
TEST(YamlLoad, ImplicitTypesOfPlainScalars) {
  struct Case {
    std::string text;
    Value expected;
  };
  // Colons mean base 60: 190:20:30.15 is 190*3600 + 20*60 + 30.15 = 685230.15, and 1:5 is 65.
  // "1:60" stays text because 60 is no base-60 digit, and "0:30" because the first group may not
  // start with 0. A float needs a dot and a signed exponent, so "1e3" and "1.5e3" are text too.
  // The integers step over the 64-bit edges: one past the unsigned maximum turns into the double
  // 2^64.
  const std::vector<Case> cases = {
      // booleans: exactly these spellings
      {"yes", true},
      {"Yes", true},
      {"YES", true},
      {"no", false},
      {"No", false},
      {"NO", false},
      {"true", true},
      {"True", true},
      {"TRUE", true},
      {"false", false},
      {"False", false},
      {"FALSE", false},
      {"on", true},
      {"On", true},
      {"ON", true},
      {"off", false},
      {"Off", false},
      {"OFF", false},
      {"y", "y"},
      {"n", "n"},
      {"Y", "Y"},
      {"N", "N"},
      {"yES", "yES"},
      {"tRUE", "tRUE"},
      // null
      {"~", nullptr},
      {"null", nullptr},
      {"Null", nullptr},
      {"NULL", nullptr},
      {"", nullptr},
      {"nULL", "nULL"},
      {"none", "none"},
      // integers
      {"0", 0},
      {"10", 10},
      {"-10", -10},
      {"+10", 10},
      {"1_000", 1000},
      {"0b1010", 10},
      {"-0b11", -3},
      {"0b1_1", 3},
      {"0x1F", 31},
      {"0x1f", 31},
      {"-0x_1F", -31},
      {"010", 8},
      {"-010", -8},
      {"0_7", 7},
      {"00", 0},
      {"09", "09"},
      {"08", "08"},
      {"0o17", "0o17"},
      {"0B1", "0B1"},
      {"0X1F", "0X1F"},
      {"1:30", 90},
      {"-1:30", -90},
      {"1:30:15", 5415},
      {"1:60", "1:60"},
      {"1:5", 65},
      {"0:30", "0:30"},
      {"1__0", 10},
      {"_1", "_1"},
      {"0b_", "0b_"},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 18446744073709551616.0},
      // floats
      {"1.0", 1.0},
      {"1.", 1.0},
      {"-1.5", -1.5},
      {"+1.5", 1.5},
      {".5", 0.5},
      {"-.5", "-.5"},
      {"1.5e+3", 1500.0},
      {"1.5E-3", 0.0015},
      {"1.e+3", 1000.0},
      {"1.5e3", "1.5e3"},
      {"1e3", "1e3"},
      {"1e+3", "1e+3"},
      {".5e+1", 5.0},
      {"1_000.5", 1000.5},
      {"1.0_5", 1.05},
      {".", "."},
      {".inf", kInf},
      {"-.inf", -kInf},
      {"+.Inf", kInf},
      {".INF", kInf},
      {".Inf", kInf},
      {".iNF", ".iNF"},
      {"inf", "inf"},
      {"1:30.5", 90.5},
      {"-1:30.", -90.0},
      {"190:20:30.15", 685230.15},
      {"6.8523015e+5", 685230.15},
      // timestamps stay text
      {"2001-12-14", "2001-12-14"},
      {"2001-12-14t21:59:43.10-05:00", "2001-12-14t21:59:43.10-05:00"},
      {"2001-12-14 21:59:43.10 -5", "2001-12-14 21:59:43.10 -5"},
      // quoted scalars are always text
      {"'123'", "123"},
      {"\"yes\"", "yes"},
      {"''", ""},
      {"'~'", "~"},
      {"\"1.0\"", "1.0"},
      // explicit tags
      {"!!str 123", "123"},
      {"!!str yes", "yes"},
      {"!!str", ""},
      {"!!int \"42\"", 42},
      {"!!int 0x10", 16},
      {"!!float 1", 1.0},
      {"!!float 1e3", 1000.0},
      {"!!float '.inf'", kInf},
      {"!!bool 'yes'", true},
      {"!!bool OFF", false},
      {"!!null whatever", nullptr},
      {"!!timestamp 2001-12-14", "2001-12-14"},
      // other text
      {"hello world", "hello world"},
      {"a:b", "a:b"},
      {"-a", "-a"},
      {"=", "="},
  };
  for (const auto& c : cases) {
    Value got;
    // A throw ends the test at once, since there is no value to compare; a mere mismatch below is
    // recorded and the loop goes on, so one run lists all wrong cases.
    ASSERT_NO_THROW(got = scalar_of(c.text)) << c.text;
    EXPECT_TRUE(same(got, c.expected)) << c.text << " -> " << got.dump() << ", expected " << c.expected.dump();
  }
  // NaN is checked apart from the table with isnan. Three spellings count, and none takes a sign,
  // so "-.nan" and ".Nan" are text.
  EXPECT_TRUE(std::isnan(scalar_of(".nan").get<double>()));
  EXPECT_TRUE(std::isnan(scalar_of(".NaN").get<double>()));
  EXPECT_TRUE(std::isnan(scalar_of(".NAN").get<double>()));
  EXPECT_EQ(scalar_of("-.nan"), "-.nan");
  EXPECT_EQ(scalar_of(".Nan"), ".Nan");
}

// Without a tag, content that fits no type falls back to text. With a tag there is no fallback:
// unfit content ("!!int abc"), the wrong kind of node ("!!str [a]", "!!seq {}") and an unknown tag
// must all throw.
TEST(YamlLoad, BadExplicitTagsFail) {
  for (const char* text : {"!!int abc", "!!float x", "!!bool maybe", "!!str [a]", "!custom x", "!!seq {}"}) {
    EXPECT_THROW(scalar_of(text), core::ParseError) << text;
  }
}

TEST(YamlLoad, DocumentsAndStructure) {
  // Nothing at all, a lone comment and an explicit but empty document all count as an empty
  // document.
  EXPECT_TRUE(load_yaml("").is_null());
  EXPECT_TRUE(load_yaml("# only a comment\n").is_null());
  EXPECT_TRUE(load_yaml("---\n...\n").is_null());
  // The byte order mark must be dropped, or it would become part of the first key. The literal is
  // split because a hex escape takes as many hex digits as follow, so "\xbf" directly before "a"
  // would be read as one escape.
  EXPECT_EQ(load_yaml("\xef\xbb\xbf"
                      "a: 1\n"),
            Value::object({{"a", 1}}));
  // Only the first document is read.
  EXPECT_EQ(load_yaml("a: 1\n---\nb: 2\n"), Value::object({{"a", 1}}));
  EXPECT_EQ(load_yaml("- a\n- [b, {c: d}]\n- {}\n"), Value::parse(R"(["a", ["b", {"c": "d"}], {}])"));
  // The literal block keeps its inner line break while the folded one turns it into a space; both
  // keep a single final newline.
  EXPECT_EQ(load_yaml("text: |\n  line 1\n  line 2\nfolded: >\n  a\n  b\n"),
            Value::object({{"text", "line 1\nline 2\n"}, {"folded", "a b\n"}}));
  EXPECT_EQ(load_yaml("plain scalar"), "plain scalar");
}

TEST(YamlLoad, NonTextKeysBecomeTheirTextForm) {
  // Keys are typed first and turned into text afterwards, so 0x10 becomes "16". null and ~ both
  // become "None": the second replaces the value c with f but stays in third place.
  const Value v = load_yaml("1: a\ntrue: b\nnull: c\n1.5: d\n0x10: e\n~: f\n");
  EXPECT_EQ(dump_json(v), R"({"1":"a","True":"b","None":"f","1.5":"d","16":"e"})");
  // Lists and mappings have no text form as keys, in block style or in flow style.
  EXPECT_THROW(load_yaml("? [a]\n: b\n"), core::ParseError);
  EXPECT_THROW(load_yaml("{a: 1}: b\n"), core::ParseError);
}

TEST(YamlLoad, DuplicateKeyKeepsFirstPositionAndLastValue) {
  EXPECT_EQ(dump_json(load_yaml("a: 1\nb: 2\na: 3\n")), R"({"a":3,"b":2})");
  // The later value replaces the earlier one whole; a mapping and a list under one key are not
  // combined.
  EXPECT_EQ(dump_json(load_yaml("a: {x: 1}\na: [2]\n")), R"({"a":[2]})");
  // The integer 1 and the text '1' collide because duplicates are judged by the text form of the
  // key.
  EXPECT_EQ(dump_json(load_yaml("1: a\n'1': b\n")), R"({"1":"b"})");
}

// For a list of merged mappings the expected order shows how precedence works: *b goes in first
// with k and only_b, then *a overwrites k in its place and appends only_a. The result is k,
// only_b, only_a with k from *a.
TEST(YamlLoad, AliasesAndMergeKeys) {
  EXPECT_EQ(dump_json(load_yaml("base: &b {x: 1, y: 2}\ncopy: *b\nlist: [&s str, *s]\n")),
            R"({"base":{"x":1,"y":2},"copy":{"x":1,"y":2},"list":["str","str"]})");
  // Merged keys come before the mapping's own keys wherever "<<" stands. Here x and y take the
  // first places from the base, the own y: 3 then overrides the merged 2 in place, and z follows.
  EXPECT_EQ(dump_json(load_yaml("base: &b {x: 1, y: 2}\nderived:\n  y: 3\n  <<: *b\n  z: 4\n")),
            R"({"base":{"x":1,"y":2},"derived":{"x":1,"y":3,"z":4}})");
  // In a list of merged mappings the earlier one wins.
  EXPECT_EQ(dump_json(load_yaml("a: &a {k: a, only_a: 1}\nb: &b {k: b, only_b: 2}\nm:\n  <<: [*a, *b]\n")["m"]),
            R"({"k":"a","only_b":2,"only_a":1})");
  // Quotes make "<<" an ordinary key, so its value may be plain text; the unquoted form on the
  // next line needs a mapping or a list of mappings.
  EXPECT_EQ(load_yaml("'<<': x\n"), Value::object({{"<<", "x"}}));
  EXPECT_THROW(load_yaml("m:\n  <<: 5\n"), core::ParseError);
  EXPECT_THROW(load_yaml("a: *missing\n"), core::ParseError);
  // An alias inside the node it names would make a value that contains itself, which a tree cannot
  // hold.
  EXPECT_THROW(load_yaml("a: &x [1, *x]\n"), core::ParseError);
  // Defining an anchor name twice is an error, even when no alias uses it.
  EXPECT_THROW(load_yaml("a: &x 1\nb: &x 2\n"), core::ParseError);
}

TEST(YamlLoad, AliasBombFailsInsteadOfExpanding) {
  // The first level holds 9 scalars and nine more levels, b to j, each name the one before nine
  // times. Expanded in full, j alone would have 9^10 = 3,486,784,401 leaves from ten short lines.
  std::string bomb = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    // The first alias has no comma before it, so the level after a reads "b: &b [*a, *a, ...]".
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = c;
  }
  // The message is checked as well as the type, because a slip in the generated text would also
  // raise a ParseError and hide that the limit was never reached.
  try {
    static_cast<void>(load_yaml(bomb));
    FAIL() << "expanded an alias bomb";
  } catch (const core::ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("aliases expand"), std::string::npos) << e.what();
  }
  // A large scalar repeated through aliases is bounded too.
  std::string wide = "a: &a '" + std::string(1 << 20, 'x') + "'\nb: [";
  // With the last one added below, 101 aliases of 1 MiB each ask for more than the 64 MiB allowed.
  // They add just 101 nodes, so the limit on text has to trip, not the one on nodes.
  for (int i = 0; i < 100; ++i) wide += "*a, ";
  wide += "*a]\n";
  EXPECT_THROW(load_yaml(wide), core::ParseError);
}

// The two depths lie well on either side of the bound of 512. Far beyond it the loader must report
// an error, since recursion that deep could exhaust the stack.
TEST(YamlLoad, RefusesDeepNesting) {
  EXPECT_THROW(load_yaml(std::string(100000, '[') + std::string(100000, ']')), core::ParseError);
  EXPECT_NO_THROW(load_yaml(std::string(200, '[') + std::string(200, ']')));
}

TEST(YamlLoad, ErrorsAreYamlErrors) {
  struct Case {
    std::string text;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {"a: b: c\n", "line 1, column 5: "},
      {"a: [1, 2\n", "line 2"},
      {"a: \"unterminated\n", "line"},
      {"a: 'x\xff'\n", "byte 5: invalid"},
      {"\xc3\x28: 1\n", "byte 1: invalid"},
      {"a: \x01\n", "byte 3: "},
      {"- a\nb: c\n", "line 2"},
  };
  for (const auto& c : cases) {
    try {
      static_cast<void>(load_yaml(c.text));
      // Records the failure without leaving the test, so the remaining texts are still tried.
      ADD_FAILURE() << "loaded: " << c.text;
    } catch (const core::ParseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
    // The same text must give nullopt here; try_load_yaml is noexcept, so an exception that
    // escaped it would end the whole test program.
    EXPECT_FALSE(try_load_yaml(c.text).has_value());
  }
}

TEST(YamlDump, BlockLayout) {
  // One value covers the layouts that are easy to confuse: a list under a key starts in the key's
  // own column, a mapping in a list starts on the dash line, and a list in a list gives "- - p".
  const Value v = Value::parse(
      R"({"name":"x","list":["a",{"b":1,"c":[1,2]},["p","q"],[]],"map":{"inner":{"deep":true}},"e":[],"o":{},"n":null,"f":1.0})");
  EXPECT_EQ(dump_yaml(v),
            "name: x\n"
            "list:\n"
            "- a\n"
            "- b: 1\n"
            "  c:\n"
            "  - 1\n"
            "  - 2\n"
            "- - p\n"
            "  - q\n"
            "- []\n"
            "map:\n"
            "  inner:\n"
            "    deep: true\n"
            "e: []\n"
            "o: {}\n"
            "n: null\n"
            "f: 1.0\n");
  // Sorting must reach nested mappings as well, so the inner d and c change places too.
  EXPECT_EQ(dump_yaml(Value::object({{"b", 1}, {"a", Value::object({{"d", 1}, {"c", 2}})}}), {.sort_keys = true}),
            "a:\n  c: 2\n  d: 1\nb: 1\n");
  // The wider indent applies to the nested mapping, while the list still starts in the column of
  // its key b.
  EXPECT_EQ(dump_yaml(Value::object({{"a", Value::object({{"b", Value::array({1})}})}}), {.indent = 4}),
            "a:\n    b:\n    - 1\n");
}

TEST(YamlDump, RootValues) {
  struct Case {
    Value v;
    const char* expected;
  };
  // A plain scalar at the root needs "..." to end the document. A quoted scalar ends itself, and
  // so do collections, hence 'yes' has no such line while hello has one.
  const std::vector<Case> cases = {
      {"hello", "hello\n...\n"},
      {"yes", "'yes'\n"},
      {"", "''\n"},
      {nullptr, "null\n...\n"},
      {5, "5\n...\n"},
      {Value::array(), "[]\n"},
      {Value::object(), "{}\n"},
      {Value::array({1}), "- 1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_yaml(c.v), c.expected) << c.v.dump();
}

TEST(YamlDump, QuotesWhatWouldReadBackDifferently) {
  struct Case {
    Value v;
    // Starts with the space after the colon, so the expected line is exactly "k:" plus this text.
    std::string expected;  // the text after "k:"
    bool allow_unicode = true;
  };
  // Quotes depend on what the loader would make of the bare text: "1:30" would read as 90 and is
  // quoted, while "1e3" and "y" load as text and stay bare. In single quotes one line break folds
  // to a space, so "a\nb" is written with an empty line between; a space next to the break would
  // be lost, which forces double quotes. 1e16 needs its ".0" because "1e+16" would load as text.
  // The NUL case passes its length, as the literal would otherwise end at once.
  const std::vector<Case> cases = {
      {"plain", " plain"},
      {"yes", " 'yes'"},
      {"No", " 'No'"},
      {"on", " 'on'"},
      {"y", " y"},
      {"123", " '123'"},
      {"0x1F", " '0x1F'"},
      {"010", " '010'"},
      {"1:30", " '1:30'"},
      {"1.0", " '1.0'"},
      {"1e3", " 1e3"},
      {".inf", " '.inf'"},
      {"null", " 'null'"},
      {"~", " '~'"},
      {"", " ''"},
      {"<<", " '<<'"},
      {"=", " '='"},
      {"2001-12-14", " '2001-12-14'"},
      {" lead", " ' lead'"},
      {"trail ", " 'trail '"},
      {"a: b", " 'a: b'"},
      {"a:b", " a:b"},
      {"a:", " 'a:'"},
      {"#x", " '#x'"},
      {"a #b", " 'a #b'"},
      {"a#b", " a#b"},
      {"-", " '-'"},
      {"- a", " '- a'"},
      {"-a", " -a"},
      {"---", " '---'"},
      {"...x", " '...x'"},
      {"@x", " '@x'"},
      {"`x", " '`x'"},
      {"%x", " '%x'"},
      {"&x", " '&x'"},
      {"*x", " '*x'"},
      {"!x", " '!x'"},
      {"|x", " '|x'"},
      {">x", " '>x'"},
      {"[x", " '[x'"},
      {"{x", " '{x'"},
      {"?x", " ?x"},
      {"? x", " '? x'"},
      {": x", " ': x'"},
      {"x, y", " x, y"},
      {"it's", " it's"},
      {"'q", " '''q'"},
      {"\"q", " '\"q'"},
      {"tab\there", " \"tab\\there\""},
      {"cr\r", " \"cr\\r\""},
      {std::string("\0", 1), " \"\\0\""},
      {"\x01\x1b\x7f", " \"\\x01\\e\\x7F\""},
      {"caf\xc3\xa9", " caf\xc3\xa9"},
      {"caf\xc3\xa9", " \"caf\\xE9\"", false},
      {"\xe2\x82\xac", " \"\\u20AC\"", false},
      {"\xf0\x9f\x98\x80", " \xf0\x9f\x98\x80"},
      {"\xf0\x9f\x98\x80", " \"\\U0001F600\"", false},
      {"\xef\xbb\xbf", " \"\\uFEFF\""},
      {"a\nb", " 'a\n\n  b'"},
      {"a\n b", " \"a\\n b\""},
      {"a \nb", " \"a \\nb\""},
      {"a\xe2\x80\xa8"
       "b",
       " \"a\\Lb\""},
      {"a\xc2\x85"
       "b",
       " \"a\\Nb\""},
      {1.0, " 1.0"},
      {1e16, " 1.0e+16"},
      {1.5e-7, " 1.5e-07"},
      {-kInf, " -.inf"},
      {kInf, " .inf"},
      {std::nan(""), " .nan"},
      {true, " true"},
      {false, " false"},
      {nullptr, " null"},
      {-3, " -3"},
  };
  for (const auto& c : cases) {
    const std::string got = dump_yaml(Value::object({{"k", c.v}}), {.allow_unicode = c.allow_unicode});
    EXPECT_EQ(got, "k:" + c.expected + "\n") << c.v.dump();
  }
}

TEST(YamlDump, KeysAreQuotedToo) {
  // An empty key or one with a line break cannot stand before a colon on one line, so it takes the
  // explicit form with "? " and the value on a line of its own.
  EXPECT_EQ(dump_yaml(Value::object({{"yes", 1}, {"1", 2}, {"a b", 3}, {"", 4}, {"x\ny", 5}})),
            "'yes': 1\n'1': 2\na b: 3\n? ''\n: 4\n? 'x\n\n  y'\n: 5\n");
}

TEST(YamlDump, FoldsLongLinesAndReadsBack) {
  std::string words;
  // Gives 269 characters, from word0 to word39, enough to pass the fold column several times.
  for (int i = 0; i < 40; ++i) words += (i ? " word" : "word") + std::to_string(i);
  const Value v = Value::object({{"plain", words}, {"quoted", "yes " + words}, {"escaped", "\t" + words}});
  const std::string text = dump_yaml(v);
  // Proves that folding took place: without it the read-back below would pass on unfolded text and
  // test nothing new. The leading tab of the third value forces double quotes, so folding is tried
  // in that style too.
  EXPECT_NE(text.find("\n  word"), std::string::npos) << text;
  EXPECT_TRUE(same(load_yaml(text), v)) << text;
}

// Random nested values, biased towards text that YAML could misread.
class ValueGenerator {
 public:
  explicit ValueGenerator(unsigned seed) : rng_(seed) {}

  // From depth 4 on, pick(6) leaves only the scalar kinds 0 to 5, which ends the recursion after
  // at most four nested containers. Above that, nine outcomes give text two shares, lists two and
  // mappings one.
  Value value(int depth) {
    const int kind = pick(depth >= 4 ? 6 : 9);
    switch (kind) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        // Widened to 64 bits before the subtraction, so the range runs from -4294967296 to
        // 4294967295 and covers both signs beyond 32 bits.
        return static_cast<std::int64_t>(rng_()) - (1LL << 31) * pick(3);
      case 3:
        return number();
      case 4:
      case 5:
        return text();
      case 6:
      case 7: {
        Value list = Value::array();
        // Zero to four items, so empty lists turn up as well. The count is drawn once, before the
        // items use the engine.
        for (int i = pick(5); i > 0; --i) list.push_back(value(depth + 1));
        return list;
      }
      default: {
        Value map = Value::object();
        // A key drawn twice overwrites the earlier value, so the mapping may end up smaller than
        // the count drawn.
        for (int i = pick(5); i > 0; --i) map[text()] = value(depth + 1);
        return map;
      }
    }
  }

 private:
  // Gives 0 to n-1; n must be positive. The slight bias of the remainder does not matter here, and
  // the standard fixes the output of mt19937, though not that of its distributions.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  Value number() {
    static const double kFixed[] = {0.0, -0.0, 1.0, 0.1, 1e16, 1.5e-7, 1e300, -2.5, kInf, -kInf, 123456.789};
    if (pick(2) == 0) return kFixed[pick(std::size(kFixed))];
    // A signed 32-bit integer scaled by 2^-40 to 2^39. The scaling is exact, so the dumper has to
    // write enough digits to bring back the same bits.
    return std::ldexp(static_cast<double>(rng_()) - 2147483648.0, pick(80) - 40);
  }

  // A quarter of the draws are whole tricky scalars, a quarter long texts and half short ones.
  std::string text() {
    static const char* kTricky[] = {
        "yes",
        "No",
        "ON",
        "~",
        "null",
        "",
        "0x1F",
        "010",
        "0b11",
        "1:30",
        "1.0",
        ".inf",
        "-.inf",
        ".nan",
        "1e3",
        "-",
        "- a",
        "#x",
        "a #b",
        "a: b",
        "a:b",
        "? x",
        "<<",
        "=",
        "2001-12-14",
        "'",
        "\"",
        "''",
        "\\",
        "---",
        "...",
        " lead",
        "trail ",
        "  ",
        "\n",
        "\n\n",
        " \n ",
        "a\n b",
        "\t",
        "caf\xc3\xa9",
        "\xf0\x9f\x98\x80",
        "\xe2\x80\xa8",
        "\xc2\x85",
        "\xef\xbb\xbf",
        "\x01",
        "\x7f",
        "%x",
        "@x",
        "!x",
        "&x",
        "*x",
        "|",
        ">",
        "[",
        "]",
        "{",
        "}",
        ",",
        "123_456",
        "+1",
        "-0",
    };
    // Many pieces become special through their neighbours, such as ":" before a space or "#" after
    // one. Each piece holds complete UTF-8 characters; a broken one would be written as U+FFFD and
    // could not read back the same.
    static const char* kPieces[] = {"a",
                                    "b",
                                    "z",
                                    "0",
                                    "9",
                                    " ",
                                    "  ",
                                    "\n",
                                    "\t",
                                    ":",
                                    "#",
                                    "-",
                                    "'",
                                    "\"",
                                    "\\",
                                    ".",
                                    ",",
                                    "[",
                                    "{",
                                    "?",
                                    "!",
                                    "&",
                                    "*",
                                    "\xc3\xa9",
                                    "\xf0\x9f\x98\x80",
                                    "\xe2\x80\xa8",
                                    "\x1b",
                                    "\r",
                                    "yes",
                                    "word "};
    switch (pick(4)) {
      case 0:
        return kTricky[pick(std::size(kTricky))];
      case 1: {
        std::string s;
        // 60 to 259 pieces, long enough for folding to meet odd spaces, breaks and escapes.
        for (int i = pick(200) + 60; i > 0; --i) s += kPieces[pick(std::size(kPieces))];
        return s;
      }
      default: {
        std::string s;
        // Zero to seven pieces, so the empty text is among them.
        for (int i = pick(8); i > 0; --i) s += kPieces[pick(std::size(kPieces))];
        return s;
      }
    }
  }

  std::mt19937 rng_;
};

TEST(YamlRoundTrip, GeneratedValuesReadBackUnchanged) {
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    // A fresh generator per seed makes each value independent of the seeds before it.
    ValueGenerator gen(seed);
    const Value v = gen.value(0);
    // Each value is written with and without non-ASCII characters. Sorting stays off, since same()
    // compares key order.
    for (const YamlDumpOptions& options :
         {YamlDumpOptions{}, YamlDumpOptions{.sort_keys = false, .allow_unicode = false}}) {
      const std::string text = dump_yaml(v, options);
      Value back;
      // Caught here so that the failure shows the seed and the text that would not load.
      try {
        back = load_yaml(text);
      } catch (const core::ParseError& e) {
        FAIL() << "seed " << seed << ": " << e.what() << "\n" << text;
      }
      ASSERT_TRUE(same(back, v)) << "seed " << seed << "\n"
                                 << text << "\nread back: " << back.dump() << "\nwritten:   " << v.dump();
    }
  }
}

TEST(YamlLoad, LargeMappingsAndMergesKeepTheirOrder) {
  // Above a few keys the loader finds keys by hashing; order and precedence stay as for small
  // mappings, and a merge that pulls in many keys costs time linear in them.
  std::string text = "base: &b\n";
  for (int i = 0; i < 20000; ++i) text += "  k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  // k3 is set before the merge and again after it, and extra follows the merge, so place and value
  // of k3 are decided by different rules.
  text += "rule:\n  k3: own\n  <<: *b\n  extra: 1\n  k3: own again\n";
  const Value v = load_yaml(text);
  const Value& rule = v["rule"];
  // 20000 merged keys plus extra; k3 counts once.
  ASSERT_EQ(rule.size(), 20001u);
  // k0 leads although k3 is written first in the rule, because merged keys come before own ones.
  EXPECT_EQ(rule.begin().key(), "k0");
  EXPECT_EQ(rule["k3"], "own again");
  // k3 keeps the place it has in the base, while its value is the last one written.
  EXPECT_EQ(std::next(rule.begin(), 3).key(), "k3");
  EXPECT_EQ((--rule.end()).key(), "extra");
  EXPECT_EQ(rule["k19999"], 19999);
}

}  // namespace
}  // namespace tolvek::core
