/*
 * Writes each content to a temporary file, reads it back through LineReader and compares the
 * resulting lines, first with a small line limit, then with a read limit. A last test reads from
 * an invalid descriptor.
 */
#include "core/line_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files.hpp"
#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

std::vector<std::string> read_all(const std::string& content, std::size_t max_line,
                                  std::size_t limit = static_cast<std::size_t>(-1)) {
  testing::TempDir dir;
  const auto path = dir.write("f.jsonl", content);
  const UniqueFd fd = open_regular_file(path);
  LineReader reader(fd.get(), max_line);
  reader.set_read_limit(limit);
  std::vector<std::string> out;
  for (;;) {
    std::string_view line;
    const auto status = reader.next(line);
    if (status == LineReader::Status::End) break;
    // The line is copied because the view lasts only until the next call; skipped lines leave a
    // marker so their place shows.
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
  // A line of exactly 1000 bytes is still accepted, since only longer ones are skipped.
  for (const auto& c : cases) EXPECT_EQ(read_all(c.content, 1000), c.lines) << c.content.size();
}

TEST(LineReader, ReadsStopAtTheLimitAndACutLineIsNotGiven) {
  const std::string big(700000, 'x');
  const struct {
    std::string content;
    std::size_t limit;
    std::vector<std::string> lines;
  } cases[] = {
      {"ab\ncd\nef\n", 6, {"ab", "cd"}},
      {"ab\ncd\nef\n", 5, {"ab"}},
      {"ab\ncd", 6, {"ab", "cd"}},
      {big + "\nb\n", 300000, {}},
      {"a\n" + big + "\nb\n", 500000, {"a"}},
  };
  // Six bytes of the first text end just after "cd\n", so both lines count; five cut off that
  // newline and "cd" is dropped. In "ab\ncd" the file ends before the limit, so its unfinished
  // last line is given. The line limit of 1048576 exceeds 700000, leaving the read limit as the
  // only cause.
  for (const auto& c : cases) EXPECT_EQ(read_all(c.content, 1u << 20, c.limit), c.lines) << c.limit;
}

TEST(LineReader, AnUnreadableDescriptorEndsAtOnceWithAnError) {
  LineReader reader(-1, 1000);
  std::string_view line;
  EXPECT_EQ(reader.next(line), LineReader::Status::Error);
}

}  // namespace
}  // namespace tolvek::core
