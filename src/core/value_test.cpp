/*
 * Pins the Python behaviour of the value helpers. The first five tests run tables of inputs beside
 * the result expected from Python, so a changed row means a changed format or rule. The equality
 * test tries each pair both ways round, the lookup test feeds missing keys and values that are not
 * maps, and the last test compares MapBuilder with plain assignment into an ordered map.
 */
#include "core/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvek::core {
namespace {

TEST(ValueTruthy, FollowsPython) {
  struct Case {
    Value v;
    bool expected;
  };
  // The signed, unsigned and float zeros take different branches in truthy, hence a row each. NaN
  // is true, because it is not equal to 0.0.
  const std::vector<Case> cases = {
      {nullptr, false},
      {false, false},
      {true, true},
      {0, false},
      {-1, true},
      {0u, false},
      {0.0, false},
      {-0.0, false},
      {0.5, true},
      {std::nan(""), true},
      {"", false},
      {"0", true},
      {Value::array(), false},
      {Value::array({0}), true},
      {Value::object(), false},
      {Value::object({{"a", nullptr}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(truthy(c.v), c.expected) << c.v.dump();
}

TEST(ValueFloatText, MatchesPythonRepr) {
  struct Case {
    double d;
    const char* expected;
  };
  // The rows at 1e15 and 1e16, and at 0.0001 and 0.00001, sit on either side of the switch to an
  // exponent.
  const std::vector<Case> cases = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1.5e-7, "1.5e-07"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e100, "1e+100"},
      {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.d), c.expected);
}

TEST(ValueTextForm, MatchesPythonStr) {
  struct Case {
    Value v;
    const char* expected;
  };
  // A string at the top stays bare, while the same kind of value inside a list or map is quoted.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {42, "42"},
      {-7, "-7"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {1.0, "1.0"},
      {true, "True"},
      {false, "False"},
      {nullptr, "None"},
      {Value::array({1, "a", nullptr, true, 2.5}), "[1, 'a', None, True, 2.5]"},
      {Value::object({{"k", "v"}, {"n", Value::array()}}), "{'k': 'v', 'n': []}"},
      {Value::array({Value::array({"it's"})}), "[[\"it's\"]]"},
      {Value::object(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_form(c.v), c.expected);
}

TEST(ValueQuotedForm, QuotesAndEscapesLikePythonRepr) {
  struct Case {
    std::string s;
    const char* expected;
  };
  // The row with a null byte passes its length, since a std::string built from a bare literal
  // would stop at the null. Escapes widen with the code point: two hex digits up to U+00FF, four
  // up to U+FFFF, eight beyond.
  const std::vector<Case> cases = {
      {"abc", "'abc'"},
      {"", "''"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"a\nb\rc\td", "'a\\nb\\rc\\td'"},
      {std::string("nul\0x", 5), "'nul\\x00x'"},
      {"\x1b[0m", "'\\x1b[0m'"},
      {"\x7f", "'\\x7f'"},
      {"\xc2\x85", "'\\x85'"},                     // U+0085, a C1 control
      {"\xc2\xa0", "'\\xa0'"},                     // no-break space: Zs, not printable
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},            // printable non-ASCII kept
      {"\xe2\x80\x8b", "'\\u200b'"},               // zero-width space: Cf
      {"\xe2\x80\xa8", "'\\u2028'"},               // line separator: Zl
      {"\xee\x80\x80", "'\\ue000'"},               // private use
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},  // emoji kept
      {"\xf3\xa0\x80\x81", "'\\U000e0001'"},       // language tag: Cf
      {"\xff", "'\\xff'"},                         // not UTF-8 at all
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_form(c.s), c.expected) << c.s;
  EXPECT_EQ(quoted_form(Value(3)), "3");
  EXPECT_EQ(quoted_form(Value("x")), "'x'");
}

TEST(ValueEquality, FollowsPythonEquality) {
  struct Case {
    Value a;
    Value b;
    bool equal;
  };
  // 9223372036854775808.0 is 2^63, one more than the integer beside it; rounding that integer to
  // double would make them equal. The largest unsigned value and -1 share the same 64 bits, so
  // comparing them as 64-bit values of one type would call them equal.
  const std::vector<Case> cases = {
      {1, 1.0, true},
      {1, true, true},
      {0, false, true},
      {1.0, true, true},
      {2, true, false},
      {1, 1.5, false},
      {std::numeric_limits<std::int64_t>::max(), 9223372036854775808.0, false},
      {std::numeric_limits<std::uint64_t>::max(), -1, false},
      {std::nan(""), std::nan(""), false},
      {"1", 1, false},
      {nullptr, nullptr, true},
      {nullptr, false, false},
      {nullptr, Value::array(), false},
      {Value::array({1, 2}), Value::array({1.0, 2}), true},
      {Value::array({1, 2}), Value::array({2, 1}), false},
      {Value::object({{"a", 1}, {"b", Value::array({true})}}), Value::object({{"b", Value::array({1})}, {"a", 1.0}}),
       true},
      {Value::object({{"a", 1}}), Value::object({{"a", 1}, {"b", 2}}), false},
      {Value::object({{"a", 1}}), Value::object({{"b", 1}}), false},
      {Value::array(), Value::object(), false},
  };
  // Both orders are tried because values_equal handles an integer on the left and on the right in
  // separate branches.
  for (const auto& c : cases) {
    EXPECT_EQ(values_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    EXPECT_EQ(values_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

TEST(ValueLookups, NeverThrow) {
  const Value map = {{"name", "x"}, {"count", 3}, {"none", nullptr}};
  EXPECT_EQ(get_string(map, "name"), "x");
  EXPECT_EQ(get_string(map, "count", "fallback"), "fallback");
  EXPECT_EQ(get_string(map, "missing", "fb"), "fb");
  EXPECT_EQ(get(map, "count"), 3);
  EXPECT_TRUE(get(map, "none", 5).is_null());
  EXPECT_EQ(get(map, "missing", 5), 5);
  ASSERT_NE(find(map, "name"), nullptr);
  EXPECT_EQ(find(map, "missing"), nullptr);
  EXPECT_EQ(find(Value::array({1}), "name"), nullptr);
  EXPECT_EQ(get_string(Value("text"), "name", "fb"), "fb");
}

// The builder against the obvious model: a repeated key keeps its first position and its last
// value, below and above the size where it starts hashing keys.
TEST(MapBuilder, RepeatedKeysKeepFirstPositionAndLastValue) {
  struct Case {
    int distinct;
    int rounds;  // every key is put this many times, the value counting up
  };
  // Sizes surround the 16 entries at which hashing starts: 15 stays with the scan, 16 builds the
  // index on its last new key and repeats through it, 17 adds one more key through it.
  for (const Case c : {Case{0, 1}, Case{3, 2}, Case{15, 2}, Case{16, 3}, Case{17, 2}, Case{2000, 2}}) {
    MapBuilder builder;
    Value model = Value::object();
    for (int round = 0; round < c.rounds; ++round) {
      for (int k = 0; k < c.distinct; ++k) {
        // 7 shares no factor with the nonzero sizes, so each round visits every key once in mixed
        // order: for 15, k0, k7, k14, k6. A size such as 14 would repeat keys within a round and
        // fail the count below.
        const std::string key = "k" + std::to_string((k * 7) % c.distinct);
        builder.put(key, Value::array({round, k}));
        model[key] = Value::array({round, k});
      }
    }
    EXPECT_EQ(builder.size(), static_cast<std::size_t>(c.distinct));
    // Comparing dumps checks key order too, since an ordered map writes entries as stored.
    EXPECT_EQ(std::move(builder).finish().dump(), model.dump()) << c.distinct;
  }
}

}  // namespace
}  // namespace tolvek::core
