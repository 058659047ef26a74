#include "core/line_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files.hpp"
#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

std::vector<std::string> read_all(const std::string& content, std::size_t max_line) {
  testing::TempDir dir;
  const auto path = dir.write("f.jsonl", content);
  const UniqueFd fd = open_regular_file(path);
  LineReader reader(fd.get(), max_line);
  std::vector<std::string> out;
  for (;;) {
    std::string_view line;
    const auto status = reader.next(line);
    if (status == LineReader::Status::End) break;
    out.push_back(status == LineReader::Status::TooLong ? "<too long>" : std::string(line));
  }
  return out;
}

TEST(LineReader, SplitsLinesAndSkipsOverlongOnesWhole) {
  const std::string big(700000, 'x');  // spans several reads
  const struct {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\n" + big + "\nc\n", {"a", "<too long>", "c"}},
      {big, {"<too long>"}},
      {"a\n" + std::string(1000, 'y') + "\n", {"a", std::string(1000, 'y')}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.content, 1000), c.lines) << c.content.size();
}

}  // namespace
}  // namespace tolvek::core
