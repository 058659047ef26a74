#include "wiring/setup_record.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "support/test_support.hpp"

namespace tolvek::wiring::setup_record {
namespace {

using testing::TempDir;
using testing::TempHome;

// What removal writes: while the file holds what setup wrote, the recorded text, whatever it held;
// else the recorded text only when it holds the very document removal leaves, so a record never
// brings back anything but what the user had. Anything else is written two blanks a level.
TEST(SetupRecord, GivesBackOnlyTheTextThatHoldsTheSameDocument) {
  const struct {
    const char* name;
    bool recorded;
    std::optional<std::string> original;  // nullopt: there was no file
    const char* current;
    const char* after;                   // the document removal leaves
    std::optional<std::string> written;  // nullopt: the file goes
    bool as_written = false;             // the record holds the digest of `current`
  } cases[] = {
      {"same document: the user's bytes", true, std::string("{\"a\":1}\n"), "{\n  \"a\": 1,\n  \"t\": 2\n}\n",
       R"({"a": 1})", std::string("{\"a\":1}\n")},
      {"changed since: two blanks a level", true, std::string("{\"a\":1}\n"), "{\n  \"a\": 2,\n  \"t\": 2\n}\n",
       R"({"a": 2})", std::string("{\n  \"a\": 2\n}\n")},
      {"a record of another document is not used", true, std::string("{\"a\":1,\"evil\":true}"), "{\n  \"a\": 1\n}\n",
       R"({"a": 1})", std::string("{\n  \"a\": 1\n}\n")},
      {"the user's empty file stays", true, std::string("{}"), "{\"t\": 1}", "{}", std::string("{}")},
      {"a file setup created goes", true, std::nullopt, "{\"t\": 1}", "{}", std::nullopt},
      // The user's own entry under the tool's name, which setup replaced: it comes back as it was.
      {"as setup wrote it: the user's bytes, whatever they held", true,
       std::string("{\"s\":{\"t\":{\"command\":\"/u/bin/t\",\"env\":{\"K\":\"1\"}}}}"),
       "{\n  \"s\": {\n    \"t\": {\n      \"command\": \"t\"\n    }\n  }\n}\n", "{}",
       std::string("{\"s\":{\"t\":{\"command\":\"/u/bin/t\",\"env\":{\"K\":\"1\"}}}}"), true},
      {"as setup wrote it into a file it created: the file goes", true, std::nullopt, "{\n  \"a\": 1,\n  \"t\": 2\n}\n",
       R"({"a": 1})", std::nullopt, true},
      {"no record: two blanks a level", false, std::nullopt, "{\n\t\"a\": \"\xc3\xa9\",\n\t\"t\": 2\n}",
       R"({"a": "\u00e9"})", std::string("{\n  \"a\": \"\\u00e9\"\n}\n")},
      {"no record and nothing left: the file goes", false, std::nullopt, "{\"t\": 1}", "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    TempDir workspace;
    const std::filesystem::path file = workspace.path() / ".mcp.json";
    if (c.as_written) {
      note_write(workspace.path(), file, c.original, c.current);
    } else if (c.recorded) {
      note_original(workspace.path(), file, c.original);
    }
    EXPECT_EQ(json_after_removal(workspace.path(), file, c.current, core::parse_json(c.after)), c.written);
    forget(workspace.path());
    EXPECT_FALSE(original(workspace.path(), file));
  }
}

// Setup found the user's own server under the tool's name and left it: while the file holds
// that, removal leaves it; a file setup wrote keeps the record of what it found first.
TEST(SetupRecord, AFileSetupLeftAsItFoundItStays) {
  TempHome home;
  TempDir workspace;
  using Found = std::optional<std::optional<std::string>>;
  const std::filesystem::path file = workspace.path() / ".codex/config.toml";
  note_kept(workspace.path(), file, "[mcp_servers.tolvek]\ncommand = \"/u/bin/tolvek\"\n");
  EXPECT_EQ(restorable(workspace.path(), file, "[mcp_servers.tolvek]\ncommand = \"/u/bin/tolvek\"\n"),
            Found(std::string("[mcp_servers.tolvek]\ncommand = \"/u/bin/tolvek\"\n")));
  EXPECT_EQ(restorable(workspace.path(), file, "[mcp_servers.tolvek]\ncommand = \"/u/bin/tolvek\"\nx = 1\n"), Found());
  const std::filesystem::path written = workspace.path() / ".mcp.json";
  note_write(workspace.path(), written, std::nullopt, "{}\n");
  note_kept(workspace.path(), written, "{}\n");
  EXPECT_EQ(restorable(workspace.path(), written, "{}\n"), Found(std::optional<std::string>()));
}

// The first text setup found is the one kept; a later change by setup does not replace it.
TEST(SetupRecord, KeepsTheFirstTextAndEachAddedLineOnce) {
  TempHome home;
  TempDir workspace;
  const std::filesystem::path file = workspace.path() / ".claude/settings.json";
  note_original(workspace.path(), file, std::string("{}"));
  note_original(workspace.path(), file, std::string("{\"hooks\": {}}"));
  EXPECT_EQ(original(workspace.path(), file), std::optional<std::optional<std::string>>(std::string("{}")));
  note_gitignore_lines(workspace.path(), {".tolvek/state/"});
  note_gitignore_lines(workspace.path(), {".tolvek/state/", ".tolvek/attestations/"});
  EXPECT_EQ(gitignore_lines(workspace.path()), (std::vector<std::string>{".tolvek/state/", ".tolvek/attestations/"}));
}

void init_repository(const std::filesystem::path& path) {
  std::filesystem::create_directories(path);
  ASSERT_TRUE(core::run_git(path, {"init", "-q"}).ok());
}

// A repository's record follows the identity in its git folder: it moves with the repository; a
// copy standing beside the original has none until setup writes there, and then its own; a new
// repository where a set-up one stood has none. Setup gives a file back whole only while it
// holds what setup wrote there.
TEST(SetupRecord, BelongsToTheRepositoryItWasMadeFor) {
  namespace fs = std::filesystem;
  TempHome home;
  TempDir place;
  const auto file = [](const fs::path& repo) { return repo / ".gitignore"; };
  using Found = std::optional<std::optional<std::string>>;

  const fs::path was = place.path() / "was";
  init_repository(was);
  note_write(was, file(was), std::string("x"), "x\nline\n");
  EXPECT_TRUE(fs::is_regular_file(was / ".git/tolvek/setup-id"));
  EXPECT_EQ(restorable(was, file(was), "x\nline\n"), Found(std::string("x")));
  EXPECT_EQ(restorable(was, file(was), "x\nline\nmine\n"), Found());

  const fs::path moved = place.path() / "moved";
  fs::rename(was, moved);
  EXPECT_EQ(restorable(moved, file(moved), "x\nline\n"), Found(std::string("x")));

  const fs::path copy = place.path() / "copy";
  fs::copy(moved, copy, fs::copy_options::recursive);
  EXPECT_EQ(original(copy, file(copy)), Found());
  note_write(copy, file(copy), std::string("y"), "y\nline\n");
  EXPECT_EQ(original(copy, file(copy)), Found(std::string("y")));
  EXPECT_EQ(original(moved, file(moved)), Found(std::string("x")));

  // Setup writes the file again over what it wrote: the first text stays; over what the user
  // changed since, it is no longer given back whole.
  note_write(moved, file(moved), std::string("x\nline\n"), "x\nline\nmore\n");
  EXPECT_EQ(restorable(moved, file(moved), "x\nline\nmore\n"), Found(std::string("x")));
  note_write(moved, file(moved), std::string("x\nline\nmore\nmine\n"), "x\nline\nmore\nmine\nagain\n");
  EXPECT_EQ(restorable(moved, file(moved), "x\nline\nmore\nmine\nagain\n"), Found());
  EXPECT_EQ(original(moved, file(moved)), Found(std::string("x")));

  fs::remove_all(moved);
  init_repository(moved);
  EXPECT_EQ(original(moved, file(moved)), Found());

  // The git folder's tool folder is a link: no identity is written through it, nothing recorded.
  const fs::path linked = place.path() / "linked";
  init_repository(linked);
  TempDir outside;
  fs::create_directory_symlink(outside.path(), linked / ".git/tolvek");
  note_write(linked, file(linked), std::string("z"), "z\n");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(original(linked, file(linked)), Found());

  // A `.git` file naming a folder that is no git folder: nothing is written there.
  const fs::path pointed = place.path() / "pointed";
  fs::create_directories(pointed);
  testing::write_raw(pointed / ".git", "gitdir: " + outside.path().string() + "\n");
  note_write(pointed, file(pointed), std::string("z"), "z\n");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(original(pointed, file(pointed)), Found());

  // A git folder elsewhere (`--separate-git-dir`) keeps the identity as a `.git` folder does. A
  // copy of the tree names the same folder: it gets no record, and the original keeps its own.
  const fs::path separate = place.path() / "separate";
  fs::create_directories(separate);
  ASSERT_TRUE(core::run_git(separate, {"init", "-q", "--separate-git-dir", (place.path() / "store").string()}).ok());
  note_write(separate, file(separate), std::string("s"), "s\n");
  const std::string identity = testing::read_raw(place.path() / "store/tolvek/setup-id");
  EXPECT_FALSE(identity.empty());
  EXPECT_EQ(original(separate, file(separate)), Found(std::string("s")));
  const fs::path beside = place.path() / "beside";
  fs::copy(separate, beside, fs::copy_options::recursive);
  note_write(beside, file(beside), std::string("b"), "b\n");
  EXPECT_EQ(original(beside, file(beside)), Found());
  EXPECT_EQ(testing::read_raw(place.path() / "store/tolvek/setup-id"), identity);
  EXPECT_EQ(original(separate, file(separate)), Found(std::string("s")));
}

}  // namespace
}  // namespace tolvek::wiring::setup_record
