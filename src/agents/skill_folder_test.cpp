/*
 * Exercises the writing of skill records to disk: what is rewritten, kept, swept, skipped or
 * refused, and how symbolic links are treated. The tests build throwaway workspaces, run the
 * writer on records from rec() or recs(), then look at the disk, often comparing a file with what
 * skill_files::build_skill_file gives for an equal record. Sweeping depends on the npx platform
 * skills, so a test that needs it to run calls install_npx_skill first. The last three tests go
 * through write_mirrored_skills, where the agent folders present decide what happens.
 */
#include "agents/skill_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "agents/skill_files.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tolvek::agents::skill_folder {
namespace {

using testing::TempDir;

// The slug travels in contextType after "skill:", so rec("a") ends up under "tolvek-a". Equal
// arguments give equal records, which lets a test rebuild the expected file text later.
Value rec(const std::string& slug, const std::string& content = "Body") {
  return Value{{"contextType", "skill:" + slug}, {"content", content}, {"source", "personal"}};
}

Value recs(const std::vector<std::string>& slugs) {
  Value out = Value::array();
  for (const auto& slug : slugs) out.push_back(rec(slug));
  return out;
}

// Sets up both signs of an installation, the lock entry and the skill on disk. They sit outside
// .claude/skills, so they never mix with the entries a test checks there.
void install_npx_skill(const TempDir& repo) {
  repo.write("skills-lock.json", R"({"skills": {"tolvek-p": {}}})");
  repo.write(".agents/skills/tolvek-p/SKILL.md", "P");
}

// The folder must exist before write_skill_files_to_dir is called, and its place two levels below
// the workspace matches the <root>/<agent>/skills shape that function expects.
fs::path skills_dir(const TempDir& repo) {
  fs::create_directories(repo.path() / ".claude/skills");
  return repo.path() / ".claude/skills";
}

// Pairs the time with the inode so that both ways of rewriting show up: writing in place moves the
// time, while replacing the file by a new one normally changes the inode.
struct Stamp {
  fs::file_time_type mtime;
  ino_t inode;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // last_write_time throws for a missing file, so a vanished file fails the test instead of
  // yielding a stamp that could compare equal.
  return {fs::last_write_time(path), st.st_ino};
}

TEST(SkillDirWriter, UnchangedFilesAreNotTouched) {
  TempDir repo;
  const fs::path dir = skills_dir(repo);
  detail::write_skill_files_to_dir(dir, recs({"a", "b"}));
  const fs::path a = dir / "tolvek-a/SKILL.md";
  const fs::path b = dir / "tolvek-b/SKILL.md";
  ASSERT_TRUE(fs::is_regular_file(a));
  EXPECT_EQ(repo.read(".claude/skills/tolvek-a/SKILL.md"), skill_files::build_skill_file(rec("a")));
  // Backdating by a day makes a rewrite visible even where file times are coarse; without it a
  // quick second write could carry the same time as the first.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(a, old);
  fs::last_write_time(b, old);
  const Stamp before_a = stamp(a), before_b = stamp(b);

  // Only the second record gets new text, so a single batch has to leave one file alone and
  // rewrite the other.
  Value changed = recs({"a", "b"});
  changed[1]["content"] = "New body";
  detail::write_skill_files_to_dir(dir, changed);
  EXPECT_EQ(stamp(a), before_a);
  EXPECT_NE(stamp(b), before_b);
  EXPECT_NE(repo.read(".claude/skills/tolvek-b/SKILL.md").find("New body"), std::string::npos);
}

TEST(SkillDirWriter, SizeLimitInCharacters) {
  TempDir repo;
  const fs::path dir = skills_dir(repo);
  install_npx_skill(repo);
  // The limit is one below the byte count, so a writer that measured bytes would refuse this file.
  const std::size_t size = skill_files::build_skill_file(rec("a", "é")).size() - 1;  // "é" is two bytes, one character
  detail::write_skill_files_to_dir(dir, Value::array({rec("a", "é")}), "skill_md", {.max_size = size});
  EXPECT_TRUE(fs::exists(dir / "tolvek-a/SKILL.md"));

  // One more "é" puts the text a character over the limit. The new text is not written, yet the
  // record still counts as present, so the sweep enabled above must spare the earlier file.
  detail::write_skill_files_to_dir(dir, Value::array({rec("a", "éé")}), "skill_md", {.max_size = size});
  EXPECT_EQ(repo.read(".claude/skills/tolvek-a/SKILL.md"),
            skill_files::build_skill_file(rec("a", "é")));  // kept, not swept
}

TEST(SkillDirWriter, SweepNeedsPruneAndInstalledPlatformSkills) {
  struct Case {
    bool prune, npx;
    Value batch;
    bool stale_kept;
  };
  // Either condition missing keeps the stale entry. The last row shows that an empty batch still
  // sweeps, so passing no records is not a no-op.
  const std::vector<Case> cases = {
      {true, false, recs({"a"}), true},
      {false, true, recs({"a"}), true},
      {true, true, recs({"a"}), false},
      {true, true, Value::array(), false},
  };
  for (const auto& c : cases) {
    TempDir repo, elsewhere;
    const fs::path dir = skills_dir(repo);
    if (c.npx) install_npx_skill(repo);
    repo.write(".claude/skills/tolvek-stale/SKILL.md", "old");
    // Three neighbours the sweep has to spare in the folder layout: a plain file despite its
    // managed prefix, a folder without the prefix, and a link with the prefix.
    repo.write(".claude/skills/tolvek-file.md", "a file in the folder layout");
    repo.write(".claude/skills/mine/SKILL.md", "user skill");
    fs::create_directories(elsewhere.path() / "tolvek-linked");
    fs::create_symlink(elsewhere.path() / "tolvek-linked", dir / "tolvek-linked");

    detail::write_skill_files_to_dir(dir, c.batch, "skill_md", {.prune = c.prune});
    EXPECT_EQ(fs::exists(dir / "tolvek-stale"), c.stale_kept) << c.prune << c.npx << c.batch.size();
    EXPECT_EQ(fs::exists(dir / "tolvek-a"), !c.batch.empty());
    EXPECT_TRUE(fs::exists(dir / "tolvek-file.md"));
    EXPECT_TRUE(fs::exists(dir / "mine/SKILL.md"));
    EXPECT_TRUE(fs::is_symlink(dir / "tolvek-linked"));
    // Checked apart from the link itself, since a sweep that followed the link could delete its
    // target and still leave the link in place.
    EXPECT_TRUE(fs::exists(elsewhere.path() / "tolvek-linked"));
  }
}

// In the flat layout the roles swap: stale files go whatever their extension, while a prefixed
// folder stays because it belongs to the other layout.
TEST(SkillDirWriter, FlatLayoutAndItsSweep) {
  TempDir repo;
  const fs::path dir = skills_dir(repo);
  install_npx_skill(repo);
  repo.write(".claude/skills/tolvek-old.txt", "stale, any extension");
  fs::create_directories(dir / "tolvek-folder");
  detail::write_skill_files_to_dir(dir, recs({"a"}), "other", {.use_subdirs = false, .file_ext = "mdc"});
  EXPECT_EQ(repo.read(".claude/skills/tolvek-a.mdc"), skill_files::build_skill_file(rec("a"), "other"));
  EXPECT_FALSE(fs::exists(dir / "tolvek-old.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "tolvek-folder"));
}

TEST(SkillDirWriter, UnsafeSlugSkipsOnlyThatRecord) {
  TempDir repo;
  const fs::path dir = skills_dir(repo);
  // The third record has no contextType; its slug comes from metadata.name, and the slash makes it
  // unsafe. The good records stand on both sides, so stopping at the first bad one would lose "b".
  Value batch = Value::array({rec("a"), rec("../../escape"), Value{{"metadata", {{"name", "x/y"}}}}, rec("b")});
  ::testing::internal::CaptureStderr();
  detail::write_skill_files_to_dir(dir, batch);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // A warning each, shown without any debug switch.
  EXPECT_NE(logged.find("tolvek[agent_briefing] warning: Skipping skill with unsafe slug during sync write: skill "
                        "slug '../../escape'"),
            std::string::npos)
      << logged;
  // Two warning lines plus the empty piece after the final newline make three.
  EXPECT_EQ(core::split(logged, "\n").size(), 3u) << logged;
  EXPECT_TRUE(fs::exists(dir / "tolvek-a/SKILL.md"));
  EXPECT_TRUE(fs::exists(dir / "tolvek-b/SKILL.md"));
  // Seen from .claude/skills, "../../escape" points at the workspace root, which is where this
  // looks.
  EXPECT_FALSE(fs::exists(repo.path() / "escape"));
  // An element that is not a map is an error for the caller, unlike an unsafe slug, which costs
  // only its own record.
  EXPECT_THROW(detail::write_skill_files_to_dir(dir, Value::array({rec("a"), "not a map"})), core::InvalidInput);
}

// Covers a link at both levels: the entry folder "tolvek-a" itself, and SKILL.md inside a real
// "tolvek-b" folder. The outside target staying empty and the outside file keeping its text show
// that nothing was written through them.
TEST(SkillDirWriter, LinksInsideTheSkillFolderAreReplacedNotFollowed) {
  TempDir repo, elsewhere;
  const fs::path dir = skills_dir(repo);
  fs::create_directories(elsewhere.path() / "target");
  fs::create_symlink(elsewhere.path() / "target", dir / "tolvek-a");
  const fs::path victim = elsewhere.write("victim.md", "outside");
  fs::create_directories(dir / "tolvek-b");
  fs::create_symlink(victim, dir / "tolvek-b/SKILL.md");

  detail::write_skill_files_to_dir(dir, recs({"a", "b"}));
  EXPECT_FALSE(fs::is_symlink(dir / "tolvek-a"));
  EXPECT_TRUE(fs::is_regular_file(dir / "tolvek-a/SKILL.md"));
  EXPECT_FALSE(fs::is_symlink(dir / "tolvek-b/SKILL.md"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path() / "target"));
  EXPECT_EQ(elsewhere.read("victim.md"), "outside");
}

// The way out can be at the agent folder or one level deeper. In both cases .claude/skills
// resolves to an existing folder, so the refusal comes from where it leads and not from a missing
// target.
TEST(SkillDirWriter, SkillFolderLinkedOutOfTheWorkspaceIsRefused) {
  for (const char* linked : {".claude", ".claude/skills"}) {
    TempDir repo, elsewhere;
    fs::create_directories(elsewhere.path() / "skills");
    fs::create_directories((repo.path() / linked).parent_path());
    fs::create_symlink(std::string(linked) == ".claude" ? elsewhere.path() : elsewhere.path() / "skills",
                       repo.path() / linked);
    EXPECT_THROW(detail::write_skill_files_to_dir(repo.path() / ".claude/skills", recs({"a"})), core::Failure);
    EXPECT_THROW(ensure_skill_dir(repo.path(), ".claude/skills"), core::Failure);
    EXPECT_TRUE(fs::is_empty(elsewhere.path() / "skills")) << linked;
  }
}

// A missing agent folder means the agent is not in use here, so the mirror must not create one.
TEST(CursorWindsurfSkills, OnlyWhereTheAgentFolderExists) {
  TempDir repo;
  write_mirrored_skills(repo.path(), recs({"a"}));
  EXPECT_TRUE(fs::is_empty(repo.path()));
}

// The legacy extension differs per agent, and only that one is cleaned: "tolvek-old.mdc" goes from
// .cursor/rules but stays in .windsurf/rules. Writing the rules files also creates the agent
// folder, without which the mirror would skip that agent.
TEST(CursorWindsurfSkills, CleansLegacyFilesAndWritesSkillFolders) {
  struct Case {
    std::string folder, legacy_ext, kept_ext;
  };
  const std::vector<Case> cases = {
      {".cursor", "mdc", "md"},
      {".windsurf", "md", "mdc"},
  };
  for (const auto& c : cases) {
    TempDir repo;
    repo.write(c.folder + "/rules/tolvek-old." + c.legacy_ext, "legacy");
    repo.write(c.folder + "/rules/tolvek-old." + c.kept_ext, "other extension");
    repo.write(c.folder + "/rules/mine." + c.legacy_ext, "user rule");
    write_mirrored_skills(repo.path(), recs({"a"}));
    EXPECT_FALSE(fs::exists(repo.path() / c.folder / "rules" / ("tolvek-old." + c.legacy_ext))) << c.folder;
    EXPECT_TRUE(fs::exists(repo.path() / c.folder / "rules" / ("tolvek-old." + c.kept_ext))) << c.folder;
    EXPECT_TRUE(fs::exists(repo.path() / c.folder / "rules" / ("mine." + c.legacy_ext))) << c.folder;
    EXPECT_EQ(repo.read(c.folder + "/skills/tolvek-a/SKILL.md"), skill_files::build_skill_file(rec("a"))) << c.folder;
  }
}

// Unlike the direct writer, which throws for such a link, the mirror passes over the agent
// quietly, doing neither the legacy clean-up nor the write.
TEST(CursorWindsurfSkills, AgentFolderLinkedOutOfTheWorkspaceIsLeftAlone) {
  TempDir repo, elsewhere;
  elsewhere.write("rules/tolvek-old.mdc", "theirs");
  fs::create_symlink(elsewhere.path(), repo.path() / ".cursor");
  EXPECT_NO_THROW(write_mirrored_skills(repo.path(), recs({"a"})));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "rules/tolvek-old.mdc"));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "skills"));
}

}  // namespace
}  // namespace tolvek::agents::skill_folder
