#include "utils/state_delta.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace tolvek::utils::state_delta {
namespace {

struct DeltaCase {
  const char* name;
  const char* old_state;  // JSON
  const char* new_state;  // JSON
  const char* delta;      // JSON, compared with its key order
};

class ComputeStateDelta : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(ComputeStateDelta, GivesTheStructuredDifference) {
  const DeltaCase& c = GetParam();
  const Value old_state = core::parse_json(c.old_state);
  const Value new_state = core::parse_json(c.new_state);
  const Value old_copy = old_state;
  const Value delta = compute_state_delta(old_state, new_state);
  EXPECT_EQ(core::dump_json(delta), core::dump_json(core::parse_json(c.delta)));
  EXPECT_EQ(old_state, old_copy);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComputeStateDelta,
    ::testing::Values(
        DeltaCase{"itself", R"({"metadata":{"v":1},"services":{"api":{"a":[1,2]}}})",
                  R"({"metadata":{"v":1},"services":{"api":{"a":[1,2]}}})", "{}"},
        DeltaCase{
            "from_nothing", "null",
            R"({"metadata":{"v":"2"},"services":{"api":{"port":80,"x":null}},"data_model":{"entities":{"U":{"d":1}}}})",
            R"({"metadata":{"v":{"before":null,"after":"2"}},"services":{"api":{"_status":"added","port":80,"x":null}},)"
            R"("data_model":{"entities":{"U":{"_status":"added","d":1}}}})"},
        DeltaCase{"removed", R"({"tech_stack":{"py":{"type":"language"}}})", R"({"tech_stack":{}})",
                  R"({"tech_stack":{"py":{"_status":"removed"}}})"},
        DeltaCase{"absent_is_null", R"({"services":{"api":{"n":{"a":1,"b":null}}}})",
                  R"({"services":{"api":{"n":{"a":1}}}})", "{}"},
        DeltaCase{"reordered_scalars", R"({"services":{"api":{"tags":["a","b"]}}})",
                  R"({"services":{"api":{"tags":["b","a"]}}})",
                  R"({"services":{"api":{"_status":"modified","tags":{}}}})"},
        DeltaCase{"multiset_removed", R"({"services":{"s":{"l":[1,2,2]}}})", R"({"services":{"s":{"l":[2,1]}}})",
                  R"({"services":{"s":{"_status":"modified","l":{"removed":[2]}}}})"},
        DeltaCase{"multiset_added", R"({"services":{"s":{"l":["beta","alpha"]}}})",
                  R"({"services":{"s":{"l":["alpha","beta","gamma","gamma"]}}})",
                  R"({"services":{"s":{"_status":"modified","l":{"added":["gamma","gamma"]}}}})"},
        DeltaCase{"sorted_by_text", R"({"services":{"s":{"l":[]}}})", R"({"services":{"s":{"l":[9,10,true]}}})",
                  R"({"services":{"s":{"_status":"modified","l":{"added":[10,9,true]}}}})"},
        DeltaCase{"list_of_maps_whole", R"({"data_flows":{"f":{"steps":[{"e":"a"}]}}})",
                  R"({"data_flows":{"f":{"steps":[{"e":"b"}]}}})",
                  R"({"data_flows":{"f":{"_status":"modified","steps":{"before":[{"e":"a"}],"after":[{"e":"b"}]}}}})"},
        DeltaCase{"empty_then_map", R"({"data_flows":{"f":{"steps":[]}}})",
                  R"({"data_flows":{"f":{"steps":[{"e":1}]}}})",
                  R"({"data_flows":{"f":{"_status":"modified","steps":{"before":[],"after":[{"e":1}]}}}})"},
        DeltaCase{"texts_then_map", R"({"data_flows":{"f":{"steps":["x"]}}})",
                  R"({"data_flows":{"f":{"steps":[{"e":1},2]}}})",
                  R"({"data_flows":{"f":{"_status":"modified","steps":{"before":["x"],"after":[{"e":1},2]}}}})"},
        DeltaCase{"nested_map", R"({"architecture":{"api":{"cfg":{"n":2,"same":1},"z":1}}})",
                  R"({"architecture":{"api":{"cfg":{"n":3,"same":1},"z":1}}})",
                  R"({"architecture":{"api":{"_status":"modified","cfg":{"n":{"before":2,"after":3}}}}})"},
        DeltaCase{"text_record", R"({"architecture":{"notes":"old"}})", R"({"architecture":{"notes":"new"}})",
                  R"({"architecture":{"notes":{"_status":"modified","before":"old","after":"new"}}})"},
        DeltaCase{"metadata_list_whole", R"({"metadata":{"tags":[1,2]}})", R"({"metadata":{"tags":[2,1]}})",
                  R"({"metadata":{"tags":{"before":[1,2],"after":[2,1]}}})"},
        DeltaCase{"python_equality", R"({"metadata":{"a":1,"b":true},"services":{"s":{"x":1.0}}})",
                  R"({"metadata":{"a":1.0,"b":1},"services":{"s":{"x":true}}})", "{}"},
        DeltaCase{"entities_only", R"({"data_model":{"entities":{},"notes":"a"}})",
                  R"({"data_model":{"entities":{},"notes":"b"}})", "{}"},
        DeltaCase{"falsy_sections", R"({"services":null,"data_model":0})",
                  R"({"services":[],"data_model":{"entities":""}})", "{}"},
        DeltaCase{"status_field_wins", R"({"services":{}})", R"({"services":{"s":{"_status":"mine","a":1}}})",
                  R"({"services":{"s":{"_status":"mine","a":1}}})"},
        DeltaCase{
            "key_order",
            R"({"data_model":{"entities":{"E":1}},"services":{"b":{},"a":{}},"architecture":{"x":{}},"metadata":{}})",
            R"({"metadata":{"z":1,"a":2},"architecture":{},"services":{},"data_model":{"entities":{}}})",
            R"({"metadata":{"a":{"before":null,"after":2},"z":{"before":null,"after":1}},)"
            R"("architecture":{"x":{"_status":"removed"}},"services":{"a":{"_status":"removed"},)"
            R"("b":{"_status":"removed"}},"data_model":{"entities":{"E":{"_status":"removed"}}}})"}),
    [](const ::testing::TestParamInfo<DeltaCase>& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  const char* old_state;
  const char* new_state;
};

class ComputeStateDeltaFails : public ::testing::TestWithParam<BadCase> {};

TEST_P(ComputeStateDeltaFails, WithATypeErrorAndNoPartialDelta) {
  const BadCase& c = GetParam();
  EXPECT_THROW(compute_state_delta(core::parse_json(c.old_state), core::parse_json(c.new_state)), core::InvalidInput);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComputeStateDeltaFails,
                         ::testing::Values(BadCase{"metadata_text", R"({"metadata":"x"})", "{}"},
                                           BadCase{"metadata_null", R"({"metadata":null})", "{}"},
                                           BadCase{"data_model_list", "{}", R"({"data_model":[1]})"},
                                           BadCase{"section_list_of_maps", "{}", R"({"services":[{"a":1}]})"},
                                           BadCase{"entities_list_of_maps", "{}",
                                                   R"({"data_model":{"entities":[{"a":1}]}})"},
                                           BadCase{"added_null_record", "{}", R"({"services":{"s":null}})"},
                                           BadCase{"map_later_in_scalar_list", R"({"services":{"s":{"l":[1]}}})",
                                                   R"({"services":{"s":{"l":[1,{"a":2}]}}})"}),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(DiffList, KeepsTheFirstAppearanceAmongEqualTextForms) {
  // "1" (text) and 1 (number) share the text form 1: the order of first appearance decides.
  const Value delta = detail::diff_list(Value::array(), core::parse_json(R"([1,"1",1.0,"a"])"));
  EXPECT_EQ(core::dump_json(delta), R"({"added":[1,1,"1","a"]})");
}

}  // namespace
}  // namespace tolvek::utils::state_delta
