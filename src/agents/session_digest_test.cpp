/*
 * Pins the shape of the digest record and the counting rules behind its trace. TraceAgg takes one
 * add() per tool call, and finalize() turns the counts into rows with child labels; such rows go
 * into SessionDigest, whose to_dict() gives the map that is dumped as JSON. Where key order
 * matters the tests compare dumped text, elsewhere they compare values. The window lookup and the
 * equality of tool vocabularies are checked on their own.
 */
#include "agents/session_digest.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace tolvek::agents::session_digest {
namespace {

using core::Value;

// Comparing the dumped text pins the key order and shows that unset fields stay in the map as
// null, false or an empty list.
TEST(SessionDigestRecord, EmptyMapFormIsExactJson) {
  EXPECT_EQ(core::dump_json(SessionDigest::empty("s-1").to_dict()),
            R"({"version":1,"session_id":"s-1","context_window":{"used":null,"window":null},"trace":[],)"
            R"("trace_supported":false,"written_files":[],"writes_in_trace":false,"first_stable_tokens":null,)"
            R"("steps":[],"tokens":null,"tolvek_usage":null,"context_breakdown":null,"context_sources":null})");
  // Without an id the value is null and not an empty text.
  EXPECT_EQ(SessionDigest::empty().to_dict()["session_id"], nullptr);
}

TEST(SessionDigestRecord, FilledMapFormKeepsKeyOrderAndTheOneCamelCaseKey) {
  TraceAgg agg;
  agg.add("Read", "a.py", "/r/a.py");
  // Designated initializers must follow the order in which the fields are declared. The token
  // arguments are input, output, cache read, cache creation and uncached input, as the dump below
  // shows; here 300 + 20 + 10 make up the 330.
  SessionDigest digest{.session_id = "s",
                       .context_window = {{"used", 1005}, {"window", 200000}, {"segments", Value::array()}},
                       .trace = agg.finalize(),
                       .trace_supported = true,
                       .written_files = Value::array({written_file("a.py", "modified")}),
                       .writes_in_trace = true,
                       .first_stable_tokens = 12,
                       .tokens = token_totals(330, 4, 300, 20, 10),
                       .context_sources = Value{{"rows", Value::array()}}};
  // Fields set in another order than the map's own.
  digest.tolvek_usage = Value{{"calls", 0}};
  EXPECT_EQ(core::dump_json(digest.to_dict()),
            R"({"version":1,"session_id":"s","context_window":{"used":1005,"window":200000,"segments":[]},)"
            R"("trace":[{"tool":"Read","count":1,"children":[{"label":"a.py","count":1,"fullPath":"/r/a.py"}]}],)"
            R"("trace_supported":true,"written_files":[{"path":"a.py","change":"modified"}],"writes_in_trace":true,)"
            R"("first_stable_tokens":12,"steps":[],"tokens":{"input":330,"output":4,"cache_read":300,)"
            R"("cache_creation":20,"input_uncached":10},"tolvek_usage":{"calls":0},"context_breakdown":null,)"
            R"("context_sources":{"rows":[]}})");
}

// A change to one record must leave the other at its defaults, so the containers may not be shared
// between instances.
TEST(SessionDigestRecord, RecordsShareNothing) {
  SessionDigest a, b;
  a.trace.push_back(1);
  a.written_files.push_back(1);
  a.steps.push_back(1);
  a.context_window["used"] = 5;
  EXPECT_TRUE(b.trace.empty());
  EXPECT_TRUE(b.written_files.empty());
  EXPECT_TRUE(b.steps.empty());
  EXPECT_EQ(b.context_window["used"], nullptr);

  // to_dict() hands out a copy: adding to the map's trace or erasing its steps leaves one entry in
  // each list of the record.
  Value dict = a.to_dict();
  dict["trace"].push_back(2);
  dict.erase("steps");
  EXPECT_EQ(a.trace.size(), 1u);
  EXPECT_EQ(a.steps.size(), 1u);
}

TEST(SessionDigestRecord, ClaudeWindowTable) {
  // Names match with or without a date suffix, but case counts and nothing may stand in front. A
  // longer number is another model: "claude-sonnet-50" is not taken for "claude-sonnet-5".
  // Unknown, empty and absent names give no window instead of a default size.
  const std::pair<std::optional<std::string_view>, std::optional<std::int64_t>> cases[] = {
      {"claude-sonnet-5", 1000000},          {"claude-opus-5", 1000000},
      {"claude-sonnet-4-6", 1000000},        {"claude-opus-4-7", 1000000},
      {"claude-sonnet-5-20260101", 1000000}, {"claude-opus-4-7-20251101", 1000000},
      {"claude-mythos-5", 1000000},          {"claude-haiku-4-5", 200000},
      {"claude-haiku-4-5-20251001", 200000}, {"claude-opus-4-5", std::nullopt},
      {"claude-sonnet-4-5", std::nullopt},   {"claude-opus-4-60", std::nullopt},
      {"Claude-Opus-4-7", std::nullopt},     {"claude-sonnet-50", std::nullopt},
      {"x-claude-opus-4-7", std::nullopt},   {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [model, window] : cases) EXPECT_EQ(claude_window_for(model), window) << model.value_or("<absent>");
}

TEST(ToolVocabulary, ClaudeVocabularyIsTheDefaultOne) {
  EXPECT_EQ(CLAUDE_VOCAB, ToolVocabulary{.name = "claude"});
  // Listing the read tools in another order keeps the vocabularies equal, whereas other path keys,
  // a set strip_cd flag or another name each make them differ.
  constexpr std::array<std::string_view, 3> reordered = {"Glob", "Read", "Grep"};
  EXPECT_EQ(CLAUDE_VOCAB, (ToolVocabulary{.name = "claude", .read_tools = reordered}));
  constexpr std::array<std::string_view, 2> keys = {"path", "file_path"};
  EXPECT_FALSE(CLAUDE_VOCAB == (ToolVocabulary{.name = "claude", .read_path_keys = keys}));
  EXPECT_FALSE(CLAUDE_VOCAB == (ToolVocabulary{.name = "claude", .strip_cd = true}));
  EXPECT_FALSE(CLAUDE_VOCAB == ToolVocabulary{.name = "codex"});
}

// T0 to T49 fill the fifty rows, so T50 gets none, even when it is added again. A tool that
// already has a row still counts: the second T0 call brings it to 2.
TEST(TraceAgg, ToolRowsStopAtFifty) {
  TraceAgg agg;
  for (int i = 0; i < 51; ++i) agg.add("T" + std::to_string(i), "x");
  agg.add("T50", "x");
  agg.add("T0", "x");
  const Value rows = agg.finalize();
  ASSERT_EQ(rows.size(), MAX_TRACE_ENTRIES);
  EXPECT_EQ(rows[0]["count"], 2);
  EXPECT_EQ(rows[49]["tool"], "T49");
}

// Sixteen labels leave fifteen children while the tool count reaches 16, so the children's counts
// can add up to less than the tool's.
TEST(TraceAgg, ChildLabelsStopAtFifteenButTheToolKeepsCounting) {
  TraceAgg agg;
  for (int i = 0; i < 16; ++i) agg.add("Read", "f" + std::to_string(i));
  Value rows = agg.finalize();
  EXPECT_EQ(rows[0]["count"], 16);
  ASSERT_EQ(rows[0]["children"].size(), MAX_CHILDREN_PER_TOOL);
  // Adding after finalize() goes on from the same counts. The second f3 makes 17 calls in all and
  // moves that label to the front.
  agg.add("Read", "f3");
  rows = agg.finalize();
  EXPECT_EQ(rows[0]["count"], 17);
  EXPECT_EQ(rows[0]["children"][0], (Value{{"label", "f3"}, {"count", 2}}));
}

// y and z have two calls each and x has one, so x drops to the end although it came first, and y
// stays ahead of z because it was seen earlier. Rows follow the first call of each tool.
TEST(TraceAgg, ChildrenByCountTiesInFirstSeenOrderRowsNeverSorted) {
  TraceAgg agg;
  agg.add("Read", "x");
  agg.add("Bash", "git");
  agg.add("Read", "y");
  agg.add("Read", "z");
  agg.add("Read", "y");
  agg.add("Read", "z");
  agg.add("Edit", "a");
  agg.add("Bash", "git");
  agg.add("Bash", "git");
  const Value rows = agg.finalize();
  std::vector<std::string> tools, labels;
  for (const Value& r : rows) tools.push_back(r["tool"]);
  for (const Value& c : rows[0]["children"]) labels.push_back(c["label"]);
  EXPECT_EQ(tools, (std::vector<std::string>{"Read", "Bash", "Edit"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"y", "z", "x"}));
  // finalize() leaves the counters as they were, so a second call gives the same rows.
  EXPECT_EQ(agg.finalize(), rows);
  EXPECT_EQ(TraceAgg().finalize(), Value::array());
}

// Only the call that creates a label can give it a path. "late" starts without one and the later
// path is ignored; "early" keeps its path when the next call has none; an empty path counts as
// none, so "blank" has no fullPath key.
TEST(TraceAgg, LabelKeepsThePathOfItsFirstCall) {
  TraceAgg agg;
  agg.add("Read", "late", std::nullopt);
  agg.add("Read", "late", "/r/late");
  agg.add("Read", "early", "/r/early");
  agg.add("Read", "early");
  agg.add("Read", "blank", "");
  const Value children = agg.finalize()[0]["children"];
  EXPECT_EQ(children[0], (Value{{"label", "late"}, {"count", 2}}));
  EXPECT_EQ(children[1], (Value{{"label", "early"}, {"count", 2}, {"fullPath", "/r/early"}}));
  EXPECT_EQ(children[2], (Value{{"label", "blank"}, {"count", 1}}));
}

}  // namespace
}  // namespace tolvek::agents::session_digest
