/*
 * Checks which folders count as installed platform skills and what records they give. Each test
 * builds a temporary repository with a lock and skill folders, then calls the public functions on
 * it. The first varies the lock, the second the kind of folder entry, the third the text of the
 * skill files.
 */
#include "agents/npx_skills.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace tolvek::agents::npx_skills {
namespace {

using testing::TempDir;

void write_lock(const TempDir& repo, const std::string& json) { repo.write("skills-lock.json", json); }

TEST(NpxSkills, NoUsableLockMeansNothingInstalled) {
  for (const std::string json : {"", "not json", "[]", R"({"skills": ["tolvek-a"]})", R"({"other": {}})"}) {
    TempDir repo;
    // The empty case writes no lock file at all.
    if (!json.empty()) write_lock(repo, json);
    // The folder exists in each case, so an empty result can only come from the lock.
    repo.write(".agents/skills/tolvek-a/SKILL.md", "A");
    EXPECT_TRUE(installed_platform_slugs(repo.path()).empty()) << json;
    EXPECT_TRUE(read_platform_skills_from_npx(repo.path()).empty()) << json;
  }
}

TEST(NpxSkills, OnlyRealListedFolders) {
  TempDir repo, elsewhere;
  // Four listed names must still drop out: tolvek-b is a link, tolvek-d a plain file, tolvek-gone
  // is absent and other lacks the prefix.
  write_lock(repo, R"({"skills": {"tolvek-a": {}, "tolvek-b": {}, "tolvek-d": {}, "tolvek-gone": {}, "other": {}}})");
  repo.write(".agents/skills/tolvek-a/SKILL.md", "A");
  repo.write(".agents/skills/tolvek-c/SKILL.md", "C");  // not in the lock
  repo.write(".agents/skills/tolvek-d", "a plain file");
  repo.write(".agents/skills/other/SKILL.md", "O");  // no prefix
  elsewhere.write("tolvek-b/SKILL.md", "B");
  fs::create_symlink(elsewhere.path() / "tolvek-b", repo.path() / ".agents/skills/tolvek-b");
  EXPECT_EQ(installed_platform_slugs(repo.path()), std::set<std::string>{"a"});
  const auto dirs = npx_skill_dirs(repo.path());
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].second, repo.path() / ".agents/skills/tolvek-a");
}

TEST(NpxSkills, RecordsFromTheSkillFiles) {
  TempDir repo;
  write_lock(repo, R"({"skills": {"tolvek-spec": {}, "tolvek-plain": {}, "tolvek-Caps": {}, "tolvek-blank": {},
                             "tolvek-none": {}, "tolvek-big": {}, "tolvek-edge": {}, "tolvek-latin": {}}})");
  const std::string spec = "---\nname: Spec\ndescription: Write specs\ntype: workflow\n---\n\nBody\n  ";
  repo.write(".agents/skills/tolvek-spec/SKILL.md", spec);
  // The bracket is never closed, so the record must fall back to the slug, an empty description
  // and "skill".
  repo.write(".agents/skills/tolvek-plain/SKILL.md", "---\nname: [broken\n---\nx");
  repo.write(".agents/skills/tolvek-Caps/SKILL.md", "caps");
  repo.write(".agents/skills/tolvek-blank/SKILL.md", " \n\t\n");
  fs::create_directories(repo.path() / ".agents/skills/tolvek-none");
  repo.write(".agents/skills/tolvek-big/SKILL.md", std::string(NPX_SKILL_MAX_CHARS + 1, 'x'));
  // 99999 letters and one two-byte character: 100001 bytes but 100000 characters, which is still
  // within the limit.
  repo.write(".agents/skills/tolvek-edge/SKILL.md", std::string(NPX_SKILL_MAX_CHARS - 1, 'x') + "é");
  // A lone 0xE9 byte is not valid UTF-8.
  repo.write(".agents/skills/tolvek-latin/SKILL.md", "caf\xe9");

  const Value records = read_platform_skills_from_npx(repo.path());
  // Of eight listed folders, blank, none, big and latin give no record.
  ASSERT_EQ(records.size(), 4u);  // sorted by folder: Caps, edge, plain, spec
  EXPECT_EQ(records[0]["contextType"], "skill:Caps");
  EXPECT_EQ(records[1]["contextType"], "skill:edge");
  EXPECT_EQ(records[2]["metadata"], (Value{{"name", "plain"}, {"description", ""}, {"category", "skill"}}));
  // The trailing blanks of the text must survive in "content".
  EXPECT_EQ(records[3].dump(),
            Value({{"contextType", "skill:spec"},
                   {"content", spec},
                   {"source", "platform"},
                   {"metadata", {{"name", "Spec"}, {"description", "Write specs"}, {"category", "workflow"}}}})
                .dump());
}

}  // namespace
}  // namespace tolvek::agents::npx_skills
