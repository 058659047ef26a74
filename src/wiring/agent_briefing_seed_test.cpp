/*
 * Seeds agent instruction files and skill folders in temporary directories and checks what ends up
 * on disk. SeedTest gives its tests a fresh repository, skills_of supplies the skill input, and
 * local_block supplies the expected text of an instruction file that holds nothing but the block.
 * Seeding returns the agents it wrote for, so the tests compare that list first and then read the
 * files. Several tests seed twice, because the second run has to cope with the first run's output.
 * The two plain tests at the end cover the merging of skill lists and the detection of agents from
 * files already present.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/skill_files.hpp"
#include "core/text.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"
#include "wiring/agent_briefing.hpp"

namespace tolvek::wiring::agent_briefing {
namespace {

using testing::TempDir;
using Agents = std::vector<std::string>;

// Builds the JSON array that seeding takes. The slug "deploy" gives contextType "skill:deploy",
// name "deploy", description "about deploy" and content "Body of deploy", which the tests below
// look for in the written files.
Value skills_of(const std::vector<std::string>& slugs, const std::string& source = "personal") {
  Value out = Value::array();
  for (const auto& slug : slugs) {
    out.push_back(Value{{"contextType", "skill:" + slug},
                        {"content", "Body of " + slug},
                        {"source", source},
                        {"metadata", {{"name", slug}, {"description", "about " + slug}}}});
  }
  return out;
}

// The placeholder shares its line with the next bullet, so replacing it with nothing leaves no
// blank line behind. Stripping drops the template's final line feed, which puts the end tag
// directly below the last line of text.
std::string local_block(bool with_bullet) {
  const std::string guidance =
      core::replace_all(LOCAL_TEMPLATE, "$RULES_SHOW_BULLET", with_bullet ? RULES_SHOW_BULLET : "");
  return "<!-- tolvek-start -->\n" + core::strip(guidance) + "\n<!-- tolvek-end -->\n";
}

// Seeding stays local: no personal store content, no HOME artefacts leak in.
class SeedTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  TempDir repo_;
};

// Agents without a file are skipped here without an error, while write_agent_briefing throws for
// "zed".
TEST_F(SeedTest, AgentsWithoutInstructionFileWriteNothing) {
  EXPECT_EQ(seed_agents(repo_.path(), {"aider", "zed"}), Agents{});
  EXPECT_TRUE(fs::is_empty(repo_.path()));
}

TEST_F(SeedTest, LocalBlockLeavesOutTheRulesBulletWhenHooksDeliverRules) {
  EXPECT_EQ(seed_agents(repo_.path(), {"claude-code"}), Agents{"claude-code"});
  EXPECT_EQ(repo_.read("CLAUDE.md"), local_block(true));
  // local_block is built from the same constants as the seeded file, so the equality above would
  // still hold if the bullet's text changed. This literal pins the bullet and its place right
  // under the heading.
  EXPECT_NE(repo_.read("CLAUDE.md").find("### Use it at session start\n- `tolvek rules show`"), std::string::npos);

  TempDir hooked;
  // With this command in the hook settings the session start already supplies the rules, so the
  // block need not tell the agent to fetch them.
  hooked.write(".claude/settings.json", R"({"hooks": {"SessionStart": "tolvek rules context --phase session_start"}})");
  static_cast<void>(seed_agents(hooked.path(), {"claude-code"}));
  EXPECT_EQ(hooked.read("CLAUDE.md"), local_block(false));
}

TEST_F(SeedTest, WithoutSkillsNoSkillWriterRuns) {
  // The agents' own folders exist beforehand, so a missing skills folder below comes from the
  // empty skill list and not from a missing parent.
  fs::create_directories(repo_.path() / ".cursor");
  fs::create_directories(repo_.path() / ".windsurf");
  static_cast<void>(seed_local_workspace(repo_.path(), {"claude-code", "codex", "cursor", "windsurf"}, Value::array()));
  for (const char* folder : {".claude/skills", ".agents/skills", ".cursor/skills", ".windsurf/skills"}) {
    EXPECT_FALSE(fs::exists(repo_.path() / folder)) << folder;
  }
  EXPECT_EQ(repo_.read("AGENTS.md").find("Available Skills"), std::string::npos);
}

TEST_F(SeedTest, SkillsReachEveryAgentsFolder) {
  fs::create_directories(repo_.path() / ".cursor");
  const Value skills = skills_of({"deploy"});
  const Agents agents = {"claude-code", "codex", "cursor", "gemini-cli"};
  EXPECT_EQ(seed_local_workspace(repo_.path(), agents, skills), agents);
  for (const char* file : {".claude/skills/tolvek-deploy/SKILL.md", ".agents/skills/tolvek-deploy/SKILL.md",
                           ".cursor/skills/tolvek-deploy/SKILL.md"}) {
    EXPECT_EQ(repo_.read(file), agents::skill_files::build_skill_file(skills[0])) << file;
  }
  // Windsurf is not in the agent list, so its folder must not appear as a side effect.
  EXPECT_FALSE(fs::exists(repo_.path() / ".windsurf"));
  // Claude Code gets the skill files but no list in its instruction file; the other three files
  // carry one line per skill with name, slug and description.
  EXPECT_EQ(repo_.read("CLAUDE.md").find("Available Skills"), std::string::npos);
  for (const char* file : {"AGENTS.md", "GEMINI.md", ".cursor/rules/tolvek.mdc"}) {
    EXPECT_NE(repo_.read(file).find("- **deploy** (`deploy`): about deploy"), std::string::npos) << file;
  }

  // A second seeding changes nothing.
  const auto before = fs::last_write_time(repo_.path() / ".claude/skills/tolvek-deploy/SKILL.md");
  const std::string claude = repo_.read("CLAUDE.md");
  static_cast<void>(seed_local_workspace(repo_.path(), agents, skills));
  // An unchanged modification time shows that the file was not rewritten at all; comparing
  // contents would miss a rewrite with equal bytes.
  EXPECT_EQ(fs::last_write_time(repo_.path() / ".claude/skills/tolvek-deploy/SKILL.md"), before);
  EXPECT_EQ(repo_.read("CLAUDE.md"), claude);
}

// codex and opencode share AGENTS.md, but only the codex text lists skills. With codex first,
// opencode's block replaces it and the list is gone; in the opposite order the list stays.
TEST_F(SeedTest, LastAgentDecidesTheSharedFile) {
  const Value skills = skills_of({"deploy"});
  static_cast<void>(seed_local_workspace(repo_.path(), {"codex", "opencode"}, skills));
  EXPECT_EQ(repo_.read("AGENTS.md").find("Available Skills"), std::string::npos);
  static_cast<void>(seed_local_workspace(repo_.path(), {"opencode", "codex"}, skills));
  const std::string text = repo_.read("AGENTS.md");
  EXPECT_NE(text.find("Available Skills"), std::string::npos);
  // The first and the last match are at the same place, so the file holds one start tag after four
  // writes.
  EXPECT_EQ(text.find("<!-- tolvek-start -->"), text.rfind("<!-- tolvek-start -->"));
}

// A tag in the user's sentence or code span is their text: seeding again leaves it, and the one
// block, as they were.
TEST_F(SeedTest, ATagInProseIsTheUsersText) {
  // The cases are a lone start tag, both tags in one sentence, tags in code spans on two lines,
  // and CRLF lines with the end tag ahead of the start tag.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"CLAUDE.md", "We write <!-- tolvek-start --> in docs.\n"},
      {"GEMINI.md", "Wrap it in <!-- tolvek-start --> and <!-- tolvek-end --> lines.\n"},
      {"AGENTS.md", "Open with `<!-- tolvek-start -->`,\nclose with `<!-- tolvek-end -->`.\n"},
      {".github/copilot-instructions.md", "ends <!-- tolvek-end -->\r\nthen <!-- tolvek-start -->\r\n"},
  };
  for (const auto& [file, prose] : files) repo_.write(file, prose);
  const Agents agents = {"claude-code", "gemini-cli", "codex", "copilot"};
  EXPECT_EQ(seed_local_workspace(repo_.path(), agents), agents);
  std::vector<std::string> once;
  for (const auto& [file, prose] : files) once.push_back(repo_.read(file));
  EXPECT_EQ(seed_local_workspace(repo_.path(), agents), agents);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [file, prose] = files[i];
    // The block must take over the line ending of the user's text, so the expected separator is
    // derived from how the prose ends.
    const std::string eol = prose.ends_with("\r\n") ? "\r\n" : "\n";
    const std::string text = repo_.read(file);
    EXPECT_EQ(text, once[i]) << file;
    // The prose already ends its last line, so one more line ending makes the blank line between
    // it and the block.
    EXPECT_TRUE(text.starts_with(prose + eol + "<!-- tolvek-start -->" + eol)) << file << ":\n" << text;
    EXPECT_EQ(find_tagged_blocks(text).size(), 1u) << file;
  }
}

// Two agents fail in different ways: a directory sits where CLAUDE.md belongs, and GEMINI.md is a
// link that leaves the repository. Neither may stop codex, and the link's target must keep its
// text.
TEST_F(SeedTest, FailingAgentIsLeftOutAndTheOthersAreWritten) {
  fs::create_directories(repo_.path() / "CLAUDE.md");  // a folder in the way
  TempDir outside;
  const fs::path victim = outside.write("GEMINI.md", "theirs\n");
  fs::create_symlink(victim, repo_.path() / "GEMINI.md");
  // A repeated agent is not folded together: "codex" given twice is reported twice. The
  // parentheses around the expected list keep the macro from splitting it at the comma.
  EXPECT_EQ(seed_local_workspace(repo_.path(), {"claude-code", "gemini-cli", "codex", "codex"}, skills_of({"a"})),
            (Agents{"codex", "codex"}));
  EXPECT_EQ(outside.read("GEMINI.md"), "theirs\n");
  EXPECT_TRUE(fs::exists(repo_.path() / ".agents/skills/tolvek-a/SKILL.md"));
}

// The second slug contains path steps that would lead out of the skills folder. That entry is
// dropped, also from the list in AGENTS.md, while both agents still count as written.
TEST_F(SeedTest, UnsafeSkillDoesNotCostTheOthers) {
  Value skills = skills_of({"good"});
  skills.push_back(Value{{"contextType", "skill:../../evil"}, {"content", "x"}});
  EXPECT_EQ(seed_local_workspace(repo_.path(), {"claude-code", "codex"}, skills), (Agents{"claude-code", "codex"}));
  EXPECT_TRUE(fs::exists(repo_.path() / ".claude/skills/tolvek-good/SKILL.md"));
  const std::string agents_md = repo_.read("AGENTS.md");
  EXPECT_NE(agents_md.find("(`good`)"), std::string::npos);
  EXPECT_EQ(agents_md.find("evil"), std::string::npos);
}

// The skills come from the repository here, not from an argument: the lock file names tolvek-spec
// and its SKILL.md supplies name and description. The listed slug loses the prefix, so tolvek-spec
// appears as `spec`, and the skill is copied to both agents' folders.
TEST_F(SeedTest, PlatformSkillsFromTheNpxTool) {
  repo_.write("skills-lock.json", R"({"skills": {"tolvek-spec": {}}})");
  repo_.write(".agents/skills/tolvek-spec/SKILL.md", "---\nname: Spec\ndescription: Specs\n---\nBody\n");
  fs::create_directories(repo_.path() / ".windsurf");
  static_cast<void>(seed_agents(repo_.path(), {"windsurf", "claude-code"}));
  EXPECT_NE(repo_.read("AGENTS.md").find("- **Spec** (`spec`): Specs"), std::string::npos);
  EXPECT_TRUE(fs::exists(repo_.path() / ".windsurf/skills/tolvek-spec/SKILL.md"));
  EXPECT_TRUE(fs::exists(repo_.path() / ".claude/skills/tolvek-spec/SKILL.md"));
}

TEST(SeedSkills, PersonalSkillWinsASlugCollision) {
  const Value personal = skills_of({"deploy", "lint"});
  // The different source is what makes the two "deploy" entries unequal; without it the checks
  // below could not tell which one was kept.
  Value platform = skills_of({"deploy", "spec"}, "platform");
  platform.push_back(Value{{"contextType", "skill:Bad"}});
  const Value merged = detail::merge_seed_skills(personal, platform);
  // Five entries go in and three come out: personal deploy and lint, then platform spec. The
  // platform's deploy loses to the personal one, and "skill:Bad" is dropped. This must be an
  // ASSERT because the next lines index into the result.
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], personal[0]);
  EXPECT_EQ(merged[1], personal[1]);
  EXPECT_EQ(merged[2], platform[1]);
}

TEST(DetectAgents, InstructionFilesInTheRepository) {
  TempDir repo;
  EXPECT_EQ(detect_agents(repo.path()), Agents{});
  repo.write("CLAUDE.md", "x");
  repo.write("AGENTS.md", "x");
  // One AGENTS.md stands for three agents, as codex, opencode and windsurf share it.
  EXPECT_EQ(detect_agents(repo.path()), (Agents{"claude-code", "codex", "opencode", "windsurf"}));
  repo.write(".cursor/rules/tolvek.mdc", "x");
  repo.write(".github/copilot-instructions.md", "x");
  // The order is fixed and does not follow the order of creation: cursor's file came later, yet
  // cursor is listed before codex. gemini-cli is absent because there is no GEMINI.md.
  EXPECT_EQ(detect_agents(repo.path()), (Agents{"claude-code", "cursor", "codex", "opencode", "windsurf", "copilot"}));
}

}  // namespace
}  // namespace tolvek::wiring::agent_briefing
