/*
 * Exercises the memory part of the personal store against real files in a temporary home. Tests
 * either save through save_personal_memory or plant raw files by hand, then read back through
 * load_personal_memories and compare rows, file modes or error texts. Raw files stand in for what
 * a user may edit or leave in the folder, including states the store's own calls refuse to create.
 * The single-key loader, load_personal_memory, is not exercised here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "config/memory_service.hpp"
#include "config/personal_store.hpp"
#include "config/personal_store_test_support.hpp"
#include "support/test_support.hpp"

namespace tolvek::config::personal_store {
namespace {

using test::message_of;
using tolvek::testing::mode_of;
using tolvek::testing::read_raw;
using tolvek::testing::TempHome;
using tolvek::testing::write_raw;

std::vector<std::string> context_types(const Value& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row["contextType"]);
  return out;
}

// GoogleTest builds a new fixture for each test, so no memory carries over from one to the next.
// RefusedSavesWriteNothing relies on this: it expects that no user folder exists yet.
class PersonalMemoriesTest : public ::testing::Test {
 protected:
  TempHome home;
  // Leaves `key` unset, so a save derives it from the name unless the test fills it in.
  MemoryArgs memory(std::string name, std::string content = "body") const {
    return {
        .name = std::move(name), .content = std::move(content), .source_tool = "mcp", .source_agent = "claude-code"};
  }
};

TEST_F(PersonalMemoriesTest, MissingFoldersGiveNoRows) {
  EXPECT_EQ(load_personal_memories(), Value::array());
  EXPECT_EQ(load_personal_memories(true), Value::array());
  // Now the memory folder exists but its ".archive" does not, which must also read as empty.
  fs::create_directories(memory_dir());
  EXPECT_EQ(load_personal_memories(true), Value::array());
}

TEST_F(PersonalMemoriesTest, OnlyValidKeysAreListedInCodePointOrder) {
  // Four names fail for separate reasons: a capital letter, a space, 41 characters where 40 is the
  // limit, and the wrong extension. Only "a" and "a-b" remain.
  for (const std::string& name :
       std::vector<std::string>{"Notes.md", "my notes.md", std::string(41, 'k') + ".md", "a.md", "a-b.md", "z.txt"}) {
    write_raw(memory_dir() / name, "text");
  }
  // A folder whose name gives a valid key passes the name checks, so it has to be dropped at the
  // read.
  fs::create_directories(memory_dir() / "dir.md");
  EXPECT_EQ(context_types(load_personal_memories()), (std::vector<std::string>{"memory:a-b", "memory:a"}));
}

TEST_F(PersonalMemoriesTest, FileWithoutFrontMatterIsWholeContent) {
  // The outer whitespace is trimmed and CRLF becomes LF, but the space before the inner line break
  // stays: "just a note \nsecond".
  write_raw(memory_dir() / "plain.md", "\n just a note \r\nsecond\n");
  const Value rows = load_personal_memories();
  ASSERT_EQ(rows.size(), 1u);
  const Value expected = {{"contextType", "memory:plain"},
                          {"content", "just a note \nsecond"},
                          {"metadata", Value::object()},
                          {"scope", "personal"},
                          {"status", "active"}};
  // Comparing the printed form makes the order of the fields count as well as their values.
  EXPECT_EQ(rows[0].dump(), expected.dump());
}

TEST_F(PersonalMemoriesTest, FileThatIsNotUtf8FailsTheLoad) {
  // The byte 0xFF never occurs in valid UTF-8. The key "bad" is valid, so the file is read and not
  // skipped by name.
  write_raw(memory_dir() / "bad.md", "\xff\xfe");
  EXPECT_ANY_THROW(load_personal_memories());
}

TEST_F(PersonalMemoriesTest, SaveWritesFrontMatterInOrderOwnerOnly) {
  auto args = memory("Build Steps", "  run make  ");
  args.category = "process";
  args.description = "how to build";
  args.tags = std::vector<std::string>{"ci", "make"};
  const std::string key = save_personal_memory(args);
  EXPECT_EQ(key, config::memory_service::slugify_memory_key("Build Steps"));
  const Value rows = load_personal_memories();
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> keys;
  // Collects names only, since the value of updated_at changes with the clock.
  for (const auto& [k, v] : rows[0]["metadata"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "category", "source_agent", "source_tool", "updated_at",
                                            "description", "tags"}));
  EXPECT_EQ(rows[0]["metadata"]["tags"], Value::array({"ci", "make"}));
  EXPECT_EQ(rows[0]["metadata"]["source_agent"], "claude-code");
  // The two spaces saved on each side of the body are gone after the round trip.
  EXPECT_EQ(rows[0]["content"], "run make");
  EXPECT_EQ(mode_of(memory_dir() / (key + ".md")), 0600u);
  EXPECT_EQ(mode_of(memory_dir()), 0700u);
}

// Texts with front-matter delimiters in them read back as they were saved.
TEST_F(PersonalMemoriesTest, DelimitersInsideTextsRoundTrip) {
  // The delimiter appears inside a line, as a whole value, on a line of its own, and as the first
  // line of a body, where it could pass for the start of front matter.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Use --- to separate sections", "body"},
      {"---", "body"},
      {"a\n---\nb", "body"},
      {"--- leading", "first\n---\nsecond ---"},
      {"trailing ---", "---\nnot: front matter\n---"},
  };
  // Each case reuses the name "delims" and so the same key; every save replaces the last, which is
  // why one row is expected each time.
  for (const auto& [description, content] : cases) {
    SCOPED_TRACE(description);
    auto args = memory("delims", content);
    args.description = description;
    save_personal_memory(args);
    const Value rows = load_personal_memories();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["metadata"]["description"], description);
    EXPECT_EQ(rows[0]["metadata"]["name"], "delims");
    EXPECT_EQ(rows[0]["content"], content);
  }
}

TEST_F(PersonalMemoriesTest, EmptyDescriptionAndTagsAreLeftOutAndASaveReplaces) {
  auto first = memory("k1");
  first.description = "first";
  save_personal_memory(first);
  auto second = memory("k1", "new body");
  // Empty values are set on purpose: they must be left out like unset ones, and the first save's
  // description must not survive.
  second.description = "";
  second.tags = std::vector<std::string>{};
  save_personal_memory(second);
  const Value metadata = load_personal_memories()[0]["metadata"];
  EXPECT_FALSE(metadata.contains("description"));
  EXPECT_FALSE(metadata.contains("tags"));
  EXPECT_EQ(load_personal_memories()[0]["content"], "new body");
}

TEST_F(PersonalMemoriesTest, RefusedSavesWriteNothing) {
  auto bad_key = memory("x");
  bad_key.key = "../x";
  auto bad_category = memory("x");
  bad_category.category = "nonsense";
  // `rfind` with position 0 is a prefix test, so the rest of the message is left open.
  EXPECT_EQ(message_of([&] { save_personal_memory(bad_key); }).rfind("invalid memory key '../x'", 0), 0u);
  EXPECT_EQ(message_of([&] { save_personal_memory(bad_category); }),
            "invalid category 'nonsense': one of project, process, preference, decision, convention");
  // Holds because both refusals come before the save resolves the memory folder or writes.
  EXPECT_FALSE(fs::exists(user_dir()));
}

TEST_F(PersonalMemoriesTest, ArchiveAndRestore) {
  auto args = memory("note");
  args.key = "note";
  save_personal_memory(args);
  set_personal_memory_archived("note", true);
  EXPECT_EQ(load_personal_memories(), Value::array());
  const Value archived = load_personal_memories(true);
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0]["status"], "archived");
  EXPECT_EQ(mode_of(memory_dir() / ".archive"), 0700u);

  // The steps build on each other: a save is refused while the copy is archived, a second archive
  // finds no active file, and only the restore makes saving possible again.
  EXPECT_EQ(message_of([&] { save_personal_memory(args); }), "memory 'note' is archived — restore it before saving");
  EXPECT_EQ(message_of([] { set_personal_memory_archived("note", true); }), "active memory 'note' does not exist");
  set_personal_memory_archived("note", false);
  EXPECT_EQ(message_of([] { set_personal_memory_archived("note", false); }), "archived memory 'note' does not exist");
  args.content = "after restore";
  save_personal_memory(args);
  EXPECT_EQ(load_personal_memories()[0]["content"], "after restore");

  // Planted by hand because the store's calls refuse to put one key in both folders.
  write_raw(memory_dir() / ".archive" / "note.md", "stale archived copy");
  EXPECT_EQ(message_of([] { set_personal_memory_archived("note", true); }),
            "memory 'note' already exists at the destination");
  // The refused archive must leave the active file as it was.
  EXPECT_EQ(read_raw(memory_dir() / "note.md").find("after restore") != std::string::npos, true);
  // The capital letter fails key validation, before any file is looked up.
  EXPECT_THROW(set_personal_memory_archived("Bad", true), core::InvalidInput);
}

}  // namespace
}  // namespace tolvek::config::personal_store
