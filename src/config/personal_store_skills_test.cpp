/*
 * Runs the skill, doc and count functions against real files in a temporary home. Most tests write
 * raw files into the store's folders, call a loader and compare the rows it returns. The save
 * tests go the other way, calling save_personal_skill and reading back the bytes and modes on
 * disk. Expected rows and counts are partly compared as dumped text, which also fixes the order of
 * their keys.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "config/personal_store.hpp"
#include "support/test_support.hpp"

namespace tolvek::config::personal_store {
namespace {

using tolvek::testing::read_raw;
using tolvek::testing::TempHome;
using tolvek::testing::write_raw;

// GoogleTest builds a new fixture for each test, so files written by one test are not seen by the
// next.
class PersonalSkillsTest : public ::testing::Test {
 protected:
  TempHome home;
};

// Callers can iterate the result without a null check, because absent folders give an empty array.
TEST_F(PersonalSkillsTest, MissingFoldersGiveNoRows) {
  EXPECT_EQ(load_personal_skills(), Value::array());
  EXPECT_EQ(load_personal_docs(), Value::array());
}

TEST_F(PersonalSkillsTest, OnlyValidSkillFoldersWithASkillFileAreListed) {
  // The space and capitals make this an invalid slug, so the folder is skipped although its
  // SKILL.md exists.
  write_raw(skills_dir() / "My Skill" / "SKILL.md", "x");
  fs::create_directories(skills_dir() / "notes" / "SKILL.md");  // a folder, not a file
  // A plain file directly under the skills folder is not a skill.
  write_raw(skills_dir() / "x.md", "x");
  // Written before alpha, yet expected after it, which shows that rows are sorted by slug.
  write_raw(skills_dir() / "zeta" / "SKILL.md", "---\nname: Zeta\ndescription: z\ntype: workflow\n---\nbody\n");
  write_raw(skills_dir() / "alpha" / "SKILL.md", "no front matter\n");
  const Value rows = load_personal_skills();
  ASSERT_EQ(rows.size(), 2u);
  const Value alpha = {{"contextType", "skill:alpha"},
                       {"content", "no front matter\n"},
                       {"source", "personal"},
                       {"metadata", {{"name", "alpha"}, {"description", ""}, {"category", "skill"}}}};
  // The dump pins the key order as well as the values.
  EXPECT_EQ(rows[0].dump(), alpha.dump());
  EXPECT_EQ(rows[1]["metadata"]["name"], "Zeta");
  EXPECT_EQ(rows[1]["metadata"]["category"], "workflow");
  EXPECT_EQ(rows[1]["content"], "---\nname: Zeta\ndescription: z\ntype: workflow\n---\nbody\n");
}

TEST_F(PersonalSkillsTest, SaveFormsTheFile) {
  // One save: the content and description passed in, and the exact text expected in SKILL.md.
  struct Case {
    std::string content;
    std::optional<std::string> description;
    std::string file;
  };
  // Plain content gets generated front matter, a missing description becomes '' and the body is
  // trimmed, so "\n  Body  \n" is stored as "Body\n". Content with its own front matter is kept as
  // given, apart from a final newline added when there is none.
  const std::vector<Case> cases = {
      {"Use small commits.", std::nullopt,
       "---\nname: Git Hygiene\ndescription: ''\nsource: tolvek-personal\n---\n\nUse small commits.\n"},
      {"\n  Body  \n", "Short", "---\nname: Git Hygiene\ndescription: Short\nsource: tolvek-personal\n---\n\nBody\n"},
      {"---\nname: own\n---\nbody", std::nullopt, "---\nname: own\n---\nbody\n"},
      {"---\nname: own\n---\nbody\n", std::nullopt, "---\nname: own\n---\nbody\n"},
      {"\n\n---\nname: own\n---\nbody", std::nullopt, "\n\n---\nname: own\n---\nbody\n"},
  };
  for (const auto& c : cases) {
    // Every case saves to the same slug, so force is needed from the second one on.
    EXPECT_EQ(
        save_personal_skill({.name = "Git Hygiene", .content = c.content, .description = c.description, .force = true}),
        "git-hygiene");
    EXPECT_EQ(read_raw(skills_dir() / "git-hygiene" / "SKILL.md"), c.file) << c.content;
  }
  // Blank lines before the delimiter hide the front matter from the reader.
  EXPECT_EQ(load_personal_skills()[0]["metadata"]["name"], "git-hygiene");
  struct stat st {};
  ASSERT_EQ(::stat((skills_dir() / "git-hygiene" / "SKILL.md").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((skills_dir() / "git-hygiene").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PersonalSkillsTest, SaveRefusesAnExistingSkillWithoutForceAndABadSlug) {
  save_personal_skill({.name = "Review", .content = "one"});
  // A neighbouring file shows that a forced save replaces SKILL.md and leaves the rest of the
  // folder alone.
  write_raw(skills_dir() / "review" / "notes.txt", "kept");
  try {
    save_personal_skill({.name = "Review", .content = "two"});
    // Reached when the second save does not throw, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const core::InvalidInput& e) {
    EXPECT_EQ(std::string(e.what()), "a skill 'review' already exists — use --force to overwrite");
  }
  // The refused save must leave the first content in place.
  EXPECT_NE(read_raw(skills_dir() / "review" / "SKILL.md").find("one"), std::string::npos);
  save_personal_skill({.name = "Review", .content = "two", .force = true});
  EXPECT_NE(read_raw(skills_dir() / "review" / "SKILL.md").find("two"), std::string::npos);
  EXPECT_EQ(read_raw(skills_dir() / "review" / "notes.txt"), "kept");
  // An explicit slug is validated as it stands, not slugified into something acceptable.
  EXPECT_THROW(save_personal_skill({.name = "x", .content = "c", .slug = "../etc"}), core::InvalidInput);
  // A name with no usable characters falls back to the slug "skill".
  EXPECT_EQ(save_personal_skill({.name = "!!!", .content = "c"}), "skill");
}

TEST_F(PersonalSkillsTest, DocsAreBodiesWithNameAndDescription) {
  write_raw(docs_dir() / "a.md", "---\nname: Alpha\n---\n\nAlpha body\n");
  // A key that is present but null stays null, while an absent description becomes an empty string
  // as in a.md.
  write_raw(docs_dir() / "b.md", "---\ndescription: null\n---\nb body");
  // Capitals and the underscore break the doc slug rule, and c.txt below has the wrong extension.
  write_raw(docs_dir() / "Bad_Name.md", "x");
  write_raw(docs_dir() / "c.txt", "x");
  const Value rows = load_personal_docs();
  ASSERT_EQ(rows.size(), 2u);
  const Value a = {{"contextType", "doc:a"},
                   {"content", "Alpha body"},
                   {"source", "personal"},
                   {"metadata", {{"name", "Alpha"}, {"description", ""}}}};
  EXPECT_EQ(rows[0].dump(), a.dump());
  EXPECT_EQ(rows[1]["metadata"]["name"], "b");
  EXPECT_TRUE(rows[1]["metadata"]["description"].is_null());
}

TEST_F(PersonalSkillsTest, CountsLeaveOutDocsArchivedMemoriesAndNonMapSections) {
  EXPECT_TRUE(is_empty());
  write_raw(docs_dir() / "d1.md", "x");
  // Archived memories must not count, and the doc above must not make the store non-empty.
  write_raw(memory_dir() / ".archive" / "old.md", "x");
  EXPECT_EQ(personal_counts().dump(), R"({"rules":0,"memories":0,"skills":0})");
  EXPECT_TRUE(is_empty());

  // The two entries under principles count whether they are maps or text. The list under checks
  // adds nothing, which gives 2 rules.
  write_raw(rules_file(), "principles:\n  a: {}\n  b: text\nchecks:\n  - listed\n");
  for (const std::string key : {"m1", "m2", "m3"}) write_raw(memory_dir() / (key + ".md"), "x");
  write_raw(memory_dir() / ".archive" / "old2.md", "x");
  write_raw(skills_dir() / "s" / "SKILL.md", "x");
  for (const std::string doc : {"d2", "d3", "d4"}) write_raw(docs_dir() / (doc + ".md"), "x");
  EXPECT_EQ(personal_counts().dump(), R"({"rules":2,"memories":3,"skills":1})");
  EXPECT_FALSE(is_empty());
}

}  // namespace
}  // namespace tolvek::config::personal_store
