/*
 * Covers the base of the personal store: key and slug validation, paths, atomic writes, the meta
 * file and front matter. Pure functions are checked with tables of inputs and expected results.
 * Tests that touch the disk use a fixture with a temporary home, and compare file contents
 * together with permission bits. Several tests first prepare an awkward state, such as wide
 * permissions, a link or leftover temporaries, and then make one write and inspect what changed.
 */
#include "config/personal_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "config/settings.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tolvek::config::personal_store {
namespace {

using tolvek::testing::read_raw;
using tolvek::testing::TempHome;
using tolvek::testing::write_raw;

using tolvek::testing::mode_of;

// Gives each test its own TempHome, so a test that needs a file or folder has to create it itself.
class PersonalStoreTest : public ::testing::Test {
 protected:
  TempHome home;
  fs::path tool() const { return get_config_dir(); }
};

// --- Validators ---

enum class Check { MemoryKey, SkillSlug, DocSlug };

// One validator input and whether it should be accepted. An accepted value must come back
// unchanged.
struct ValidatorCase {
  Check check;
  std::string value;
  bool valid;
};

// Takes a Value rather than a string so that the message tests can also pass a number or null.
std::string run_check(Check check, const Value& value) {
  switch (check) {
    case Check::MemoryKey:
      return validate_memory_key(value);
    case Check::SkillSlug:
      return validate_skill_slug(value);
    case Check::DocSlug:
      return validate_doc_slug(value);
  }
  // Satisfies the return type after a switch that already returns for each enumerator.
  return "";
}

TEST(PersonalStoreValidators, AcceptAndRejectByPattern) {
  // The limits are tested on both sides: 40 characters pass and 41 fail. An underscore is valid in
  // a memory key but not in a skill or doc slug. The inputs ending in a newline must fail, which a
  // pattern whose end anchor also matches before a final newline would let through.
  const std::vector<ValidatorCase> cases = {
      {Check::MemoryKey, std::string(40, 'a'), true},
      {Check::MemoryKey, std::string(41, 'a'), false},
      {Check::MemoryKey, "", false},
      {Check::MemoryKey, "ab_9-x", true},
      {Check::MemoryKey, "Abc", false},
      {Check::MemoryKey, "a.b", false},
      {Check::MemoryKey, "a/b", false},
      {Check::MemoryKey, "..", false},
      {Check::MemoryKey, "a b", false},
      {Check::MemoryKey, "abc\n", false},
      {Check::SkillSlug, "a_b", false},
      {Check::SkillSlug, "-ab-", true},
      {Check::SkillSlug, std::string(40, 'z'), true},
      {Check::SkillSlug, std::string(41, 'z'), false},
      {Check::DocSlug, "a_b", false},
      {Check::DocSlug, "-ab-", true},
      {Check::DocSlug, "ok-1\n", false},
  };
  for (const auto& c : cases) {
    if (c.valid) {
      EXPECT_EQ(run_check(c.check, c.value), c.value) << c.value;
    } else {
      EXPECT_THROW(run_check(c.check, c.value), core::InvalidInput) << c.value;
    }
  }
}

TEST(PersonalStoreValidators, MessagesQuoteTheValue) {
  struct Case {
    Check check;
    Value value;
    std::string message;
  };
  // Strings are shown in single quotes, or in double quotes when they contain a single one.
  // Numbers appear bare and null appears as None.
  const std::vector<Case> cases = {
      {Check::MemoryKey, "Bad Key",
       "invalid memory key 'Bad Key': use lowercase letters, digits, hyphen or underscore (1-40 chars)"},
      {Check::MemoryKey, "it's",
       "invalid memory key \"it's\": use lowercase letters, digits, hyphen or underscore (1-40 chars)"},
      {Check::MemoryKey, 5, "invalid memory key 5: use lowercase letters, digits, hyphen or underscore (1-40 chars)"},
      {Check::SkillSlug, nullptr, "invalid skill slug None: use lowercase letters, digits or hyphen (1-40 chars)"},
      {Check::DocSlug, "A", "invalid doc slug 'A': use lowercase letters, digits or hyphen (1-40 chars)"},
  };
  for (const auto& c : cases) {
    try {
      run_check(c.check, c.value);
      // Without this, a value that is wrongly accepted would pass the test.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const core::InvalidInput& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(PersonalStoreValidators, ErrorIsInvalidInput) {
  EXPECT_THROW(validate_memory_key(".."), tolvek::core::InvalidInput);
}

// --- Slugs ---

TEST(PersonalStoreSlugs, SkillNames) {
  // Characters outside the slug set are dropped, so "Café" gives "caf". Hyphens in the name are
  // kept beside those made from spaces, so "a - b" gives "a---b". Names are cut at 40 characters:
  // 39 letters plus a space would end in a hyphen there, and that hyphen is removed, leaving 39.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Release Notes!  ", "release-notes"},
      {"Dev & Ops Notes", "dev-ops-notes"},
      {"Café", "caf"},
      {"a - b", "a---b"},
      {"!!!", "skill"},
      {"", "skill"},
      {std::string(39, 'a') + " " + std::string(10, 'b'), std::string(39, 'a')},
      {std::string(50, 'q'), std::string(40, 'q')},
  };
  for (const auto& [name, slug] : cases) {
    EXPECT_EQ(slugify_skill_name(name), slug) << name;
    // Whatever the name, the derived slug has to pass the validator, since save_personal_skill
    // runs it on its own result.
    EXPECT_NO_THROW(validate_skill_slug(slugify_skill_name(name)));
  }
}

TEST(PersonalStoreSlugs, RuleNames) {
  // Unlike skill slugs, a rule name of 60 characters is not cut to 40, and the fallback is "rule".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Local-First Architecture", "local-first-architecture"},
      {std::string(60, 'x'), std::string(60, 'x')},
      {"???", "rule"},
      {"My Rule!", "my-rule"},
      {" my rule ", "my-rule"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(slugify_rule_name(name), slug) << name;
}

// --- Layout ---

TEST_F(PersonalStoreTest, AccessorsLieUnderTheUserFolderAndCreateNothing) {
  const fs::path user = tool() / "user";
  EXPECT_EQ(user_dir(), user);
  EXPECT_EQ(rules_file(), user / "rules.yaml");
  EXPECT_EQ(memory_dir(), user / "memory");
  EXPECT_EQ(skills_dir(), user / "skills");
  EXPECT_EQ(docs_dir(), user / "docs");
  EXPECT_EQ(meta_file(), user / ".meta.yaml");
  // Asking for a path must not create the folder, so merely reading leaves no trace on disk.
  EXPECT_FALSE(fs::exists(user));
}

TEST_F(PersonalStoreTest, MemoryPathsValidateTheKey) {
  EXPECT_EQ(detail::memory_path("k"), memory_dir() / "k.md");
  EXPECT_EQ(detail::archived_memory_path("k"), memory_dir() / ".archive" / "k.md");
  // The key is checked before the path is built, so a key cannot lead out of the memory folder.
  EXPECT_THROW(detail::memory_path("../x"), core::InvalidInput);
  EXPECT_THROW(detail::archived_memory_path("a/b"), core::InvalidInput);
}

// --- Atomic write ---

TEST_F(PersonalStoreTest, AtomicWriteCreatesOwnerOnlyFoldersAndFile) {
  const fs::path target = user_dir() / "skills" / "s" / "SKILL.md";
  // None of the parent folders exist yet, so the write has to create them too.
  detail::atomic_write(target, "héllo\n");
  EXPECT_EQ(read_raw(target), "héllo\n");
  EXPECT_EQ(mode_of(target), 0600u);
  // Each new level must be closed to others, not just the folder that holds the file.
  for (const fs::path& folder : {user_dir(), user_dir() / "skills", target.parent_path()}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
}

TEST_F(PersonalStoreTest, AtomicWriteNarrowsAnExistingFileAndFolder) {
  const fs::path target = user_dir() / "rules.yaml";
  write_raw(target, "old");
  // Permissions are set explicitly because the mode of a newly created file depends on the umask.
  fs::permissions(target, fs::perms(0644), fs::perm_options::replace);
  fs::permissions(target.parent_path(), fs::perms(0755), fs::perm_options::replace);
  detail::atomic_write(target, "new");
  EXPECT_EQ(read_raw(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(target.parent_path()), 0700u);
}

TEST_F(PersonalStoreTest, AtomicWriteNarrowsTheToolFolderOpenToEveryone) {
  const fs::path target = user_dir() / "memory" / "k.md";
  fs::create_directories(target.parent_path());
  // The tool folder above the store is opened as well, to show that narrowing goes up to it and
  // does not stop at the user folder.
  for (const fs::path& folder : {tool(), user_dir(), target.parent_path()}) {
    fs::permissions(folder, fs::perms(0777), fs::perm_options::replace);
  }
  detail::atomic_write(target, "text");
  for (const fs::path& folder : {tool(), user_dir(), target.parent_path()}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
}

TEST_F(PersonalStoreTest, AtomicWriteSweepsTemporariesOfKilledWrites) {
  const fs::path target = user_dir() / "rules.yaml";
  const fs::path folder = target.parent_path();
  // Moves a file's modification time into the past, so that the test need not wait for it to grow
  // old.
  const auto age = [](const fs::path& p, std::chrono::minutes by) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - by);
  };
  fs::create_directories(folder);
  // The one entry here that the write should remove: an old temporary of the same target.
  const fs::path killed = testing::killed_temporary(target, "killed long ago");
  age(killed, std::chrono::minutes(10));
  // A recent temporary may belong to a write still in progress, so it must survive.
  const fs::path young = testing::killed_temporary(folder / "memories.yaml", "being written now");
  // Old enough, but the name lacks the store's own "tolvek-tmp" form.
  write_raw(folder / ".other.yaml.tmp-0badf00d", "the user's own");
  age(folder / ".other.yaml.tmp-0badf00d", std::chrono::minutes(10));
  // The name has the right form and the file is old, yet it was not made as a killed write's
  // temporary, so it has to stay.
  write_raw(folder / ".rules.yaml.tolvek-tmp-0badf00d0badf00d", "only named like one");
  age(folder / ".rules.yaml.tolvek-tmp-0badf00d0badf00d", std::chrono::minutes(10));
  // A link with a matching name is not to be removed either. Its target does not exist.
  fs::create_symlink(home.path() / "elsewhere", folder / ".rules.yaml.tolvek-tmp-abcdefabcdefabcd");

  detail::atomic_write(target, "rules: {}\n");
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(folder / ".other.yaml.tmp-0badf00d"));
  EXPECT_TRUE(fs::exists(folder / ".rules.yaml.tolvek-tmp-0badf00d0badf00d"));
  // Tests the link itself, because fs::exists follows links and would report false for this
  // dangling one.
  EXPECT_TRUE(fs::is_symlink(folder / ".rules.yaml.tolvek-tmp-abcdefabcdefabcd"));
}

// The store is the user's own: a file they linked elsewhere (a dotfile manager's link) is
// replaced at the link's target, owner-only, and the link stays.
TEST_F(PersonalStoreTest, AtomicWriteGoesThroughTheUsersOwnLink) {
  const fs::path dotfile = home.path() / "dotfiles" / "rules.yaml";
  write_raw(dotfile, "old");
  const fs::path target = user_dir() / "rules.yaml";
  fs::create_directories(target.parent_path());
  fs::create_symlink(dotfile, target);
  detail::atomic_write(target, "mine");
  EXPECT_EQ(read_raw(dotfile), "mine");
  EXPECT_EQ(mode_of(dotfile), 0600u);
  // Renaming a new file onto the link's own path would have replaced the link with a regular file.
  EXPECT_TRUE(fs::is_symlink(target));
}

TEST_F(PersonalStoreTest, FailedAtomicWriteLeavesNoTemporaryAndKeepsTheTarget) {
  // A non-empty folder in the target's place makes the final rename fail.
  const fs::path target = user_dir() / "memory" / "k.md";
  write_raw(target / "inside.txt", "kept");
  // Any exception type will do, as the test is about what remains on disk after the failure.
  EXPECT_ANY_THROW(detail::atomic_write(target, "text"));
  EXPECT_EQ(read_raw(target / "inside.txt"), "kept");
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// --- Meta ---

TEST_F(PersonalStoreTest, ReadMetaFallsBackToDefaults) {
  // The meta file's text and the two values read_meta should report for it.
  struct Case {
    std::optional<std::string> file;  // nullopt: no file
    Value mode;
    Value imported_at;
  };
  // Absent, empty, malformed, wrongly encoded and non-map files all give the defaults. A default
  // fills in an absent key only, so "mode:" with no value is read as null and not as "local".
  const std::vector<Case> cases = {
      {std::nullopt, "local", nullptr},
      {"- a\n- b\n", "local", nullptr},
      {"just text\n", "local", nullptr},
      {"mode: [unclosed\n", "local", nullptr},
      {"mode: \xff\xfe\n", "local", nullptr},
      {"", "local", nullptr},
      {"mode: connected\n", "connected", nullptr},
      {"mode:\n", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file so that the case without one starts clean. Removing a file
    // that does not exist is not an error.
    fs::remove(meta_file());
    if (c.file) write_raw(meta_file(), *c.file);
    const Value meta = read_meta();
    EXPECT_EQ(meta["mode"], c.mode) << c.file.value_or("<none>");
    EXPECT_EQ(meta["imported_at"], c.imported_at) << c.file.value_or("<none>");
  }
}

TEST_F(PersonalStoreTest, ReadMetaKeepsOtherKeys) {
  // The unknown key has to survive the read, and the absent imported_at is filled in as null.
  write_raw(meta_file(), "extra: 1\nmode: connected\n");
  const Value meta = read_meta();
  EXPECT_EQ(meta["extra"], 1);
  EXPECT_EQ(meta["mode"], "connected");
  EXPECT_TRUE(meta["imported_at"].is_null());
}

TEST_F(PersonalStoreTest, WriteMetaWritesModeThenImportedAtAndReadsBack) {
  const std::string stamp = "2025-03-04T05:06:07.123456+00:00";
  write_meta("connected", stamp);
  const auto lines = core::splitlines(read_raw(meta_file()));
  // Two lines mean that nothing but mode and imported_at was written.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "mode: connected");
  EXPECT_TRUE(lines[1].starts_with("imported_at: ")) << lines[1];
  // Quotes keep YAML readers from resolving the value as a timestamp instead of a string. Either
  // quote style is accepted.
  EXPECT_NE(lines[1].find_first_of("'\""), std::string::npos) << "the timestamp is quoted: " << lines[1];
  const Value meta = read_meta();
  EXPECT_EQ(meta["mode"], "connected");
  EXPECT_EQ(meta["imported_at"], stamp);
  EXPECT_EQ(mode_of(meta_file()), 0600u);

  // The second write replaces the whole file, so leaving out the stamp resets imported_at to null
  // and does not keep the old one.
  write_meta("local");
  EXPECT_EQ(read_raw(meta_file()), "mode: local\nimported_at: null\n");
}

// --- Front matter ---

TEST(PersonalStoreFrontMatter, Parse) {
  struct Case {
    std::string content;
    Value metadata;
    std::string body;
  };
  // The block must open on the very first byte, so a leading newline or byte order mark means
  // there is no front matter. Broken YAML and an empty list still lose their block, leaving
  // "body", but a non-empty list stays in the body as ordinary text. The dashes inside "a---b" do
  // not close the block.
  const std::vector<Case> cases = {
      {"no front matter\n  body  \n", Value::object(), "no front matter\n  body"},
      {"---\nname: x\n---\nbody\n", {{"name", "x"}}, "body"},
      {"---\nname: [unclosed\n---\n\n body \n", Value::object(), "body"},
      {"---\n- a\n- b\n---\nbody\n", Value::object(), "---\n- a\n- b\n---\nbody"},
      {"---\nname: x\nno closing line\n", Value::object(), "---\nname: x\nno closing line"},
      {"---\n---\nbody", Value::object(), "body"},
      {"---\n[]\n---\nbody", Value::object(), "body"},
      {"\n---\nname: x\n---\nbody", Value::object(), "---\nname: x\n---\nbody"},
      {"\xEF\xBB\xBF---\nname: x\n---\nbody", Value::object(), "\xEF\xBB\xBF---\nname: x\n---\nbody"},
      {"---\ntitle: a---b\n---\nbody", {{"title", "a---b"}}, "body"},
  };
  for (const auto& c : cases) {
    const auto [metadata, body] = detail::parse_frontmatter(c.content);
    EXPECT_EQ(metadata, c.metadata) << c.content;
    EXPECT_EQ(body, c.body) << c.content;
  }
}

TEST(PersonalStoreFrontMatter, Emit) {
  // The body is trimmed, then placed after one blank line and ended with a newline. Empty metadata
  // is written as {} so that the block still holds a map.
  EXPECT_EQ(detail::emit_frontmatter(Value::object(), "  body  "), "---\n{}\n---\n\nbody\n");
  EXPECT_EQ(detail::emit_frontmatter(Value::object(), ""), "---\n{}\n---\n\n\n");
  // The name comes before a, which shows that insertion order is kept. The text that looks like a
  // date has to come back as a string.
  const Value metadata = {{"name", "Zed"}, {"a", 1}, {"tags", {"x", "y"}}, {"when", "2024-01-01"}};
  const std::string text = detail::emit_frontmatter(metadata, "\n body line \n");
  EXPECT_TRUE(text.starts_with("---\nname: Zed\na: 1\n")) << text;
  const auto [back, body] = detail::parse_frontmatter(text);
  EXPECT_EQ(back, metadata);
  EXPECT_EQ(body, "body line");
}

TEST(PersonalStoreTime, NowIsoIsUtcWithMicrosecondsOrNone) {
  // The fraction is either absent or exactly six digits, and the offset must be written as +00:00,
  // not as Z.
  const core::Regex form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00$)");
  EXPECT_TRUE(form.full_match(detail::now_iso())) << detail::now_iso();
}

}  // namespace
}  // namespace tolvek::config::personal_store
