/*
 * Pins the text helpers of the change history with tables of inputs and expected wordings. Most
 * inputs are written as JSON and parsed first, so that missing keys, nulls and wrong types reach
 * the helpers the way they would from a platform response. The cases concentrate on the fallbacks:
 * which of id and name supplies a label, what an unreadable date becomes, and which filters count
 * as unset. No test prints to the console or depends on another.
 */
#include <gtest/gtest.h>

#include "commands/history/history_internal.hpp"
#include "core/json.hpp"

namespace tolvek::commands::history {
namespace {

// The cases walk the fallback chain of extract_label: a parsed object first, then a name found in
// cut-off text, then the plain name, then the raw id, and last "<unknown>". An empty name behaves
// differently on the two JSON paths: in a complete object it falls through to "primitive_id",
// while in cut-off text the pattern accepts it and the label is empty.
TEST(HistoryLabels, ExtractLabelFromEachShapeOfIdAndName) {
  const struct {
    const char* change;  // JSON
    const char* label;
    const char* description;
  } cases[] = {
      {R"({"primitive_id": "cap-project-002"})", "cap-project-002", ""},
      {R"({"primitive_id": "el-7", "primitive_name": "Web API"})", "Web API", ""},
      {R"({"primitive_id": "el-7", "primitive_name": "unknown"})", "el-7", ""},
      {R"({})", "<unknown>", ""},
      {R"({"primitive_id": null, "primitive_name": false})", "<unknown>", ""},
      {R"({"primitive_id": "{\"name\": \"web-api\", \"description\": \"Public API\"}"})", "web-api", "Public API"},
      // Cut off inside the description: the name still reads, the description does not.
      {R"({"primitive_id": "{\"name\": \"web-api\", \"description\": \"Publ"})", "web-api", ""},
      // Cut off inside the name: the plain name, else the whole cut text.
      {R"({"primitive_id": "{\"name\": \"web-a", "primitive_name": "Web API"})", "Web API", ""},
      {R"({"primitive_id": "{\"name\": \"web-a"})", "{\"name\": \"web-a", ""},
      {R"({"primitive_id": "{\"primitive_id\": \"el-9\"}"})", "el-9", ""},
      {R"({"primitive_id": "{\"kind\": \"x\"}"})", "{\"kind\": \"x\"}", ""},
      {R"({"primitive_id": "{\"name\": \"\", \"primitive_id\": \"el-3\"}"})", "el-3", ""},
      {R"({"primitive_id": "{\"name\": \"\", \"description\": \"d"})", "", ""},
      {R"({"primitive_id": {"name": "web-api", "description": "Public API"}})", "web-api", "Public API"},
      {R"({"primitive_id": {"kind": "x"}})", "{'kind': 'x'}", ""},
      {R"({"primitive_name": "{\"oops\": 1"})", "<unknown>", ""},
      // The longer JSON text is read first: a cut-off longer text whose name matches wins.
      {R"({"primitive_id": "{\"name\": \"short\"}", "primitive_name": "{\"name\": \"from the longer text\", \"description\": \"cut"})",
       "from the longer text", ""},
      {R"({"primitive_id": 17})", "17", ""},
      // A key with a prefix is not the name.
      {R"({"primitive_id": "{\"primitive_name\": \"x\", \"oops"})", "{\"primitive_name\": \"x\", \"oops", ""},
  };
  for (const auto& c : cases) {
    // The label and the description are checked separately, with the input as the failure message,
    // so a failing row can be found in the table.
    const auto [label, description] = extract_label(core::parse_json(c.change));
    EXPECT_EQ(label, c.label) << c.change;
    EXPECT_EQ(description, c.description) << c.change;
  }
}

// Both texts are eight characters long, so only the stability of the sort keeps the id first; with
// an unstable sort the label could come from either one.
TEST(HistoryLabels, JsonCandidatesKeepOrderOnEqualLength) {
  const Value id = "{\"a\": 1}";
  const Value name = "{\"b\": 2}";
  const std::vector<Value> candidates = json_candidates(id, name);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], id);
  // Plain and empty texts are no candidates, which sends extract_label on to its plain fallbacks.
  EXPECT_TRUE(json_candidates("plain", "").empty());
}

// The row at 23:30 with offset -05:00 is already the next day in UTC; it guards against converting
// the time before taking the date.
TEST(HistoryLabels, DateAsWrittenOrItsFirstTenCharacters) {
  const struct {
    // Held as a Value rather than as text so that null, false and numbers can be rows as well.
    Value iso;
    const char* date;
  } cases[] = {
      {"2026-01-05T10:20:30.123456+00:00", "2026-01-05"},
      {"2026-01-05T10:20:30.123456Z", "2026-01-05"},
      {"2026-01-05", "2026-01-05"},
      {"2026-01-05T23:30:00-05:00", "2026-01-05"},
      {"yesterday at noon", "yesterday "},
      {"2026", "2026"},
      {"", "\u2014"},
      {nullptr, "\u2014"},
      {false, "\u2014"},
      {0, "\u2014"},
      {1234567890123LL, "1234567890"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_date(c.iso), c.date) << c.iso.dump();
}

// The input keys are deliberately in a different order from the expected text, which shows that
// the order comes from the function's own table.
TEST(HistoryLabels, FilterSummaryInFixedOrder) {
  EXPECT_EQ(format_filters(core::parse_json(
                R"({"severity": "error", "sources": ["live"], "primitive_types": ["element", "rule"]})")),
            "type=element,rule \u00b7 source=live \u00b7 severity=error");
  EXPECT_EQ(
      format_filters(core::parse_json(R"({"categories": ["rules"], "commit_sha": "abc", "primitive_id": "el-1"})")),
      "element=el-1 \u00b7 commit=abc \u00b7 category=rules");
  // Empty lists and empty texts count as unset, so neither a prefix nor a separator is left
  // behind.
  EXPECT_EQ(format_filters(core::parse_json(R"({"primitive_types": [], "sources": [], "severity": ""})")), "");
  EXPECT_EQ(format_filters(Value::object()), "");
  // A null in place of the filters mapping must read as no filters instead of failing.
  EXPECT_EQ(format_filters(nullptr), "");
}

// Covers the three ways a wording arises: the singular for a count of 1, the table for irregular
// plurals, and an added "s" for other types. Zero takes the plural.
TEST(HistoryLabels, PluralWording) {
  const struct {
    const char* type;
    long long count;
    const char* wording;
  } cases[] = {
      {"data_flow", 1, "data flow"},
      {"data_flow", 2, "data flows"},
      {"surface_entry", 1, "surface entry"},
      {"surface_entry", 3, "surface entries"},
      {"rule", 2, "rules"},
      {"unknown", 2, "unknowns"},
      {"capability", 0, "capabilities"},
      {"custom_kind", 2, "custom kinds"},
  };
  for (const auto& c : cases) EXPECT_EQ(plural(c.type, c.count), c.wording) << c.type << " " << c.count;
}

}  // namespace
}  // namespace tolvek::commands::history
