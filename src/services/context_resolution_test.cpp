/*
 * Checks two merges: the sections of rule maps, through named parameter cases, and the doc lists,
 * through one worked example. Inputs and expected results are written as JSON text and parsed in
 * the test, so a row shows the whole merge. Position matters as well as content, because an
 * overriding entry must take the place of the one it replaces.
 */
#include "services/context_resolution.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace tolvek::services::context_resolution {
namespace {

// The three JSON texts are the two inputs and the result; `name` becomes the suffix of the test's
// name.
struct MergeCase {
  const char* name;
  const char* personal;
  const char* project;
  const char* merged;
};

class MergeRuleSections : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeRuleSections, CombinesBothSides) {
  const MergeCase& c = GetParam();
  Value merged = merge_rule_sections(core::parse_json(c.personal), core::parse_json(c.project));
  // The expected text takes the same parse and dump as the result, so its spacing and line breaks
  // do not matter.
  EXPECT_EQ(core::dump_json(merged), core::dump_json(core::parse_json(c.merged)));
}

// The row names feed the test name generator, where GoogleTest accepts only letters, digits and
// underscores, and each name once.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRuleSections,
    ::testing::Values(MergeCase{"both_empty", "{}", "{}", "{}"},
                      MergeCase{"not_maps_count_as_empty", "null", "[1]", "{}"},
                      MergeCase{"empty_sections_and_other_keys_dropped", R"({"principles":{}})",
                                R"({"project_id":7,"updated_at":"x","adrs":{}})", "{}"},
                      MergeCase{"canonical_section_order", R"({"guardrails":{"g":{}}})", R"({"principles":{"p":{}}})",
                                R"({"principles":{"p":{}},"guardrails":{"g":{}}})"},
                      MergeCase{"project_wins_at_personal_place", R"({"checks":{"a":{"d":"mine"},"b":{}}})",
                                R"({"checks":{"c":{},"a":{"d":"team"}}})",
                                R"({"checks":{"a":{"d":"team"},"b":{},"c":{}}})"},
                      // Past the map builder's first few entries, where it finds slugs by their hash.
                      MergeCase{"project_wins_at_personal_place_in_a_long_section",
                                R"({"checks":{"s0":{},"s1":{},"s2":{},"s3":{},"s4":{},"s5":{},"s6":{},"s7":{},
                                    "s8":{},"s9":{},"s10":{},"s11":{},"s12":{},"s13":{},"s14":{},"s15":{},
                                    "s16":{},"s17":{"d":"mine"},"s18":{}}})",
                                R"({"checks":{"new":{},"s17":{"d":"team"},"s2":{"d":"team"}}})",
                                R"({"checks":{"s0":{},"s1":{},"s2":{"d":"team"},"s3":{},"s4":{},"s5":{},"s6":{},
                                    "s7":{},"s8":{},"s9":{},"s10":{},"s11":{},"s12":{},"s13":{},"s14":{},"s15":{},
                                    "s16":{},"s17":{"d":"team"},"s18":{},"new":{}}})"},
                      MergeCase{"section_not_a_map_skipped", R"({"checks":"oops"})", R"({"checks":{"x":1}})",
                                R"({"checks":{"x":1}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// `doc:a` exists on both sides, so the synced copy lands at index 0 and the old `source` is gone:
// docs are replaced whole, not merged field by field. `doc:c` is new and goes last, after the
// untyped item.
TEST(MergeDocs, SyncedDocsReplacePersonalDocsOfTheSameSlug) {
  const Value personal = core::parse_json(R"([{"contextType":"doc:a","source":"personal"},
                                              {"contextType":"doc:b","source":"personal"},{"content":"untyped"}])");
  const Value synced = core::parse_json(R"([{"contextType":"doc:c"},{"contextType":"doc:a","content":"synced"}])");
  EXPECT_EQ(merge_docs(personal, synced), core::parse_json(R"([{"contextType":"doc:a","content":"synced"},
      {"contextType":"doc:b","source":"personal"},{"content":"untyped"},{"contextType":"doc:c"}])"));
  // Null and an object are not lists, so both count as empty.
  EXPECT_EQ(merge_docs(nullptr, Value::object()), Value::array());
}

}  // namespace
}  // namespace tolvek::services::context_resolution
