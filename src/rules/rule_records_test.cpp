/*
 * Exercises the rule conversions on small inputs held in memory. A table of cases drives
 * public_rule and compares whole records as dumped JSON, so a change to the record's fields shows
 * up there first. The remaining tests run flatten_rule_sections on a hand-written section map and
 * feed records built by public_rule into rules_sections, looking at order, grouping, keys and
 * repeated slugs. The tests share no state and can run in any order.
 */
#include "rules/rule_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

namespace tolvek::rules {
namespace {

// One row of the table: the arguments of public_rule and the record expected from them. The rows
// below use string literals, so the pointers stay valid for the whole run.
struct PublicRuleCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  const char* raw;
  const char* scope;
  const char* scope_id;  // JSON
  const char* record;    // the JSON form of the record
};

class PublicRule : public ::testing::TestWithParam<PublicRuleCase> {};

TEST_P(PublicRule, ShapesOneRecord) {
  const PublicRuleCase& c = GetParam();
  RuleItem item = public_rule(core::parse_json(c.raw), c.scope, core::parse_json(c.scope_id));
  // The expected text is parsed and dumped again so that its line breaks and indentation do not
  // count, while a number and its text form, such as 7 and "7", still differ.
  EXPECT_EQ(core::dump_json(item.to_value()), core::dump_json(core::parse_json(c.record)));
}

// The rows follow the fallbacks in public_rule. An empty ruleType gives way to type, so the id
// becomes project:adr:s. A personal source under default scope project loses the default id 7, but
// an own scopeId of 9 survives. An empty appliesAt list gives way to applies_at, and incoming
// metadata is replaced by the slug alone. The number 2024 turns into text, and a single text for
// applies_at becomes a list of one. slug and source reappear at the end of a record as extra
// fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublicRule,
    ::testing::Values(
        PublicRuleCase{"empty", "{}", "personal", "null",
                       R"({"id":"personal:check:","owningScope":"personal","scopeId":null,"status":"active",
                          "metadata":{"slug":""},"ruleType":"check","name":"","description":"","rationale":null,
                          "commandPattern":null,"enforcement":null,"appliesAt":[],"applicableFilePatterns":[],
                          "checkType":null})"},
        PublicRuleCase{"empty_rule_type_falls_to_type", R"({"ruleType":"","type":"adr","slug":"s"})", "project", "7",
                       R"({"id":"project:adr:s","owningScope":"project","scopeId":7,"status":"active",
                          "metadata":{"slug":"s"},"ruleType":"adr","name":"s","description":"","rationale":null,
                          "commandPattern":null,"enforcement":null,"appliesAt":[],"applicableFilePatterns":[],
                          "checkType":null,"slug":"s"})"},
        PublicRuleCase{"source_outside_default_scope", R"({"slug":"a","source":"personal"})", "project", "7",
                       R"({"id":"personal:check:a","owningScope":"personal","scopeId":null,"status":"active",
                          "metadata":{"slug":"a"},"ruleType":"check","name":"a","description":"","rationale":null,
                          "commandPattern":null,"enforcement":null,"appliesAt":[],"applicableFilePatterns":[],
                          "checkType":null,"slug":"a","source":"personal"})"},
        PublicRuleCase{"own_scope_id_wins", R"({"slug":"a","source":"personal","scopeId":9})", "project", "7",
                       R"({"id":"personal:check:a","owningScope":"personal","scopeId":9,"status":"active",
                          "metadata":{"slug":"a"},"ruleType":"check","name":"a","description":"","rationale":null,
                          "commandPattern":null,"enforcement":null,"appliesAt":[],"applicableFilePatterns":[],
                          "checkType":null,"slug":"a","source":"personal"})"},
        PublicRuleCase{"snake_case_and_own_metadata",
                       R"({"id":"x","appliesAt":[],"applies_at":["pre_commit"],"metadata":{"k":1},
                          "command_pattern":"^git push","check_type":"regex","applicable_files":["*.py"]})",
                       "team", "null",
                       R"({"id":"x","owningScope":"team","scopeId":null,"status":"active","metadata":{"slug":""},
                          "ruleType":"check","name":"","description":"","rationale":null,
                          "commandPattern":"^git push","enforcement":null,"appliesAt":["pre_commit"],
                          "applicableFilePatterns":["*.py"],"checkType":"regex"})"},
        PublicRuleCase{"scalars_where_text_belongs", R"({"name":42,"rationale":2024,"applies_at":"pre_push"})",
                       "personal", "null",
                       R"({"id":"personal:check:","owningScope":"personal","scopeId":null,"status":"active",
                          "metadata":{"slug":""},"ruleType":"check","name":"42","description":"",
                          "rationale":"2024","commandPattern":null,"enforcement":null,"appliesAt":["pre_push"],
                          "applicableFilePatterns":[],"checkType":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The key is present with a null value, so public_rule takes the rule's own id and the default 7
// is not consulted.
TEST(PublicRuleScopeId, NullScopeIdKeyIsKept) {
  RuleItem item = public_rule(core::parse_json(R"({"source":"personal","scopeId":null})"), "project", 7);
  EXPECT_TRUE(item.scope_id.is_null());
}

// The input names guardrails first, yet the principle must come out first: the order is that of
// RULE_SECTION_ORDER, not of the document.
TEST(FlattenRuleSections, EntriesBecomeRecordsInSectionOrder) {
  Value data = core::parse_json(R"({
    "guardrails": {"no-secrets": {"description": "d"}, "typed": {"ruleType": "check"}},
    "principles": {"local-first-architecture": "Use raw SQL queries"},
    "checks": {"team-rule": {"source": "team"}},
    "other": {"ignored": {}}
  })");
  std::vector<RuleItem> items = flatten_rule_sections(data, "project", 7);
  // Two guardrails, one principle and one check make four; the section called other is not in
  // RULE_SECTION_ORDER and adds nothing.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].rule_type, "principle");
  EXPECT_EQ(items[0].name, "local-first-architecture");
  // The entry was a bare text, which is wrapped as a description while the key supplies the name.
  EXPECT_EQ(items[0].description, "Use raw SQL queries");
  EXPECT_EQ(items[1].owning_scope, "team");
  // The entry's source is handed on as the default scope, so a team rule still receives the
  // default id.
  EXPECT_EQ(items[1].scope_id, 7);
  // no-secrets has no type of its own and takes the one that belongs to the guardrails section.
  EXPECT_EQ(items[2].rule_type, "constraint");
  // The typed entry sits in the same section, but its own ruleType overrides the section's.
  EXPECT_EQ(items[3].rule_type, "check");
}

// The first and last records share slug and section, so one entry remains. The middle one has an
// unlisted type and no slug, so it lands in checks under its id.
TEST(RulesSections, GroupsRecordsUnderTheirSection) {
  std::vector<RuleItem> items = {
      public_rule(core::parse_json(R"({"slug":"a","ruleType":"adr","name":"A","rationale":"r"})"), "project", 7),
      public_rule(core::parse_json(R"({"id":"team:guardrail:","ruleType":"guardrail"})"), "team", nullptr),
      public_rule(core::parse_json(R"({"slug":"a","ruleType":"adr","name":"A2"})"), "project", 7),
  };
  Value sections = rules_sections(items);
  // The surviving entry has a null rationale although the first record had r, which shows that the
  // later record replaces the entry rather than merging into it. Only the adr entry carries a slug
  // field, because only those records were given one.
  EXPECT_EQ(core::dump_json(sections), core::dump_json(core::parse_json(R"({
    "adrs": {"a": {"title":"A2","description":"","status":"active","rationale":null,"commandPattern":null,
                   "enforcement":null,"appliesAt":[],"applicableFilePatterns":[],"checkType":null,"slug":"a"}},
    "checks": {"team:guardrail:": {"title":"","description":"","status":"active","rationale":null,
                   "commandPattern":null,"enforcement":null,"appliesAt":[],"applicableFilePatterns":[],
                   "checkType":null}}
  })")));
}

// Past the first few entries of a section its slugs are found by their hash: a repeated slug still
// keeps its first place and takes the last record.
TEST(RulesSections, ARepeatedSlugInALongSectionKeepsItsPlace) {
  std::vector<RuleItem> items;
  auto adr = [](const std::string& slug, const std::string& name) {
    return public_rule(Value{{"slug", slug}, {"ruleType", "adr"}, {"name", name}}, "project", 7);
  };
  // Slugs r0 to r19 sit at positions 0 to 19, so the number in a slug is also its expected
  // position.
  for (int i = 0; i < 20; ++i) items.push_back(adr("r" + std::to_string(i), "first"));
  // Opens a second section before the repeat, so the last record has to find its way back to adrs.
  items.push_back(public_rule(core::parse_json(R"({"slug":"p","ruleType":"principle"})"), "project", 7));
  items.push_back(adr("r17", "last"));
  const Value sections = rules_sections(items);
  std::vector<std::string> section_keys, adr_keys;
  for (const auto& [key, value] : sections.items()) section_keys.push_back(key);
  for (const auto& [key, value] : sections.at("adrs").items()) adr_keys.push_back(key);
  // Sections stand in the order they were first filed; returning to adrs for the last record does
  // not move it.
  EXPECT_EQ(section_keys, (std::vector<std::string>{"adrs", "principles"}));
  // 21 adr records went in, and the repeated r17 must not add a key.
  ASSERT_EQ(adr_keys.size(), 20u);
  EXPECT_EQ(adr_keys[17], "r17");
  // Had the repeat been appended instead of replaced in place, r17 would be last here.
  EXPECT_EQ(adr_keys.back(), "r19");
  EXPECT_EQ(sections.at("adrs").at("r17").at("title"), "last");
  // The neighbouring entry still holds its first title, so only the matching slug was overwritten.
  EXPECT_EQ(sections.at("adrs").at("r16").at("title"), "first");
}

}  // namespace
}  // namespace tolvek::rules
