#include "core/line_sieve.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/line_reader.hpp"
#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

// Marks a line by its length and notes it in angle brackets.
int classify_line(std::string_view line, std::string& note) {
  note = "<" + std::string(line) + ">";
  return 1 + static_cast<int>(line.size() % 5);
}

LineSieve::Options small_windows() {
  return {.least_size = 0, .probe = 0, .least_lines = 0, .window = 8, .longest_line = 20, .helpers = 2, .ahead = 2};
}

// Walks the descriptor's lines in order, asking the sieve about each: a mark must be the classification's,
// and the lines given none are returned.
std::vector<std::string> unmarked_lines(int fd, LineSieve& sieve) {
  LineReader reader(fd, 1u << 20);
  std::vector<std::string> unmarked;
  std::string_view line;
  while (reader.next(line) == LineReader::Status::Line) {
    const std::optional<LineSieve::Mark> mark = sieve.mark(reader.offset(), line.size());
    if (!mark) {
      unmarked.emplace_back(line);
      continue;
    }
    std::string note;
    EXPECT_EQ(mark->mark, classify_line(line, note)) << line;
    EXPECT_EQ(mark->note, note) << line;
  }
  return unmarked;
}

std::vector<std::string> unmarked_lines(const std::string& content, LineSieve::Options options) {
  testing::TempDir dir;
  const UniqueFd fd = open_regular_file(dir.write("log.jsonl", content));
  LineSieve sieve(fd.get(), classify_line, options);
  return unmarked_lines(fd.get(), sieve);
}

TEST(LineSieve, MarksEveryLineItCanHoldWhereverWindowsCutThem) {
  const std::string too_long(25, 'L');
  const struct {
    std::string content;
    std::vector<std::string> unmarked;
  } cases[] = {
      // Windows of 8 bytes: lines that start, end or lie on their edges, and empty lines.
      {"a\nbb\nccc\ndddd\neeeee\n\n\nffffff\ngg\n", {}},
      {"1234567\n1234567\n12345678\n", {}},
      // A line longer than a window is read on to its end, and the windows it covers hold none.
      {"a\n0123456789abcdefghi\nb\nc\n", {}},
      // The last line, without its "\n", is the walk's alone.
      {"a\nbb\nlast", {"last"}},
      // A line longer than the helpers hold is the walk's, and so is the rest of its window.
      {"abcdefg\n" + too_long + "\nx\nyy\nzzz\nwwww\n", {too_long}},
      {"abc\nd\n" + too_long + "\nx\nyy\nzzzzzz\n", {too_long}},
  };
  for (const auto& c : cases) EXPECT_EQ(unmarked_lines(c.content, small_windows()), c.unmarked) << c.content;
  // Lines that start after an over-long one in its window.
  LineSieve::Options short_lines = small_windows();
  short_lines.window = 16;
  short_lines.longest_line = 4;
  EXPECT_EQ(unmarked_lines("ab\ntoolong\nc\nddd\neee\n", short_lines),
            (std::vector<std::string>{"toolong", "c", "ddd"}));
}

TEST(LineSieve, ManyWindowsThroughASmallRing) {
  std::string content;
  for (int i = 0; i < 3000; ++i) content += std::string(static_cast<std::size_t>(i % 17), 'a' + i % 26) + "\n";
  for (const unsigned helpers : {1U, 2U, 3U}) {
    LineSieve::Options options = small_windows();
    options.helpers = helpers;
    EXPECT_EQ(unmarked_lines(content, options), std::vector<std::string>()) << helpers;
  }
}

// Helpers start after the probe, from the next window, and only when the probe held enough lines.
TEST(LineSieve, StartsAfterAProbeOfManyLines) {
  std::string content;
  for (int i = 0; i < 40; ++i) content += "line " + std::to_string(i) + "\n";
  const auto unmarked_count = [&](std::size_t least_lines) {
    LineSieve::Options options = small_windows();
    options.probe = 30;
    options.least_lines = least_lines;
    return unmarked_lines(content, options).size();
  };
  // The probe's 30 bytes hold five lines; the sixth starts at 35, the window after it at 40.
  EXPECT_EQ(unmarked_count(5), 6U);
  EXPECT_EQ(unmarked_count(6), 40U);
}

TEST(LineSieve, ClassifiesNothingItCannotOrNeedNot) {
  testing::TempDir dir;
  const UniqueFd fd = open_regular_file(dir.write("log.jsonl", "a\nb\n"));
  {
    // Smaller than the least size.
    LineSieve::Options options = small_windows();
    options.least_size = 5;
    LineSieve sieve(fd.get(), classify_line, options);
    EXPECT_FALSE(sieve.mark(0, 1));
    EXPECT_FALSE(sieve.mark(2, 1));
  }
  {
    // Not a regular file.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const UniqueFd read_end(pipe_fds[0]);
    const UniqueFd write_end(pipe_fds[1]);
    LineSieve sieve(read_end.get(), classify_line, small_windows());
    EXPECT_FALSE(sieve.mark(0, 1));
  }
  {
    // A classification that fails leaves its window to the walk.
    const auto failing = [](std::string_view line, std::string&) -> int {
      if (line == "b") throw std::runtime_error("no");
      return 1;
    };
    const UniqueFd more = open_regular_file(dir.write("more.jsonl", "a\nb\n12345678\nc\n"));
    LineSieve sieve(more.get(), failing, small_windows());
    EXPECT_FALSE(sieve.mark(0, 1));
    EXPECT_FALSE(sieve.mark(2, 1));
    EXPECT_FALSE(sieve.mark(4, 8));
    const std::optional<LineSieve::Mark> next_window = sieve.mark(13, 1);
    ASSERT_TRUE(next_window);
    EXPECT_EQ(next_window->mark, 1);
  }
}

// A file cut short after the sieve took its size: the helpers find less than they were told, and
// neither the walk nor the sieve's end waits for the rest.
TEST(LineSieve, AFileCutShortAfterItBeganEndsTheWalk) {
  std::string content;
  for (int i = 0; i < 40; ++i) content += "line " + std::to_string(i) + "\n";
  const struct {
    off_t size;
    std::vector<std::string> unmarked;
  } cases[] = {
      {100, {"line 1"}},  // inside a line: what is left of it is the walk's
      {94, {}},           // at a line's end
      {0, {}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto path = dir.write("log.jsonl", content);
    const UniqueFd fd = open_regular_file(path);
    LineSieve sieve(fd.get(), classify_line, small_windows());
    ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
    EXPECT_EQ(unmarked_lines(fd.get(), sieve), c.unmarked) << c.size;
  }
}

TEST(LineSieve, LinesWrittenAfterItStartedAreTheWalks) {
  testing::TempDir dir;
  const auto path = dir.write("log.jsonl", "aaa\nbbb\nccc");
  const UniqueFd fd = open_regular_file(path);
  LineSieve sieve(fd.get(), classify_line, small_windows());
  const UniqueFd append(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_GE(append.get(), 0);
  ASSERT_EQ(::write(append.get(), "c\nddd\n", 6), 6);
  EXPECT_EQ(unmarked_lines(fd.get(), sieve), (std::vector<std::string>{"cccc", "ddd"}));
}

}  // namespace
}  // namespace tolvek::core
