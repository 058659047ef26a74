/*
 * Checks the text helpers against fixed expectations, mostly the results Python's str methods
 * give. Larger groups are tables of cases run through several functions in one loop, so a row ties
 * related results together, and the smaller ones are direct comparisons. The EXPECT macros let a
 * loop go on after a mismatch, and many print the input to show which row failed. The tests share
 * no state and can run in any order.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace tolvek::core {
namespace {

using Lines = std::vector<std::string>;

TEST(TextUtf8, InvalidBytesBecomeOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Some literals are split in two because a \x escape takes every hex digit that follows: "\xff"
  // followed directly by b would be read as one escape.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xe2\x82", "\uFFFD"},  // truncated three-byte sequence
      {"\xe2\x82x", "\uFFFDx"},
      {"\xf0\x9f\x98", "\uFFFD"},                        // truncated emoji
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong lead byte, lone continuation
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.bytes), c.expected) << c.bytes;
    // Repair leaves valid input unchanged and alters every malformed row here, so equality of the
    // two columns doubles as the expected validity. A malformed row must therefore never list its
    // own bytes as expected.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected) << c.bytes;
    // Decoding and encoding again must repair the text just as to_valid_utf8 does, which keeps the
    // two routes consistent.
    EXPECT_EQ(encode_utf8(decode_utf8(c.bytes)), c.expected);
  }
}

TEST(TextUtf8, LengthsAndSlicesCountCodePoints) {
  const std::string text = "e\u0301\U0001F600x";  // e + combining acute, an astral char, x
  // The text has eight bytes (1 + 2 + 4 + 1) but four code points; the combining accent counts
  // separately from its letter.
  EXPECT_EQ(cp_length(text), 4u);
  EXPECT_EQ(cp_slice(text, 1, 2), "\u0301\U0001F600");
  EXPECT_EQ(cp_slice(text, 2), "\U0001F600x");
  EXPECT_EQ(cp_slice(text, 10), "");
  EXPECT_EQ(cp_prefix(text, 3), "e\u0301\U0001F600");
  // The bad byte counts as one character, so four characters are a, b, U+FFFD and c.
  EXPECT_EQ(cp_prefix("ab\xff"
                      "cd",
                      4),
            "ab\uFFFD"
            "c");
  EXPECT_EQ(cp_length(""), 0u);
}

// The input covers CRLF, a lone CR, a lone LF and a second CRLF right after that LF, which must
// stay two newlines.
TEST(TextNewlines, CrlfAndLoneCrBecomeLf) { EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n"); }

TEST(TextStrip, PythonWhitespaceAndCharacterSets) {
  EXPECT_EQ(strip(" \t\u00a0\u3000 x y \u2029\x1c"), "x y");
  EXPECT_EQ(lstrip("  x  "), "x  ");
  EXPECT_EQ(rstrip("  x  "), "  x");
  EXPECT_EQ(strip("\u200bx"), "\u200bx");  // zero-width space is not whitespace in Python
  EXPECT_EQ(strip(""), "");
  EXPECT_EQ(strip("   "), "");
  EXPECT_EQ(strip_chars("xx\u00e9hello\u00e9x", "x\u00e9"), "hello");
  EXPECT_EQ(lstrip_chars("--a--", "-"), "a--");
  EXPECT_EQ(rstrip_chars("--a--", "-"), "--a");
  // The inner space begins a run that the accented letter cancels, so only the last space goes.
  EXPECT_EQ(rstrip_chars("a \u00e9 ", " "), "a \u00e9");
  // The end of a text is read as characters, whichever bytes it ends in.
  EXPECT_EQ(strip("x\u3000 \t"), "x");
  EXPECT_EQ(strip("\u00e9 "), "\u00e9");
  EXPECT_EQ(strip(" \u00e9"), "\u00e9");
  // A truncated sequence is kept byte for byte, because stripping cuts the source and does not
  // repair it.
  EXPECT_EQ(strip("x\xE2\x80 "), "x\xE2\x80");
  // The trailing hyphen goes by the ASCII shortcut; the accented letter before it then forces the
  // forward walk, which finds the run starting at offset 1.
  EXPECT_EQ(rstrip_chars("a\u00e9-\u00e9-", "-\u00e9"), "a");
}

TEST(TextSplitlines, PythonLineBoundaries) {
  struct Case {
    std::string text;
    Lines lines;
    Lines kept;
  };
  // `lines` is the result without line ends and `kept` the one with them. Joining `kept` gives
  // back the text, so a new row should hold to that too.
  const std::vector<Case> cases = {
      {"", {}, {}},
      {"a", {"a"}, {"a"}},
      {"a\n", {"a"}, {"a\n"}},
      {"a\n\nb", {"a", "", "b"}, {"a\n", "\n", "b"}},
      {"a\r\nb\rc", {"a", "b", "c"}, {"a\r\n", "b\r", "c"}},
      {"a\vb\fc\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       {"a", "b", "c", "d", "e", "f"},
       {"a\v", "b\f", "c\x1c", "d\x1d", "e\x1e", "f"}},
      {"a\u0085b\u2028c\u2029", {"a", "b", "c"}, {"a\u0085", "b\u2028", "c\u2029"}},
      {"a\x1f"
       "b",
       {"a\x1f"
        "b"},
       {"a\x1f"
        "b"}},  // unit separator is not a line break
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitlines(c.text), c.lines) << c.text;
    EXPECT_EQ(splitlines(c.text, true), c.kept) << c.text;
  }
}

TEST(TextSplit, WhitespaceAndSeparator) {
  EXPECT_EQ(split_whitespace("  a \t b\u3000c\n"), (Lines{"a", "b", "c"}));
  EXPECT_EQ(split_whitespace(" \n "), Lines{});
  // Python's maxsplit: the rest, from its first non-blank, is the last piece.
  EXPECT_EQ(split_whitespace("  a b  c d  ", 2), (Lines{"a", "b", "c d  "}));
  // Zero splits still drops the leading blank but keeps the trailing one, as the rest is taken
  // whole.
  EXPECT_EQ(split_whitespace(" a b ", 0), (Lines{"a b "}));
  EXPECT_EQ(split_whitespace("a b ", 2), (Lines{"a", "b"}));
  EXPECT_EQ(split_whitespace("a\u3000b c", 1), (Lines{"a", "b c"}));
  EXPECT_EQ(split_whitespace("   ", 1), Lines{});
  EXPECT_EQ(split("a,b,,c", ","), (Lines{"a", "b", "", "c"}));
  EXPECT_EQ(split("a,b,c", ",", 1), (Lines{"a", "b,c"}));
  // An empty text gives one empty piece here, whereas split_whitespace gives none for a blank
  // text.
  EXPECT_EQ(split("", ","), Lines{""});
  EXPECT_EQ(split("a::b", "::"), (Lines{"a", "b"}));
  EXPECT_THROW(split("a", ""), core::InvalidInput);
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({}, ", "), "");
}

TEST(TextReplace, AllOccurrences) {
  EXPECT_EQ(replace_all("a.b.c", ".", "::"), "a::b::c");
  // The first match uses two of the three letters, and the one left over cannot match again.
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("ab", "", "-"), "-a-b-");
  EXPECT_EQ(replace_all("\u00e9", "", "-"), "-\u00e9-");
}

TEST(TextCase, PythonCaseMappings) {
  struct Case {
    std::string text, lower, upper, casefold, title, capitalize;
  };
  // Columns follow the order of the struct: text, lower, upper, casefold, title, capitalize. The
  // sharp s row shows a mapping that grows, from one letter to two, in upper and casefold only;
  // title and capitalize leave it alone because it stands inside the word.
  const std::vector<Case> cases = {
      {"Hello World", "hello world", "HELLO WORLD", "hello world", "Hello World", "Hello world"},
      {"hELLO wORLD", "hello world", "HELLO WORLD", "hello world", "Hello World", "Hello world"},
      {"stra\u00dfe", "stra\u00dfe", "STRASSE", "strasse", "Stra\u00dfe", "Stra\u00dfe"},
      {"they're bill's", "they're bill's", "THEY'RE BILL'S", "they're bill's", "They'Re Bill'S", "They're bill's"},
      {"\u00e9t\u00e9 \u03a3\u03bf\u03c6\u03af\u03b1", "\u00e9t\u00e9 \u03c3\u03bf\u03c6\u03af\u03b1",
       "\u00c9T\u00c9 \u03a3\u039f\u03a6\u038a\u0391", "\u00e9t\u00e9 \u03c3\u03bf\u03c6\u03af\u03b1",
       "\u00c9t\u00e9 \u03a3\u03bf\u03c6\u03af\u03b1", "\u00c9t\u00e9 \u03c3\u03bf\u03c6\u03af\u03b1"},
      {"a1b2 3c", "a1b2 3c", "A1B2 3C", "a1b2 3c", "A1B2 3C", "A1b2 3c"},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower(c.text), c.lower) << c.text;
    EXPECT_EQ(upper(c.text), c.upper) << c.text;
    EXPECT_EQ(casefold(c.text), c.casefold) << c.text;
    EXPECT_EQ(title(c.text), c.title) << c.text;
    EXPECT_EQ(capitalize(c.text), c.capitalize) << c.text;
  }
}

TEST(TextClasses, PythonPredicates) {
  struct Case {
    std::string text;
    bool alnum, digit, space;
  };
  // The flags are alnum, digit and space, in that order. The empty text fails all three, and "a b"
  // and "a_b" show that one character outside the class is enough to fail the whole text.
  const std::vector<Case> cases = {
      {"", false, false, false},       {"abc123", true, false, false},      {"\u00e9\u4e2d", true, false, false},
      {"123", true, true, false},      {"\u0663\u00b2", true, true, false},  // Arabic-Indic three, superscript two
      {"\u00bd", true, false, false},                                        // vulgar fraction: numeric, not a digit
      {"a b", false, false, false},    {"a_b", false, false, false},        {" \t\n\u3000", false, false, true},
      {"\u200b", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isalnum(c.text), c.alnum) << c.text;
    EXPECT_EQ(isdigit(c.text), c.digit) << c.text;
    EXPECT_EQ(isspace(c.text), c.space) << c.text;
  }
}

}  // namespace
}  // namespace tolvek::core
