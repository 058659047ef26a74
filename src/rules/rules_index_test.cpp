/*
 * Checks the encoded rules from both sides: what a builder writes reads back the same, and
 * open_part refuses a form that differs in key, part, header or payload. Both tests start from the
 * same sample builder and key. The second one takes a good context part and alters one thing per
 * case, so its byte offsets depend on the layout that finish writes.
 */
#include "rules/rules_index.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tolvek::rules::rules_index {
namespace {

// The two keys share a device but differ in the other fields, so reading them in the wrong order
// would not match.
const SourcesKey kKey{
    .document = {.device = 1, .inode = 2, .size = 3, .mtime_s = 4, .mtime_ns = 5, .ctime_s = 6, .ctime_ns = 7},
    .personal = {.device = 1, .inode = 9, .size = 10, .mtime_s = 11, .mtime_ns = 12, .ctime_s = 13, .ctime_ns = 14}};

// The patterns cover one that compiles, one that does not and one that is not text; the two rules
// cover filled and empty lists.
IndexBuilder sample() {
  IndexBuilder builder(Document::map);
  builder.add_enforcement("no-verify", "ask", "Skips the gate.", R"(\bgit\b[^;|&]*\s--no-verify\b)",
                          PatternState::unchecked);
  builder.add_enforcement("broken", "block", "", "(unclosed", PatternState::unchecked);
  builder.add_enforcement("number", "ask", "", "", PatternState::not_text);
  builder.add_rule("Conventional commits", "process", "Prefix messages.", {"pre_commit", "Pre-Push"},
                   {"pre_commit", "pre_push"});
  builder.add_rule("Tests pass", "check", "", {}, {});
  return builder;
}

TEST(RulesIndex, RoundTripsBothParts) {
  const IndexBuilder builder = sample();
  const std::string enforcement = builder.finish(kKey, Part::enforcement);
  // The opened part and its rules point into `enforcement`, so that string has to stay alive
  // beside them.
  const auto opened = open_part(enforcement, kKey, Part::enforcement);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->document, Document::map);
  const auto rules = enforcement_rules(*opened);
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0].slug, "no-verify");
  EXPECT_EQ((*rules)[0].state, PatternState::valid);
  // Compares with a fresh compile, which shows that the needs survive the encoding, literal
  // included.
  EXPECT_EQ((*rules)[0].needs, core::Regex(R"(\bgit\b[^;|&]*\s--no-verify\b)").needs());
  EXPECT_EQ((*rules)[1].state, PatternState::invalid);
  EXPECT_EQ((*rules)[2].state, PatternState::not_text);

  const std::string context = builder.finish(kKey, Part::context);
  const auto part = open_part(context, kKey, Part::context);
  ASSERT_TRUE(part);
  FlatRuleCursor cursor(*part);
  FlatRule rule;
  ASSERT_TRUE(cursor.next(rule));
  EXPECT_EQ(rule.name, "Conventional commits");
  EXPECT_EQ(rule.applies_at, (std::vector<std::string_view>{"pre_commit", "Pre-Push"}));
  EXPECT_EQ(rule.phases, (std::vector<std::string_view>{"pre_commit", "pre_push"}));
  ASSERT_TRUE(cursor.next(rule));
  EXPECT_EQ(rule.rule_type, "check");
  // `rule` still held two entries from the first call, so this also shows that the lists are
  // cleared on reuse.
  EXPECT_TRUE(rule.applies_at.empty());
  EXPECT_FALSE(cursor.next(rule));
  // False from next can mean the end or damage; this tells them apart.
  EXPECT_FALSE(cursor.damaged());
}

TEST(RulesIndex, AnyOtherFormIsNotTrusted) {
  const std::string good = sample().finish(kKey, Part::context);
  SourcesKey touched = kKey;
  touched.document.ctime_ns += 1;
  SourcesKey personal_touched = kKey;
  personal_touched.personal.mtime_ns += 1;
  SourcesKey personal_gone = kKey;
  personal_gone.personal = {};
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    // Defaults match the good part, so a case that alters bytes needs just a name and a function.
    SourcesKey key = kKey;
    Part part = Part::context;
  };
  // Comes to 16, the first character of the version text.
  const std::size_t version_at = 8 + 4 + 4;  // magic, format, version length
  const Case cases[] = {
      {"other document", [&] { return good; }, touched},
      {"other personal rules", [&] { return good; }, personal_touched},
      {"personal rules gone", [&] { return good; }, personal_gone},
      {"other part", [&] { return good; }, kKey, Part::enforcement},
      {"truncated", [&] { return good.substr(0, good.size() - 1); }},
      {"half", [&] { return good.substr(0, good.size() / 2); }},
      {"extended", [&] { return good + "x"; }},
      {"empty", [] { return std::string(); }},
      {"other version",
       [&] {
         std::string b = good;
         b[version_at] ^= 1;
         return b;
       }},
      {"other format",
       [&] {
         std::string b = good;
         // Offset 8 is the first byte of the format number, right after the magic.
         b[8] ^= 1;
         return b;
       }},
      {"flipped payload byte",
       [&] {
         std::string b = good;
         // Falls in the last rule's empty lists: the final four bytes are the phases count, and
         // the fifth from the end belongs to the applies_at count.
         b[b.size() - 5] ^= 0x20;
         return b;
       }},
      {"flipped checksum byte",
       [&] {
         std::string b = good;
         // The name follows its own length and the rule count, four bytes each, so the payload
         // starts 8 bytes before it and the checksum fills the 8 before that; 11 back lands inside
         // the checksum.
         b[b.find("Conventional") - 11] ^= 1;
         return b;
       }},
  };
  // The unaltered bytes must open, or the refusals below would prove nothing.
  ASSERT_TRUE(open_part(good, kKey, Part::context));
  for (const Case& c : cases) {
    const std::string bytes = c.bytes();
    EXPECT_FALSE(open_part(bytes, c.key, c.part)) << c.name;
  }
}

}  // namespace
}  // namespace tolvek::rules::rules_index
