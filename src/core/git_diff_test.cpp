#include "core/git_diff.hpp"

#include <gtest/gtest.h>

namespace tolvek::core::diff {
namespace {

struct HeaderCase {
  const char* header;
  const char* path;
};

class NewFilePath : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(NewFilePath, UndoesGitsQuoting) { EXPECT_EQ(new_file_path(GetParam().header), GetParam().path); }

INSTANTIATE_TEST_SUITE_P(
    Cases, NewFilePath,
    ::testing::Values(HeaderCase{"b/src/app.py", "src/app.py"}, HeaderCase{"b/with space.txt\t", "with space.txt"},
                      HeaderCase{"\"b/caf\\303\\251.md\"", "caf\u00e9.md"},
                      HeaderCase{"\"b/a\\\"q\\\\b\\tc\"", "a\"q\\b\tc"}, HeaderCase{"\"b/line\\nbreak\"", "line\nbreak"},
                      HeaderCase{"/dev/null", ""}, HeaderCase{"\"b/bad\\377\"", "bad\ufffd"}));

TEST(AddedLines, NumbersTheNewFileLinesOfEachHunk) {
  const std::string patch =
      "diff --git a/a.txt b/a.txt\n"
      "--- a/a.txt\n"
      "+++ b/a.txt\n"
      "@@ -1,2 +1,3 @@\n"
      " one\n"
      "-two\n"
      "+TWO\r\n"
      "+++ three\n"
      "@@ -10 +11,1 @@\n"
      "+eleven\n"
      "diff --git a/gone.txt b/gone.txt\n"
      "--- a/gone.txt\n"
      "+++ /dev/null\n"
      "@@ -1 +0,0 @@\n"
      "-bye\n";
  const auto lines = added_lines(patch);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].file, "a.txt");
  EXPECT_EQ(lines[0].line, 2);
  EXPECT_EQ(lines[0].text, "TWO");
  EXPECT_EQ(lines[1].line, 3);
  EXPECT_EQ(lines[1].text, "++ three");  // inside a hunk, "+++" is an added line, not a header
  EXPECT_EQ(lines[2].line, 11);
  EXPECT_EQ(lines[2].text, "eleven");
}

TEST(NulLists, KeepNamesAsTheyAre) {
  using namespace std::string_literals;
  EXPECT_EQ(nul_items("a b\0\"q\"\0\0new\nline\0"s), (std::vector<std::string>{"a b", "\"q\"", "new\nline"}));
  EXPECT_TRUE(nul_items("").empty());

  const auto entries = name_status_entries("M\0a.txt\0R087\0old name\0new\\name\0C100\0s\0d\0D\0x\0A\0"s);
  ASSERT_EQ(entries.size(), 4u);  // the last code has no path: dropped
  EXPECT_EQ(entries[0].code, "M");
  EXPECT_EQ(entries[0].paths, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(entries[1].code, "R087");
  EXPECT_EQ(entries[1].paths, (std::vector<std::string>{"old name", "new\\name"}));
  EXPECT_EQ(entries[2].paths, (std::vector<std::string>{"s", "d"}));
  EXPECT_EQ(entries[3].code, "D");
}

}  // namespace
}  // namespace tolvek::core::diff
