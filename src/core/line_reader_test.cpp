#include "core/line_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

std::vector<std::string> read_lines(const std::string& content, std::size_t max_line, std::size_t* skipped = nullptr) {
  testing::TempDir dir;
  const fs::path path = dir.write("log.jsonl", content);
  LineReader reader(open_regular_file(path), max_line);
  std::vector<std::string> lines;
  while (const auto line = reader.next()) lines.emplace_back(*line);
  EXPECT_FALSE(reader.error());
  if (skipped) *skipped = reader.skipped_lines();
  return lines;
}

TEST(LineReader, SplitsOnLineBreaks) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  for (const Case& c : std::vector<Case>{
           {"", {}},
           {"a", {"a"}},
           {"a\n", {"a"}},
           {"a\n\nb\r\n", {"a", "", "b\r"}},
           {"\n\n", {"", ""}},
       }) {
    EXPECT_EQ(read_lines(c.content, 100), c.lines) << c.content;
  }
}

TEST(LineReader, PassesOverLinesAboveTheLimit) {
  std::size_t skipped = 0;
  EXPECT_EQ(read_lines("12345\n123456\nok\n1234567", 5, &skipped), (std::vector<std::string>{"12345", "ok"}));
  EXPECT_EQ(skipped, 2u);
  // Longer than the reader's chunks, so it streams past across several reads.
  const std::string huge(3u << 20, 'x');
  EXPECT_EQ(read_lines("a\n" + huge + "\nb\n" + huge + "\n" + huge, 1024, &skipped), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(skipped, 3u);
  // Under the limit, a long line comes whole.
  EXPECT_EQ(read_lines(huge + "\nc", 4u << 20), (std::vector<std::string>{huge, "c"}));
}

TEST(LineReader, AnInvalidDescriptorEndsAtOnceWithAnError) {
  LineReader reader(open_regular_file("/nonexistent/file"), 10);
  EXPECT_EQ(reader.next(), std::nullopt);
  EXPECT_TRUE(reader.error());
}

}  // namespace
}  // namespace tolvek::core
