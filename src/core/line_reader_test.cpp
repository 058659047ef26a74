#include "core/line_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

constexpr LineReader::Access kAccesses[] = {LineReader::Access::Read, LineReader::Access::Map};

// Every line `reader` gives up to its end, an over-long one as "<too long>", an error as "<error>".
std::vector<std::string> drain(LineReader& reader) {
  std::vector<std::string> out;
  for (;;) {
    std::string_view line;
    const auto status = reader.next(line);
    if (status == LineReader::Status::End) break;
    if (status == LineReader::Status::Error) {
      out.push_back("<error>");
      break;
    }
    out.push_back(status == LineReader::Status::TooLong ? "<too long>" : std::string(line));
  }
  return out;
}

std::vector<std::string> read_all(const std::string& content, std::size_t max_line,
                                  std::size_t limit = static_cast<std::size_t>(-1),
                                  LineReader::Access access = LineReader::Access::Read) {
  testing::TempDir dir;
  const auto path = dir.write("f.jsonl", content);
  const UniqueFd fd = open_regular_file(path);
  LineReader reader(fd.get(), max_line, access);
  reader.set_read_limit(limit);
  return drain(reader);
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
  for (const auto access : kAccesses) {
    for (const auto& c : cases) {
      EXPECT_EQ(read_all(c.content, 1000, static_cast<std::size_t>(-1), access), c.lines)
          << c.content.size() << (access == LineReader::Access::Map ? " mapped" : " read");
    }
  }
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
  for (const auto access : kAccesses) {
    for (const auto& c : cases) {
      EXPECT_EQ(read_all(c.content, 1u << 20, c.limit, access), c.lines)
          << c.limit << (access == LineReader::Access::Map ? " mapped" : " read");
    }
  }
}

// A mapped file is read a window at a time: lines of every length, across many window edges,
// over-long ones among them, come out as a read gives them.
TEST(LineReader, AMappedFileGivesTheLinesAReadGives) {
  std::mt19937 random(7);
  std::string content;
  for (int i = 0; content.size() < (11u << 20); ++i) {
    const std::size_t length = i % 97 == 0 ? 600000 + random() % 900000 : random() % 40000;
    content.append(length, static_cast<char>('a' + i % 26));
    content += '\n';
  }
  content += "last line without an end";
  const std::vector<std::string> read = read_all(content, 1u << 20);
  EXPECT_EQ(read_all(content, 1u << 20, static_cast<std::size_t>(-1), LineReader::Access::Map), read);
  EXPECT_EQ(read.back(), "last line without an end");
  EXPECT_NE(std::find(read.begin(), read.end(), "<too long>"), read.end());
}

// What cannot be mapped is read: a pipe, an empty file.
TEST(LineReader, WhatCannotBeMappedIsRead) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd reading(ends[0]);
  {
    const UniqueFd writing(ends[1]);
    ASSERT_EQ(::write(writing.get(), "a\nb\n", 4), 4);
  }
  LineReader piped(reading.get(), 1000, LineReader::Access::Map);
  EXPECT_EQ(drain(piped), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_all("", 1000, static_cast<std::size_t>(-1), LineReader::Access::Map), std::vector<std::string>{});
}

// A file cut short while it is mapped ends the reading with an error, not with the process, and
// nothing read from the vanished bytes is given.
TEST(LineReader, AMappedFileCutShortEndsWithAnError) {
  testing::TempDir dir;
  std::string content;
  while (content.size() < (9u << 20)) content += std::string(999, 'x') + '\n';
  for (const std::size_t cut_after : {std::size_t{1}, std::size_t{5000}}) {
    const auto path = dir.write("f.jsonl", content);
    const UniqueFd fd = open_regular_file(path);
    LineReader reader(fd.get(), 1u << 20, LineReader::Access::Map);
    std::string_view line;
    for (std::size_t i = 0; i < cut_after; ++i) ASSERT_EQ(reader.next(line), LineReader::Status::Line);
    std::filesystem::resize_file(path, 100);
    std::vector<std::string> rest = drain(reader);
    ASSERT_FALSE(rest.empty()) << cut_after;
    EXPECT_EQ(rest.back(), "<error>") << cut_after;
    rest.pop_back();
    for (const std::string& given : rest) EXPECT_EQ(given, std::string(999, 'x')) << cut_after;
  }
}

TEST(LineReader, AnUnreadableDescriptorEndsAtOnceWithAnError) {
  LineReader reader(-1, 1000);
  std::string_view line;
  EXPECT_EQ(reader.next(line), LineReader::Status::Error);
}

}  // namespace
}  // namespace tolvek::core
