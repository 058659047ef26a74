/*
 * Checks the regular-expression wrapper by running pattern and subject tables through its search,
 * match, find and replace calls and comparing yes-or-no answers, texts and offsets. Several tests
 * pin down what happens at the edges: a bad pattern throws or yields nothing, while a runaway
 * match simply reports no match. Others cover sharing one compiled pattern between threads and the
 * peak memory of a failing search. The last two tests cover the prefilter, where the needs drawn
 * from a pattern may rule a subject out only if no match can lie in it.
 */
#include "core/regex.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

// Keeps only each whole match's text, so a comparison checks the order and number of matches,
// empty ones included, but not their offsets.
std::vector<std::string> texts(const std::vector<RegexMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.push_back(m.str());
  return out;
}

TEST(Regex, SearchMatchAndFullMatchAnchorLikePython) {
  struct Case {
    std::string pattern, subject;
    bool search, match, full;
  };
  // In "^a|^b" both branches are anchored, so match() passes no anchoring option and still has to
  // stay at the start. full_match() adds both anchors and fails on "bc", because the c is left
  // over.
  const std::vector<Case> cases = {
      {"b", "abc", true, false, false},
      {"a", "abc", true, true, false},
      {"a.c", "abc", true, true, true},
      {"abc|ab", "ab", true, true, true},
      {"\\d+", "x\u0663\u0664", true, false, false},  // Unicode digits with UCP
      {"\\w+", "\u00e9t\u00e9", true, true, true},
      {"^b$", "a\nb", false, false, false},
      {"z", "", false, false, false},
      {"", "", true, true, true},
      // Patterns anchored by themselves, and groups a yes-or-no answer does not read.
      {"^git\\s+(commit|push)\\b", "git  push -f", true, true, false},
      {"^git\\s+(commit|push)\\b", "x git push", false, false, false},
      {"^a|^b", "bc", true, true, false},
      {"\\b(vi|je)st\\b", "npx jest --ci", true, false, false},
      {"(a)(b)(c)?", "ab", true, true, true},
  };
  // All three calls run without groups, on match data with room for one pair. PCRE2 then returns 0
  // for a match with captures, which must still count as a match.
  for (const auto& c : cases) {
    const Regex re(c.pattern);
    EXPECT_EQ(re.search(c.subject), c.search) << c.pattern << " / " << c.subject;
    EXPECT_EQ(re.match(c.subject), c.match) << c.pattern << " / " << c.subject;
    EXPECT_EQ(re.full_match(c.subject), c.full) << c.pattern << " / " << c.subject;
  }
}

TEST(Regex, FlagsMapToPcreOptions) {
  EXPECT_TRUE(Regex("HELLO", {.ignore_case = true}).search("say hello"));
  EXPECT_TRUE(Regex("\u00c9T\u00c9", {.ignore_case = true}).search("\u00e9t\u00e9"));
  // Without multiline, $ holds only at the very end or before a final newline, so the b between
  // two line breaks is not found.
  EXPECT_FALSE(Regex("^b$").search("a\nb\nc"));
  EXPECT_TRUE(Regex("^b$", {.multiline = true}).search("a\nb\nc"));
  EXPECT_FALSE(Regex("a.b").search("a\nb"));
  EXPECT_TRUE(Regex("a.b", {.dotall = true}).search("a\nb"));
  EXPECT_TRUE(Regex("a b # comment", {.extended = true}).search("ab"));
}

TEST(Regex, GroupsNamedPythonStyleAndUnset) {
  // The pattern has three captures, so groups holds four entries, even though the last capture
  // takes no part. The match covers the seven bytes of "size=42" from offset 2, hence the end at
  // 9.
  const Regex re("(?P<key>\\w+)=(?P<value>\\d+)?(x)?");
  const auto m = re.search_match("  size=42");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, 2u);
  EXPECT_EQ(m->end, 9u);
  ASSERT_EQ(m->groups.size(), 4u);
  EXPECT_EQ(m->str(1), "size");
  EXPECT_EQ(m->str(2), "42");
  EXPECT_FALSE(m->groups[3].has_value());
  EXPECT_EQ(m->str(3), "");
  EXPECT_EQ(m->str(99), "");
  EXPECT_TRUE(Regex("(?P<x>a)(?P=x)").full_match("aa"));
}

TEST(Regex, SearchFromOffsetSeesTheWholeSubject) {
  const Regex re("\\bfoo");
  // The offset moves the starting point without cutting the subject. The foo at 5 is refused
  // because \b still sees the x before it, which leaves the one at 9.
  const auto m = re.search_match("foo xfoo foo", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, 9u);
  // An offset of 4 lies beyond the three bytes, and run() returns before calling PCRE2.
  EXPECT_FALSE(re.search_match("foo", 4));
}

TEST(Regex, BadPatternsThrowOrReturnNothing) {
  for (const std::string pattern : {"(", "a{2,1}", "[z-a]", "(?P<1>x)", "\\"}) {
    EXPECT_THROW(Regex{pattern}, core::ParseError) << pattern;
    EXPECT_FALSE(Regex::try_compile(pattern).has_value()) << pattern;
  }
  EXPECT_TRUE(Regex::try_compile("a+").has_value());
}

TEST(Regex, InvalidUtf8SubjectsNeverError) {
  // PCRE2_MATCH_INVALID_UTF lets matching go on around broken bytes, but no pattern item matches
  // one, not even a dot. Replacement copies them through unchanged.
  const Regex re("b+");
  const std::string subject =
      "a\xff\xfe"
      "bb\xc3";
  const auto m = re.search_match(subject);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(), "bb");
  EXPECT_FALSE(Regex("^.+$").full_match("\xff"));
  EXPECT_EQ(Regex("x").replace_literal("\xffx\xff", "y"), "\xffy\xff");
}

TEST(Regex, CatastrophicBacktrackingEndsAsNoMatch) {
  const std::string subject = std::string(40, 'a') + "!";
  // No subject here can match, so the answer is the same whether PCRE2 exhausts the possibilities
  // or stops at a limit: run() turns every negative result into nullopt.
  for (const std::string pattern : {"(a+)+$", "(a|aa)+$", "(a*)*b", "((a+)*)+c"}) {
    const Regex re(pattern);
    EXPECT_FALSE(re.search(subject)) << pattern;
    EXPECT_FALSE(re.full_match(subject)) << pattern;
    EXPECT_TRUE(re.find_all(subject).empty()) << pattern;
  }
}

TEST(Regex, DeepRecursionEndsAsNoMatch) {
  const Regex re("(a|b)*c");
  EXPECT_TRUE(re.search(std::string(2000, 'a') + "c"));
  // Group 1 calls itself once per nested parenthesis. The trailing x rules out a real match, so
  // false is right however the recursion ends.
  const Regex nested("^(\\((?1)*\\))$");
  EXPECT_FALSE(nested.search(std::string(50000, '(') + std::string(50000, ')') + "x"));
}

TEST(Regex, FindAllAdvancesPastEmptyMatchesLikeFinditer) {
  struct Case {
    std::string pattern, subject;
    std::vector<std::string> found;
  };
  // For "x*" on "abxd" the matches are empty at 0 and 1, x at 2 to 3, then empty at 3 and 4. After
  // an empty match the search resumes at the same offset with PCRE2_NOTEMPTY_ATSTART, which is
  // what keeps the loop moving.
  const std::vector<Case> cases = {
      {"x*", "abxd", {"", "", "x", "", ""}},
      {"", "ab", {"", "", ""}},
      {"|a", "a", {"", "a", ""}},
      {"\\w+", "one two  three", {"one", "two", "three"}},
      {"\u00e9*", "a\u00e9\u00e9b", {"", "\u00e9\u00e9", "", ""}},
      {"q", "abc", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(Regex(c.pattern).find_all(c.subject)), c.found) << c.pattern;
}

TEST(Regex, ReplaceLiteralNeverExpandsReferences) {
  struct Case {
    std::string pattern, subject, replacement, expected;
  };
  // The "x*" row gives two dashes after b: one replaces the x, the other the empty match right
  // behind it.
  const std::vector<Case> cases = {
      {"(\\w+)@(\\w+)", "mail bob@host now", "$1", "mail $1 now"},
      {"(\\w+)@(\\w+)", "bob@host", "\\1 ${2} \\g<1>", "\\1 ${2} \\g<1>"},
      {"x*", "abxd", "-", "-a-b--d-"},
      {"secret=\\S+", "a secret=1 b secret=2", "secret=***", "a secret=*** b secret=***"},
      {"z", "abc", "$0", "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Regex(c.pattern).replace_literal(c.subject, c.replacement), c.expected) << c.pattern;
}

TEST(Regex, SharedCompiledCodeAcrossThreads) {
  const Regex re("(\\d+)-(\\d+)");
  // Copying a Regex shares the compiled code through its shared_ptr. Threads may use it at once
  // because each search_match() call creates its own match data.
  const Regex copy = re;
  std::vector<std::thread> threads;
  // Every thread writes only its own element, and the counts are read after the joins, so no lock
  // is needed.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        const std::string subject = "id " + std::to_string(k) + "-" + std::to_string(t);
        const auto m = (t % 2 ? copy : re).search_match(subject);
        if (m && m->str(1) == std::to_string(k) && m->str(2) == std::to_string(t)) ++ok[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 200);
  EXPECT_EQ(copy.pattern(), "(\\d+)-(\\d+)");
}

TEST(Regex, RefusesStartUpItems) {
  struct Case {
    const char* pattern;
    bool accepted;
  };
  // The constructor's own check looks only at the opening bytes: "(*" followed by an upper-case
  // letter or underscore. Verbs further in pass, as does a lower-case name. A bare "(*" is too
  // short for that check and is refused by the compile instead.
  const Case cases[] = {
      {"(*NO_START_OPT)(a+)+b", false},
      {"(*LIMIT_MATCH=999999999)a", false},
      {"(*LIMIT_HEAP=9999999)a", false},
      {"(*UTF)(*NO_JIT)a", false},
      {"(*CRLF)a", false},
      {"(*COMMIT)a", false},
      {"a(*COMMIT)b", true},
      {"(*atomic:a+)b", true},
      {"\\(*a", true},
      {"(?:(*ACCEPT))", true},
      {"(*", false},
      {"plain", true},
  };
  for (const Case& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(Regex{c.pattern}) << c.pattern;
    } else {
      EXPECT_THROW(Regex{c.pattern}, core::ParseError) << c.pattern;
    }
  }
}

TEST(Regex, ThousandsOfGroupsStayWithinTheHeapLimit) {
  // Each backtracking frame holds every capture: without a heap limit this search takes hundreds
  // of megabytes before it fails. It runs in a child so that its peak memory is its own.
  std::string pattern = "(?:";
  for (int i = 0; i < 5000; ++i) pattern += "()";
  pattern += "a)*[bc]";
  // Failures are thrown because a gtest expectation failing in a forked child would be recorded
  // only in that child's memory.
  const auto workers = tolvek::testing::fork_workers(0, 1, [&](int) {
    const auto peak_kib = [] {
      struct rusage usage {};
      getrusage(RUSAGE_SELF, &usage);
      return usage.ru_maxrss;
    };
    // ru_maxrss is a high-water mark, in KiB on Linux. Reading it before the compile makes the
    // difference cover both compile and search.
    const long before = peak_kib();
    // With JIT off the search runs in the interpreter, whose backtracking frames the 20 MiB heap
    // limit bounds. The 100 MiB allowance below leaves room for the compile.
    const Regex re(pattern, {.jit = false});
    if (re.search(std::string(5000, 'a'))) throw std::runtime_error("matched");
    if (peak_kib() - before > 100 * 1024)
      throw std::runtime_error("took " + std::to_string(peak_kib() - before) + " KiB");
  });
  tolvek::testing::expect_workers_succeed(workers);
}

TEST(RegexNeeds, RequiredLiteralOnlyWhatEveryMatchHolds) {
  struct Case {
    const char* pattern;
    const char* literal;
  };
  // In "abcd*efgh" the star drops d and closes the run as "abc", then "efgh" replaces it for being
  // longer. In "a\\bcd" the runs are "a" and "cd", both under the default minimum of three.
  const Case cases[] = {
      {R"(\bdeploy-12\b.*--prod\b)", "deploy-12"},
      {R"(\bkubectl\s+delete\s+(?:ns|namespace)\s+team-4\b)", "kubectl"},
      {"rm -rf /", "rm -rf /"},
      {"abcd?e", "abc"},      // d may be absent
      {"abcd*efgh", "efgh"},  // so may d here
      {"abcd+", "abcd"},      // d is there at least once
      {"ab{2}cdef", "cdef"},
      {"x(abcdef)y", ""},  // groups are not read
      {"[abcdef]xy", ""},
      {"abc|defg", ""},    // an alternative at the top
      {"(?i)abcdef", ""},  // inline options change what the text means
      {"(?x)abc def", ""},
      {"\\x41bcdef", ""},  // escapes with arguments
      {"\\Qabc|def\\E", ""},
      {"[[:alpha:]]abcd", ""},
      {"ab\\.cdef", "cdef"},
      {"(?=abcd)xyz", "xyz"},
      {"[a]]bcd", "bcd"},
      {"a\\bcd", ""},  // too short either side
  };
  for (const Case& c : cases) EXPECT_EQ(Regex::required_literal(c.pattern), c.literal) << c.pattern;
}

TEST(RegexNeeds, MayFindNeverRejectsAMatch) {
  // Every subject a pattern finds must pass `may_find` with that pattern's needs.
  struct Case {
    const char* pattern;
    RegexFlags flags;
    const char* subject;
  };
  // The two folding rows have subjects with non-ASCII bytes, for which may_find() skips letter
  // units; looking for a plain k or s there would wrongly reject a match. Neither pattern yields a
  // literal, as both ignore case.
  const Case cases[] = {
      {R"(\bdeploy-12\b.*--prod\b)", {}, "npm run deploy-12 -- --prod"},
      {"kelvin",
       {.ignore_case = true},
       "\xe2\x84\xaa"
       "ELVIN"},                        // KELVIN SIGN folds to k
      {"(?i)stop", {}, "\xc5\xbftop"},  // LONG S folds to s
      {"git\\s+push", {}, "git  push"},
      {"(?:a|b)c{2}", {}, "bcc"},
      {"x$", {}, "x"},
      {"(?<=pre)fix", {}, "prefix"},
  };
  for (const Case& c : cases) {
    const Regex re(c.pattern, c.flags);
    ASSERT_TRUE(re.search(c.subject)) << c.pattern;
    EXPECT_TRUE(may_find(re.needs(), c.subject)) << c.pattern;
  }
  const RegexNeeds needs = Regex(R"(\bdeploy-12\b.*--prod\b)").needs();
  EXPECT_EQ(needs.literal, "deploy-12");
  EXPECT_FALSE(may_find(needs, "git status --short"));
  // At 15 bytes this subject is as long as "deploy-12" and "--prod" together, so the missing
  // literal is what rejects it, not its length.
  EXPECT_FALSE(may_find(needs, "deploy-1 --prod"));
}

}  // namespace
}  // namespace tolvek::core
