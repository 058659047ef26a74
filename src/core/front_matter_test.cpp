/*
 * Checks that front matter is split where its delimiter lines say, and that what the emitter
 * writes can be split again. A table of texts covers closed and unclosed blocks, near misses such
 * as "----", and blocks that hold null, a list or broken YAML. A second test compares emitted text
 * exactly, then reads its metadata back.
 */
#include "core/front_matter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvek::core {
namespace {

TEST(FrontMatter, SplitReportsWhatItFound) {
  struct Case {
    std::string text;
    bool found;
    std::optional<Value> block;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"plain text", false, std::nullopt, ""},
      {"\n---\na: 1\n---\nbody", false, std::nullopt, ""},
      {"---\na: 1\nno end", false, std::nullopt, ""},
      {"---\na: 1\n---\n\nbody --- more\n", true, Value::parse(R"({"a":1})"), "\n\nbody --- more\n"},
      {"---\n---\nbody", true, Value(nullptr), "\nbody"},
      {"---\na: [\n---\nbody", true, std::nullopt, "\nbody"},
      {"---\n- x\n---\nbody", true, Value::parse(R"(["x"])"), "\nbody"},
      {"---a: b---rest", false, std::nullopt, ""},
      {"---\na: x --- y\n--- \r\nbody\n---\n", true, Value::parse(R"({"a":"x --- y"})"), " \r\nbody\n---\n"},
      {"---\na: |\n  ---\n---\nbody", true, Value::parse(R"({"a":"---\n"})"), "\nbody"},
      {"---\na: 1\n----\n", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const FrontMatterSplit split = split_front_matter(c.text);
    EXPECT_EQ(split.found, c.found) << c.text;
    // Where no front matter is expected, the table's block and rest are only fillers, so the case
    // ends here.
    if (!c.found) continue;
    EXPECT_EQ(split.block, c.block) << c.text;
    EXPECT_EQ(split.rest, c.rest) << c.text;
  }
}

TEST(FrontMatter, EmitReadsBack) {
  Value meta = Value::object();
  meta["name"] = "n";
  meta["tags"] = {"a", "b"};
  const std::string text = emit_front_matter(meta, "  body\n\n");
  EXPECT_EQ(text, "---\nname: n\ntags:\n- a\n- b\n---\n\nbody\n");
  const FrontMatterSplit split = split_front_matter(text);
  EXPECT_EQ(split.block, meta);
  // With an empty body the separating empty line and the final line feed both remain, hence three
  // line feeds at the end.
  EXPECT_EQ(emit_front_matter(Value::object(), ""), "---\n{}\n---\n\n\n");
}

}  // namespace
}  // namespace tolvek::core
