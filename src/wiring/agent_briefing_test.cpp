/*
 * Checks how guidance blocks get into agents' instruction files and out again, using real files in
 * temporary directories. Two writers are compared throughout: the connected one fills the built-in
 * template, the portal one takes its text as an argument, and they differ in some details that the
 * tests pin. InstructionFileTest runs the same checks for both writers on the files that mix user
 * text with a block; the Cursor file is replaced whole and has tests of its own. The usual course
 * is to write user text, run a writer once or twice, compare bytes, then remove the block and
 * expect the user text back. Further tests cover links, hook detection, the memories section and
 * agent names.
 */
#include "wiring/agent_briefing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "agents/skill_files.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tolvek::wiring::agent_briefing {
namespace {

using testing::TempDir;

// The search resumes one character after each match, so overlapping matches would count
// separately; the tags and line endings searched for here cannot overlap themselves.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// Expected block of the connected writer, including the line feed after the end tag. The id goes
// in as given, so tests must pass one that sanitising leaves unchanged, such as "p1".
std::string connected_block(std::string_view id) {
  return detail::wrap_in_tags(core::replace_all(CORE_TEMPLATE, "$PROJECT_ID", id));
}

// An array with one entry, as the skill parameters take a list. The name "Deploy" and the slug
// "deploy" differ in case, so they can be told apart.
Value one_skill() {
  return Value::parse(R"([{"contextType": "skill:deploy", "content": "Deploy it.", "source": "personal",
                           "metadata": {"name": "Deploy", "description": "Ship the app"}}])");
}

TEST(AgentBriefingTemplates, ShapesOfTheGuidance) {
  const auto core_lines = core::split(CORE_TEMPLATE, "\n");
  // Splitting yields an empty piece after the last line feed, hence 27 pieces for 26 lines. ASSERT
  // stops the test here, because the checks below index into the pieces.
  ASSERT_EQ(core_lines.size(), 27u);  // 26 lines, each ended by a line feed
  // The current heading is also the marker of the old untagged section, so changing one without
  // the other would break this link between them.
  EXPECT_EQ(core_lines[0], LEGACY_SECTION_MARKER);
  EXPECT_EQ(count(CORE_TEMPLATE, "$PROJECT_ID"), 1u);
  EXPECT_TRUE(core_lines[5].ends_with("You can use `tolvek setup` if its not there yet."));
  // The install hint names no installer this project does not publish.
  EXPECT_TRUE(core_lines[5].starts_with(
      "Make sure the tolvek CLI is installed (the `tolvek` command is on your PATH). If there's already"));

  const auto local_lines = core::split(LOCAL_TEMPLATE, "\n");
  ASSERT_EQ(local_lines.size(), 27u);
  EXPECT_TRUE(local_lines[7].starts_with("$RULES_SHOW_BULLET- `tolvek memory show`"));
  EXPECT_EQ(local_lines[25],
            "At the end of every turn, record your task status: `tolvek session status "
            "done|needs-human|needs-another-agent`. Use `--note \"<text>\"` to say what you need the human or other "
            "agent for.");
}

TEST(AgentBriefingConnected, ProjectIdIsSanitised) {
  // Slashes and the space are dropped while dots stay: "abc", "..", "x" and "y" join to "abc..xy".
  // The portal writer does not do this; it keeps "a/b" as it is.
  EXPECT_EQ(detail::sanitize_project_id("abc/../x y"), "abc..xy");
  EXPECT_NE(generate_agent_briefing("claude-code", "abc/../x y").find("Project ID: abc..xy\n"), std::string::npos);
}

// Unlike the other instruction files, this one belongs to the tool entirely: earlier text is
// discarded, and the front matter has to come first, ahead of the start tag.
TEST(AgentBriefingConnected, CursorFileIsFrontMatterAndBlockAndReplacedWhole) {
  TempDir dir;
  dir.write(".cursor/rules/tolvek.mdc", "user text that goes away\n");
  const fs::path written = write_agent_briefing(dir.path(), "cursor", "p1");
  EXPECT_EQ(written, dir.path() / ".cursor/rules/tolvek.mdc");
  EXPECT_EQ(dir.read(".cursor/rules/tolvek.mdc"), std::string(CURSOR_FRONTMATTER) + connected_block("p1"));
}

// The two writers report an unknown agent differently: the connected one throws with the list of
// valid keys, the portal one returns an empty optional. In both cases the directory stays empty.
TEST(AgentBriefingConnected, UnknownAgentNamesTheValidKeys) {
  TempDir dir;
  try {
    write_agent_briefing(dir.path(), "zed", "p");
    FAIL() << "no error";
  } catch (const core::InvalidInput& e) {
    EXPECT_STREQ(e.what(),
                 "Unknown agent 'zed'. Valid: claude-code, gemini-cli, cursor, codex, opencode, windsurf, copilot");
  }
  EXPECT_FALSE(write_agent_briefing_from_portal(dir.path(), "zed", "p", "text").has_value());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Every instruction file, with both writers: the user's text around the block survives byte for
// byte, a changed block is replaced in place, and a repeated write changes nothing.
struct FileCase {
  // Key from AGENT_FILE_MAP, so looking up its file succeeds and the tests may dereference the
  // result.
  std::string agent;
  // Selects the writer: true for the portal text, false for the built-in template.
  bool portal;
};

class InstructionFileTest : public ::testing::TestWithParam<FileCase> {
 protected:
  // Runs the writer chosen by the parameter. The portal result is dereferenced without a check,
  // which holds only for known agents; file_cases supplies no others. The portal text contains
  // $PROJECT_ID so that the id becomes visible in the file with both writers, and tests can tell
  // an old block from a new one by it.
  fs::path write(const fs::path& root, std::string_view id) const {
    if (GetParam().portal)
      return *write_agent_briefing_from_portal(root, GetParam().agent, Value(std::string(id)), "Guide for $PROJECT_ID");
    return write_agent_briefing(root, GetParam().agent, id);
  }
};

TEST_P(InstructionFileTest, KeepsTheUserTextAndReplacesTheBlock) {
  TempDir dir;
  const std::string file(*agent_file(GetParam().agent));
  // The double space and the sequences \1 and $1 would suffer if the text were reflowed or passed
  // through a pattern replacement.
  const std::string before = "# My notes\n\nKeep  this \\1 $1 text.\n";
  dir.write(file, before);

  write(dir.path(), "alpha1");
  const std::string once = dir.read(file);
  // The existing text ends its line, so the added line feed forms one blank line before the block.
  ASSERT_TRUE(once.starts_with(before + "\n" + std::string(TAG_START)));
  EXPECT_NE(once.find("alpha1"), std::string::npos);

  // User text added after the block stays too.
  const std::string after = "\n## Later section\nmore\n";
  // The block now sits between two pieces of user text, so the next write must replace it in place
  // instead of appending a new one.
  dir.write(file, once + after);
  write(dir.path(), "beta2");
  const std::string twice = dir.read(file);
  EXPECT_TRUE(twice.starts_with(before + "\n" + std::string(TAG_START)));
  EXPECT_TRUE(twice.ends_with(after));
  EXPECT_EQ(twice.find("alpha1"), std::string::npos);
  EXPECT_EQ(count(twice, TAG_START), 1u);

  // The same id gives the same content, and then the file must not be touched: the modification
  // time would reveal a rewrite with equal bytes.
  const auto mtime = fs::last_write_time(dir.path() / file);
  write(dir.path(), "beta2");
  EXPECT_EQ(dir.read(file), twice);
  EXPECT_EQ(fs::last_write_time(dir.path() / file), mtime);
}

// For copilot the file lies in .github, which does not exist yet, so the writer has to create the
// folder. With no user text the start tag is the very first thing in the file.
TEST_P(InstructionFileTest, CreatesTheFileWithItsFolders) {
  TempDir dir;
  write(dir.path(), "p");
  const std::string text = dir.read(std::string(*agent_file(GetParam().agent)));
  EXPECT_TRUE(text.starts_with(std::string(TAG_START) + "\n"));
  EXPECT_TRUE(text.ends_with(std::string(TAG_END) + "\n"));
}

TEST_P(InstructionFileTest, CrlfFileKeepsItsLineEndings) {
  TempDir dir;
  const std::string file(*agent_file(GetParam().agent));
  const std::string before = "# Notes\r\n\r\nline one\r\nline two\r\n";
  dir.write(file, before);
  write(dir.path(), "p1");
  // The second write replaces a block that is itself in CRLF form, so the tag lines must be
  // recognised with the carriage return on them.
  write(dir.path(), "p2");
  const std::string text = dir.read(file);
  EXPECT_TRUE(text.starts_with(before + "\r\n" + std::string(TAG_START) + "\r\n"));
  // Equal counts mean that no line feed stands without a carriage return, neither in the user's
  // text nor in the block, although the templates use bare line feeds.
  EXPECT_EQ(count(text, "\n"), count(text, "\r\n"));
  EXPECT_NE(text.find("p2"), std::string::npos);
  write(dir.path(), "p2");
  EXPECT_EQ(dir.read(file), text);
}

TEST_P(InstructionFileTest, KeepsTheFileMode) {
  TempDir dir;
  const fs::path path = dir.write(std::string(*agent_file(GetParam().agent)), "mine\n");
  ::chmod(path.c_str(), 0600);
  // The file is readable by its owner alone; a writer that put a new file in its place without
  // copying the mode could open it to others.
  write(dir.path(), "p");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_P(InstructionFileTest, FileThatIsNotUtf8IsLeftAlone) {
  TempDir dir;
  const std::string file(*agent_file(GetParam().agent));
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, and a line feed cannot continue it. The
  // writer must refuse before changing a byte, since converting the text would damage it.
  const std::string bytes = "caf\xe9\n";
  dir.write(file, bytes);
  EXPECT_THROW(write(dir.path(), "p"), core::InvalidInput);
  EXPECT_EQ(dir.read(file), bytes);
}

// Makes two cases per agent, one for each writer. Cursor is left out because its file is replaced
// whole, so the checks that user text survives cannot hold for it.
std::vector<FileCase> file_cases() {
  std::vector<FileCase> cases;
  for (const auto& entry : AGENT_FILE_MAP) {
    if (entry.agent == "cursor") continue;
    cases.push_back({std::string(entry.agent), false});
    cases.push_back({std::string(entry.agent), true});
  }
  return cases;
}

// Removal gives the user's text back, also text written below the block later, and deletes a file
// (with the folders) that only the tool wrote.
TEST_P(InstructionFileTest, RemovalGivesBackTheUsersTextAndDeletesWhatOnlyTheToolWrote) {
  TempDir dir;
  const std::string file(*agent_file(GetParam().agent));
  for (const std::string eol : {"\n", "\r\n"}) {
    const std::string before = "# My notes" + eol + eol + "keep" + eol;
    dir.write(file, before);
    write(dir.path(), "p1");
    const std::string later = eol + "## Later" + eol;
    // The later text starts with a blank line of its own. Removal may take the blank line the
    // writer put before the block but not this one, so the result is exactly the text before plus
    // the text after.
    dir.write(file, dir.read(file) + later);
    EXPECT_EQ(remove_agent_briefings(dir.path()), std::vector<std::string>{file});
    EXPECT_EQ(dir.read(file), before + later);
    // With the block gone there is nothing left to report, so a second removal returns an empty
    // list.
    EXPECT_TRUE(remove_agent_briefings(dir.path()).empty());
  }
  // This deletes the user's file but leaves its folder, such as .github, in place. The removal
  // below must therefore also clear a folder that was there before the write, once it is empty.
  fs::remove(dir.path() / file);
  write(dir.path(), "p");
  EXPECT_EQ(remove_agent_briefings(dir.path()), std::vector<std::string>{file});
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A tag counts only on a line of its own: one in a sentence or in a code span is the user's text,
// through every rewrite and the removal, byte for byte.
TEST_P(InstructionFileTest, ATagInProseIsTheUsersText) {
  const std::string file(*agent_file(GetParam().agent));
  const struct {
    const char* name;
    std::string prose;
    // Line ending expected around the block; the CRLF case overrides the default.
    std::string eol = "\n";
  } cases[] = {
      {"one tag in a sentence", "# Notes\n\nWe write <!-- tolvek-start --> in docs.\n"},
      {"both tags in a sentence", "Wrap it in <!-- tolvek-start --> and <!-- tolvek-end --> lines.\n"},
      {"tags in code spans", "Open with `<!-- tolvek-start -->`,\nclose with `<!-- tolvek-end -->`.\n"},
      {"tags after text on CRLF lines", "ends <!-- tolvek-end -->\r\nthen <!-- tolvek-start -->\r\n", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write(file, c.prose);
    write(dir.path(), "alpha1");
    // First round: one write and one removal must restore the prose exactly, although it contains
    // tags that could be mistaken for the block's borders.
    EXPECT_EQ(remove_agent_briefings(dir.path()), std::vector<std::string>{file});
    EXPECT_EQ(dir.read(file), c.prose);

    write(dir.path(), "alpha1");
    write(dir.path(), "beta2");
    const std::string wired = dir.read(file);
    EXPECT_TRUE(wired.starts_with(c.prose + c.eol + std::string(TAG_START) + c.eol)) << wired;
    EXPECT_EQ(wired.find("alpha1"), std::string::npos) << wired;
    EXPECT_NE(wired.find("beta2"), std::string::npos) << wired;
    // find_tagged_blocks is used instead of count, which would also find the tags in the prose.
    EXPECT_EQ(find_tagged_blocks(wired).size(), 1u) << wired;
    // The user writes on; the next rewrite and the removal leave what they wrote.
    const std::string later = c.eol + "Later note." + c.eol;
    dir.write(file, wired + later);
    write(dir.path(), "beta2");
    // The id is unchanged, so this write must leave the file as it is, with the user's new text
    // below the block.
    EXPECT_EQ(dir.read(file), wired + later);
    EXPECT_EQ(remove_agent_briefings(dir.path()), std::vector<std::string>{file});
    EXPECT_EQ(dir.read(file), c.prose + later);
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, so the hyphens are
// replaced: claude-code with the portal writer becomes claude_code_portal. The suffix keeps the
// two cases of one agent distinct, as names must not repeat.
INSTANTIATE_TEST_SUITE_P(EveryFile, InstructionFileTest, ::testing::ValuesIn(file_cases()), [](const auto& info) {
  std::string name = info.param.agent + (info.param.portal ? "_portal" : "_connected");
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
});

// The three agents share AGENTS.md. The later writes have to find the earlier block and replace
// it, otherwise the file would hold three.
TEST(AgentBriefingConnected, SharedAgentsFileHoldsOneBlock) {
  TempDir dir;
  for (const char* agent : {"codex", "opencode", "windsurf"}) write_agent_briefing(dir.path(), agent, "p");
  EXPECT_EQ(dir.read("AGENTS.md"), connected_block("p"));
}

// Both inputs give the same result: a missing final line feed is added first, and then one blank
// line separates the heading from the block.
TEST(AgentBriefingConnected, HeadingWithOrWithoutFinalNewline) {
  for (const std::string existing : {"# Title", "# Title\n"}) {
    TempDir dir;
    dir.write("CLAUDE.md", existing);
    write_agent_briefing(dir.path(), "claude-code", "p");
    EXPECT_EQ(dir.read("CLAUDE.md"), "# Title\n\n" + connected_block("p")) << existing;
  }
}

// Older files hold the guidance as a plain section without tags. It reaches from its heading to
// the next heading of the same level or to the end of the file, so "### Setup" goes with it while
// "## Other" stays. The second case shows that a capital T in the heading matches too, and the
// third that CRLF files keep their line endings.
TEST(AgentBriefingConnected, ReplacesTheLegacySection) {
  const std::string block = connected_block("p");
  struct Case {
    std::string before, expected;
  };
  const std::vector<Case> cases = {
      {"intro\n## tolvek System-level Version Control\nold\n### Setup\nold setup\n## Other\nkept\n",
       "intro\n" + core::rstrip(block) + "\n## Other\nkept\n"},
      {"intro\n## Tolvek System-level Version Control\nold text\n", "intro\n" + block},
      {"intro\r\n## tolvek System-level Version Control\r\nold\r\n## Other\r\nkept\r\n",
       "intro\r\n" + core::replace_all(core::rstrip(block), "\n", "\r\n") + "\r\n## Other\r\nkept\r\n"},
      // A mention of the heading in a sentence is the user's text: the block goes after it.
      {"We dropped `## tolvek System-level Version Control` last year.\n## Other\nkept\n",
       "We dropped `## tolvek System-level Version Control` last year.\n## Other\nkept\n\n" + block},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("CLAUDE.md", c.before);
    write_agent_briefing(dir.path(), "claude-code", "p");
    EXPECT_EQ(dir.read("CLAUDE.md"), c.expected) << c.before;
  }
}

TEST(AgentBriefingWriters, TwoBlocks) {
  const std::string two =
      "a\n<!-- tolvek-start -->\nold1\n<!-- tolvek-end -->\nb\n<!-- tolvek-start -->\nold2\n<!-- tolvek-end -->\nc\n";
  TempDir dir;
  dir.write("CLAUDE.md", two);
  // The connected writer replaces the first block and leaves the second with its old content.
  write_agent_briefing(dir.path(), "claude-code", "p");
  EXPECT_EQ(dir.read("CLAUDE.md"),
            "a\n" + connected_block("p") + "b\n<!-- tolvek-start -->\nold2\n<!-- tolvek-end -->\nc\n");

  dir.write("CLAUDE.md", two);
  // The portal writer, given the same file, replaces both blocks, so the new text appears twice.
  write_agent_briefing_from_portal(dir.path(), "claude-code", "p", "NEW");
  const std::string block = "<!-- tolvek-start -->\nNEW\n<!-- tolvek-end -->";
  EXPECT_EQ(dir.read("CLAUDE.md"), "a\n" + block + "\nb\n" + block + "\nc\n");
}

// The writers differ on tags in capitals. The connected one accepts them and replaces the block;
// the portal one does not, so it keeps the old block as ordinary text and appends a new one after
// a blank line.
TEST(AgentBriefingWriters, CapitalisedTags) {
  const std::string upper = "x\n<!-- TOLVEK-START -->\nold\n<!-- TOLVEK-END -->\n";
  TempDir dir;
  dir.write("CLAUDE.md", upper);
  write_agent_briefing(dir.path(), "claude-code", "p");
  EXPECT_EQ(dir.read("CLAUDE.md"), "x\n" + connected_block("p"));

  dir.write("CLAUDE.md", upper);
  write_agent_briefing_from_portal(dir.path(), "claude-code", "p", "NEW");
  EXPECT_EQ(dir.read("CLAUDE.md"), core::rstrip(upper) + "\n\n<!-- tolvek-start -->\nNEW\n<!-- tolvek-end -->\n");
}

// An end tag followed by a start tag encloses nothing, so there is no block to replace. Both
// writers must still add theirs, and exactly once.
TEST(AgentBriefingWriters, EndTagBeforeStartTagStillGetsABlock) {
  TempDir dir;
  dir.write("CLAUDE.md", "<!-- tolvek-end -->\nnote\n<!-- tolvek-start -->\n");
  write_agent_briefing_from_portal(dir.path(), "claude-code", "p", "NEW");
  EXPECT_EQ(count(dir.read("CLAUDE.md"), "NEW"), 1u);

  dir.write("GEMINI.md", "<!-- tolvek-end -->\nnote\n<!-- tolvek-start -->\n");
  write_agent_briefing(dir.path(), "gemini-cli", "p");
  EXPECT_EQ(count(dir.read("GEMINI.md"), "Project ID: p\n"), 1u);
}

// A tag line may have blanks around it and end in CRLF; the writers and the removal take the
// whole line.
TEST(AgentBriefingWriters, TagLinesWithBlanksAroundThem) {
  const std::string portal_block = "<!-- tolvek-start -->\nNEW\n<!-- tolvek-end -->";
  const struct {
    // The starting file, then the expected result of the connected writer, of the portal writer
    // and of the removal.
    std::string before, connected, portal, removed;
  } cases[] = {
      {"mine\n  <!-- tolvek-start -->\t\nold\n\t<!-- tolvek-end --> \nkept\n",
       "mine\n" + connected_block("p") + "kept\n", "mine\n" + portal_block + "\nkept\n", "mine\nkept\n"},
      {"mine\r\n<!-- tolvek-start -->\r\nold\r\n <!-- tolvek-end -->\r\nkept\r\n",
       "mine\r\n" + core::replace_all(connected_block("p"), "\n", "\r\n") + "kept\r\n",
       "mine\r\n" + core::replace_all(portal_block, "\n", "\r\n") + "\r\nkept\r\n", "mine\r\nkept\r\n"},
      {"mine\n<!-- tolvek-start -->\nold\n<!-- tolvek-end -->", "mine\n" + connected_block("p"),
       "mine\n" + portal_block, "mine\n"},
  };
  // The third case ends right at the end tag without a line feed: the connected writer adds one,
  // the portal writer leaves the file without. The starting text is written anew before each
  // operation, so that none sees the result of another.
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("CLAUDE.md", c.before);
    write_agent_briefing(dir.path(), "claude-code", "p");
    EXPECT_EQ(dir.read("CLAUDE.md"), c.connected) << c.before;
    dir.write("CLAUDE.md", c.before);
    write_agent_briefing_from_portal(dir.path(), "claude-code", "p", "NEW");
    EXPECT_EQ(dir.read("CLAUDE.md"), c.portal) << c.before;
    dir.write("CLAUDE.md", c.before);
    EXPECT_EQ(remove_agent_briefings(dir.path()), std::vector<std::string>{"CLAUDE.md"});
    EXPECT_EQ(dir.read("CLAUDE.md"), c.removed) << c.before;
  }
}

TEST(AgentBriefingWriters, ReplacementTextIsLiteral) {
  // These sequences are group references or variables in common replacement syntaxes; they must
  // reach the file unchanged.
  const std::string hostile = R"(back\slash \1 \g<0> $1 $& ${x})";
  const std::string block = "<!-- tolvek-start -->\n" + hostile + "\n<!-- tolvek-end -->";
  // The three starting states lead through different paths: creating the file, appending to user
  // text and replacing an existing block. The empty string stands for a file that does not exist.
  for (const std::string before : {"", "mine\n", "mine\n<!-- tolvek-start -->\nold\n<!-- tolvek-end -->\n"}) {
    TempDir dir;
    if (!before.empty()) dir.write("GEMINI.md", before);
    write_agent_briefing_from_portal(dir.path(), "gemini-cli", "p", hostile);
    EXPECT_NE(dir.read("GEMINI.md").find(block), std::string::npos) << before;
  }
}

TEST(AgentBriefingPortal, PlaceholdersAndSkillsSection) {
  const fs::path root = "/nonexistent";
  // A numeric id is turned into text, and blanks at both ends of the guidance are trimmed. codex
  // gets the manual wording for the recording placeholder, claude-code the automatic one.
  EXPECT_EQ(generate_agent_briefing_from_portal("codex", 42, "  id=$PROJECT_ID\n$PROCESS_RECORDING  \n", root),
            "id=42\n" + std::string(PROCESS_RECORDING_MANUAL));
  EXPECT_EQ(generate_agent_briefing_from_portal("claude-code", "a/b", "$PROJECT_ID $PROCESS_RECORDING", root),
            "a/b " + std::string(PROCESS_RECORDING_AUTOMATIC));

  // An empty portal text falls back to the built-in template. For codex the skills section follows
  // after a blank line.
  const std::string fallback = generate_agent_briefing_from_portal("codex", "p", "", root, nullptr, one_skill());
  EXPECT_EQ(fallback, core::strip(core::replace_all(CORE_TEMPLATE, "$PROJECT_ID", "p")) + "\n\n" +
                          agents::skill_files::generate_skills_section(one_skill()));
  // For these agents the skills section is left out even though skills are passed in.
  for (const char* agent : {"claude-code", "opencode"}) {
    EXPECT_EQ(generate_agent_briefing_from_portal(agent, "p", "G", root, nullptr, one_skill()), "G") << agent;
  }
}

// The section codex added must vanish when opencode writes the same file afterwards, because the
// whole block is replaced, not merged.
TEST(AgentBriefingPortal, LastAgentDecidesTheSharedBlock) {
  TempDir dir;
  write_agent_briefing_from_portal(dir.path(), "codex", "p", "G", nullptr, one_skill());
  EXPECT_NE(dir.read("AGENTS.md").find("### Available Skills"), std::string::npos);
  write_agent_briefing_from_portal(dir.path(), "opencode", "p", "G", nullptr, one_skill());
  EXPECT_EQ(dir.read("AGENTS.md"), "<!-- tolvek-start -->\nG\n<!-- tolvek-end -->\n");
}

TEST(AgentBriefingPortal, CursorFileIsWrittenWhole) {
  TempDir dir;
  dir.write(".cursor/rules/tolvek.mdc", "anything\n<!-- tolvek-start -->\n");
  write_agent_briefing_from_portal(dir.path(), "cursor", "p", "G");
  // The portal form has neither tags nor a final line feed: the front matter is followed directly
  // by the text.
  EXPECT_EQ(dir.read(".cursor/rules/tolvek.mdc"), "---\nalwaysApply: true\n---\nG");
}

// The portal form carries no tags, so removal has to recognise the tool's file without them. A
// file with the user's own front matter must survive. The emptied .cursor folders go together with
// the tool's file.
TEST(AgentBriefingRemoval, CursorRulesFileGoesOnlyWhenItIsTheTools) {
  TempDir dir;
  for (const bool portal : {false, true}) {
    if (portal)
      write_agent_briefing_from_portal(dir.path(), "cursor", "p", "G");
    else
      write_agent_briefing(dir.path(), "cursor", "p");
    EXPECT_EQ(remove_agent_briefings(dir.path()), std::vector<std::string>{".cursor/rules/tolvek.mdc"});
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  dir.write(".cursor/rules/tolvek.mdc", "---\ndescription: my own rules\n---\nmine\n");
  EXPECT_TRUE(remove_agent_briefings(dir.path()).empty());
  EXPECT_EQ(dir.read(".cursor/rules/tolvek.mdc"), "---\ndescription: my own rules\n---\nmine\n");
}

TEST(AgentBriefingRemoval, AFileThatCannotBeReadDoesNotStopTheOthers) {
  TempDir dir;
  write_agent_briefing(dir.path(), "codex", "p");
  // The byte 0xFF cannot occur in UTF-8, so this file fails although it holds a proper block.
  dir.write("CLAUDE.md", "# notes \xff\n<!-- tolvek-start -->\nx\n<!-- tolvek-end -->\n");
  try {
    // The error comes after the other files have been handled, and its message names both the
    // failed file and what was removed. AGENTS.md held nothing but the block, so it is deleted.
    static_cast<void>(remove_agent_briefings(dir.path()));
    ADD_FAILURE() << "the unreadable file is not reported";
  } catch (const core::Failure& e) {
    EXPECT_NE(std::string(e.what()).find("CLAUDE.md"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("removed from AGENTS.md"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(dir.path() / "AGENTS.md"));
  EXPECT_EQ(dir.read("CLAUDE.md"), "# notes \xff\n<!-- tolvek-start -->\nx\n<!-- tolvek-end -->\n");
}

TEST(AgentBriefingLinks, InstructionFileLinkOutOfTheWorkspaceIsRefused) {
  TempDir outside;
  const fs::path victim = outside.write("victim.md", "outside\n");
  for (const char* agent : {"claude-code", "codex"}) {
    TempDir dir;
    fs::create_symlink(victim, dir.path() / *agent_file(agent));
    EXPECT_THROW(write_agent_briefing(dir.path(), agent, "p"), core::Failure) << agent;
    EXPECT_THROW(write_agent_briefing_from_portal(dir.path(), agent, "p", "G"), core::Failure) << agent;
    EXPECT_EQ(outside.read("victim.md"), "outside\n");
    // The link itself must also remain; replacing it with a regular file would be a change the
    // user did not ask for.
    EXPECT_TRUE(fs::is_symlink(dir.path() / *agent_file(agent)));
  }
}

// Here a parent folder is the link and not the file. The refusal must come before the rules folder
// is created, or that folder would appear outside the workspace.
TEST(AgentBriefingLinks, CursorRulesFolderLinkOutOfTheWorkspaceIsRefused) {
  TempDir outside, dir;
  fs::create_symlink(outside.path(), dir.path() / ".cursor");
  EXPECT_THROW(write_agent_briefing(dir.path(), "cursor", "p"), core::Failure);
  EXPECT_THROW(write_agent_briefing_from_portal(dir.path(), "cursor", "p", "G"), core::Failure);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// A link whose target stays inside the workspace is allowed: the block goes into the target, and
// the link is not replaced by a file.
TEST(AgentBriefingLinks, LinkWithinTheWorkspaceIsFollowed) {
  TempDir dir;
  dir.write("AGENTS.md", "shared\n");
  fs::create_symlink("AGENTS.md", dir.path() / "CLAUDE.md");
  write_agent_briefing(dir.path(), "claude-code", "p");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "CLAUDE.md"));
  EXPECT_EQ(dir.read("AGENTS.md"), "shared\n\n" + connected_block("p"));
}

// The check searches the agent's own hook file for the session_start phase as plain text: the
// claude-code content is not even JSON and still counts. The same text in Cursor's file does not
// count for claude-code, and codex gives false even with the text in its own hook file.
TEST(AgentBriefingSessionStart, ReadsOnlyTheInstalledHookFile) {
  struct Case {
    std::string agent, file, content;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"cursor", "", "", false},
      {"cursor", ".cursor/hooks.json", R"({"hooks": [{"command": "tolvek rules context --phase session_start"}]})",
       true},
      {"cursor", ".cursor/hooks.json", R"({"hooks": []})", false},
      {"claude-code", ".claude/settings.json", "tolvek rules context --phase session_start", true},
      {"gemini-cli", ".gemini/settings.json", "--phase session_start", true},
      {"codex", ".codex/hooks.json", "--phase session_start", false},
      {"claude-code", ".cursor/hooks.json", "--phase session_start", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // An empty file name stands for a workspace without a hook file, which must give false instead
    // of an error.
    if (!c.file.empty()) dir.write(c.file, c.content);
    EXPECT_EQ(has_session_start_injection(c.agent, dir.path()), c.expected) << c.agent << " " << c.file;
  }
}

// The title falls back from the name to the key and then to "untitled"; a missing category or
// source becomes "unknown", and the number 7 is printed as it is. Content is trimmed, and empty
// content adds no line, so the k2 heading is followed at once by the blank line that separates
// entries. An empty list gives an empty string without the main heading.
TEST(AgentBriefingMemories, Section) {
  EXPECT_EQ(generate_memories_section(Value::array()), "");
  const Value memories = Value::parse(R"([
    {"content": "  use make  ", "metadata": {"name": "build", "category": "process", "source_agent": "claude-code"}},
    {"key": "k2", "content": "", "metadata": {"category": 7}},
    {"content": "x"}
  ])");
  EXPECT_EQ(generate_memories_section(memories),
            "## Project Memories (from tolvek)\n\n"
            "### build — category: process · source: claude-code\nuse make\n\n"
            "### k2 — category: 7 · source: unknown\n\n"
            "### untitled — category: unknown · source: unknown\nx");
}

// Names are matched without regard to case or surrounding blanks, so " Gemini " gives gemini-cli,
// and variants such as "CodexCLI" lead to codex. Agents without an instruction file, and the empty
// name, give no result.
TEST(AgentBriefingAgents, ResolveFileMapAgent) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"claude-code", "claude-code"}, {"codex", "codex"},         {"codex-cli", "codex"}, {"CodexCLI", "codex"},
      {"claude", "claude-code"},      {" Gemini ", "gemini-cli"}, {"copilot", "copilot"}, {"aider", std::nullopt},
      {"zed", std::nullopt},          {"", std::nullopt},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(resolve_file_map_agent(raw), expected) << raw;
}

}  // namespace
}  // namespace tolvek::wiring::agent_briefing
