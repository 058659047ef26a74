/*
 * Checks the streaming member picker from the outside: each test writes JSON text to a file in a
 * temporary directory, has it read back, and compares the picked members with values parsed
 * directly. One helper does the writing and reading, while the missing-file and FIFO checks call
 * the picker themselves because they need a path without ordinary contents.
 */
#include "core/json_pick.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

using tolvek::testing::TempDir;

// Results come back in this order, so members[0] is the top-level key and members[1] the nested
// one. "/r" is a single key; its slash separates nothing.
const std::vector<JsonMemberPath> SERVER_PATHS = {{"mcpServers"}, {"projects", "/r", "mcpServers"}};

std::optional<PickedJson> pick_text(const std::string& text, const std::vector<JsonMemberPath>& paths = SERVER_PATHS,
                                    std::size_t limit = JSON_PICK_DEFAULT_LIMIT) {
  TempDir dir;
  tolvek::testing::write_raw(dir.path() / "doc.json", text);
  return pick_json_members(dir.path() / "doc.json", paths, limit);
}

TEST(JsonPick, TakesOnlyTheRequestedMembers) {
  // Near misses surround the wanted members: the same key inside an array element, and "/r/"
  // beside "/r". Neither may be picked, and only history, mcpServers and projects count towards
  // the 3.
  const auto picked = pick_text(R"({"history": [1, {"mcpServers": 9}], "mcpServers": {"a": {"command": "x"}},
      "projects": {"/r/": {"mcpServers": 1}, "/r": {"other": [], "mcpServers": {"b": [1, 2]}}}})");
  ASSERT_TRUE(picked);
  EXPECT_TRUE(picked->top_is_object);
  EXPECT_EQ(picked->top_member_count, 3u);
  ASSERT_EQ(picked->members.size(), 2u);
  EXPECT_EQ(picked->members[0], Value::parse(R"({"a": {"command": "x"}})"));
  EXPECT_EQ(picked->members[1], Value::parse(R"({"b": [1, 2]})"));
}

TEST(JsonPick, AbsentMembersAndOtherTopLevels) {
  struct Case {
    const char* text;
    bool top_is_object;
    std::size_t count;
    bool first_present;
  };
  // An array under "projects" ends the second path without failing the read. A null member still
  // counts as present: its optional is engaged and holds a null value.
  for (const Case& c : {Case{"{}", true, 0, false}, Case{"[1]", false, 0, false}, Case{"7", false, 0, false},
                        Case{R"({"projects": []})", true, 1, false}, Case{R"({"mcpServers": null})", true, 1, true}}) {
    const auto picked = pick_text(c.text);
    ASSERT_TRUE(picked) << c.text;
    EXPECT_EQ(picked->top_is_object, c.top_is_object) << c.text;
    EXPECT_EQ(picked->top_member_count, c.count) << c.text;
    EXPECT_EQ(picked->members[0].has_value(), c.first_present) << c.text;
    EXPECT_FALSE(picked->members[1]) << c.text;
  }
}

TEST(JsonPick, RepeatedKeyGivesItsLastValue) {
  const auto picked = pick_text(R"({"mcpServers": {"a": {}}, "mcpServers": {"b": {}}})");
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->members[0], Value::parse(R"({"b": {}})"));
}

TEST(JsonPick, UnreadableInvalidOrOverTheLimit) {
  EXPECT_FALSE(pick_text(R"({"mcpServers": {)"));
  EXPECT_FALSE(pick_text("not json"));
  // The brackets balance, so 1001 levels of nesting are the only reason to refuse this text.
  EXPECT_FALSE(pick_text(std::string(1001, '[') + std::string(1001, ']')));
  // The limit counts only what is picked: a large unpicked member is fine.
  const std::string big(4000, 'x');
  EXPECT_TRUE(pick_text(R"({"history": ")" + big + R"(", "mcpServers": {}})", SERVER_PATHS, 100));
  EXPECT_FALSE(pick_text(R"({"mcpServers": {"a": ")" + big + R"("}})", SERVER_PATHS, 100));

  TempDir dir;
  EXPECT_FALSE(pick_json_members(dir.path() / "missing.json", SERVER_PATHS));
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // Nothing opens the FIFO for writing, so an ordinary blocking open would hang here.
  EXPECT_FALSE(pick_json_members(dir.path() / "fifo", SERVER_PATHS));
}

TEST(JsonPick, BadBytesReadAsReplacementCharacters) {
  // A byte-order mark, a broken byte, and a multi-byte character cut by the reader's chunk edge.
  std::string text =
      "\xEF\xBB\xBF{\"pad\": \"" + std::string(65535 - 13, 'p') + "\", \"mcpServers\": {\"\xC3\xA9\xff\": 1}}";
  const auto picked = pick_text(text);
  ASSERT_TRUE(picked);
  // The valid pair C3 A9 is kept, while the lone FF becomes EF BF BD, which is U+FFFD in UTF-8.
  EXPECT_EQ(picked->members[0], Value::parse("{\"\xC3\xA9\xEF\xBF\xBD\": 1}"));
  for (std::size_t pad = 65520; pad < 65540; ++pad) {
    const std::string shifted = "{\"p\": \"" + std::string(pad, 'p') + "\", \"mcpServers\": {\"\xE2\x82\xAC\": 1}}";
    const auto again = pick_text(shifted);
    ASSERT_TRUE(again) << pad;
    EXPECT_EQ(again->members[0], Value::parse("{\"\xE2\x82\xAC\": 1}")) << pad;
  }
}

}  // namespace
}  // namespace tolvek::core
