#include "config/gitignore.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/test_support.hpp"

namespace tolvek::config {
namespace {

using tolvek::testing::GitRepo;
using tolvek::testing::TempDir;
namespace fs = std::filesystem;

TEST(Gitignore, AddsMissingEntriesKeepingTheFile) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string after;
    std::optional<std::string> removed;  // after remove_gitignore_entries; nullopt: the file is gone
  };
  const std::vector<std::string_view> entries = {".tolvek/state/", ".tolvek/.platform/"};
  const std::vector<Case> cases = {
      {"absent", std::nullopt, ".tolvek/state/\n.tolvek/.platform/\n", std::nullopt},
      {"no final newline", std::string("node_modules"), "node_modules\n.tolvek/state/\n.tolvek/.platform/\n",
       std::string("node_modules\n")},
      {"crlf kept", std::string("a\r\n# c\r\n"), "a\r\n# c\r\n.tolvek/state/\r\n.tolvek/.platform/\r\n",
       std::string("a\r\n# c\r\n")},
      {"partly present", std::string("/.tolvek/state\nx\n"), "/.tolvek/state\nx\n.tolvek/.platform/\n",
       std::string("/.tolvek/state\nx\n")},
      // A user who already ignored the folder keeps that line: only what was added goes.
      {"the user's own equal line", std::string(".tolvek/state/\n"), ".tolvek/state/\n.tolvek/.platform/\n",
       std::string(".tolvek/state/\n")},
      // The user's empty file: what is left stays when the caller says the file was there before.
      {"the user's empty file", std::string(""), ".tolvek/state/\n.tolvek/.platform/\n", std::string("")},
  };
  for (const auto& c : cases) {
    TempDir ws;
    if (c.before) ws.write(".gitignore", *c.before);
    const std::vector<std::string> added = ensure_gitignore(ws.path(), entries);
    EXPECT_FALSE(added.empty()) << c.name;
    EXPECT_EQ(ws.read(".gitignore"), c.after) << c.name;
    EXPECT_TRUE(ensure_gitignore(ws.path(), entries).empty()) << c.name;
    EXPECT_EQ(ws.read(".gitignore"), c.after) << c.name;

    // Removal takes out the lines that were added and nothing else (a user's own line stays).
    EXPECT_TRUE(remove_gitignore_entries(ws.path(), added, /*delete_when_empty=*/!c.before || !c.before->empty()))
        << c.name;
    if (c.removed)
      EXPECT_EQ(ws.read(".gitignore"), *c.removed) << c.name;
    else
      EXPECT_FALSE(fs::exists(ws.path() / ".gitignore")) << c.name;
    EXPECT_FALSE(remove_gitignore_entries(ws.path(), added)) << c.name;
  }
}

// git itself decides what the entries leave out: the configuration can be committed, the
// synced documents, loop state, session pointers and attestations cannot.
TEST(Gitignore, ConfigurationCommittedPerMachineFilesIgnored) {
  GitRepo repo;
  ASSERT_FALSE(ensure_gitignore(repo.path(), TOLVEK_GITIGNORE_ENTRIES).empty());
  const std::vector<std::pair<std::string, bool>> cases = {
      {".tolvek/.platform/config.yaml", false},
      {".tolvek/.platform/tolvekrules.yaml", true},
      {".tolvek/.platform/instructions.md", true},
      {".tolvek/.platform/loop/add-login.yaml", true},
      {".tolvek/.platform/loop/.active-default", true},
      {".tolvek/.platform/loop/.release", true},
      {".tolvek/state/attention.jsonl", true},
      {".tolvek/.commit-attestation.yaml", true},
      {".tolvek/attestations/a.yaml", true},
      {".tolvek/changes/add-login/proposal.md", false},
  };
  for (const auto& [file, ignored] : cases) repo.write(file, "x\n");
  for (const auto& [file, ignored] : cases) {
    const core::RunResult result = core::run_git(repo.path(), {"check-ignore", "-q", file});
    EXPECT_EQ(result.ok(), ignored) << file;
  }
  repo.git({"add", "-A"});
  const std::string staged = core::run_git(repo.path(), {"diff", "--staged", "--name-only"}).out;
  EXPECT_NE(staged.find(".tolvek/.platform/config.yaml"), std::string::npos) << staged;
  EXPECT_EQ(staged.find("loop/"), std::string::npos) << staged;
}

}  // namespace
}  // namespace tolvek::config
