#include "utils/git_remotes.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/process.hpp"
#include "support/test_support.hpp"

namespace tolvek::utils::git_remotes {
namespace {

namespace fs = std::filesystem;
using tolvek::testing::GitRepo;
using tolvek::testing::TempDir;
using tolvek::testing::write_raw;

// Each row a config file of a repository: the remotes it configures and whether a push naming no
// remote stays among them, or nullopt where the reading cannot be sure.
TEST(GitRemotes, ReadsConfiguredRemotesOrGivesNoAnswer) {
  struct Case {
    const char* name;
    std::string config;
    std::optional<std::set<std::string>> remotes;
    bool default_configured;
  };
  const std::vector<Case> cases = {
      {"origin", "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = git@example.test:a/b.git\n", {{"origin"}}, true},
      {"header and key on one line, comments, quotes",
       "# c\n[remote \"up stream\"] url = \"https://example.test/x\" ; note\n[remote \"origin\"]\nurl=h:x #c\n",
       {{"up stream", "origin"}},
       true},
      {"a remote section without a url is no remote", "[remote \"evil\"]\n\tfetch = +refs/heads/*\n", {{}}, false},
      {"old section form", "[remote.origin]\n\turl = h:x\n", {{"origin"}}, true},
      {"continued value", "[remote \"origin\"]\n\turl = h:a\\\nb\n", {{"origin"}}, true},
      {"no origin: a push without a remote has no target", "[remote \"up\"]\n\turl = h:x\n", {{"up"}}, false},
      {"branch remote elsewhere",
       "[remote \"origin\"]\n\turl = h:x\n[branch \"main\"]\n\tremote = ./evilremote\n",
       {{"origin"}},
       false},
      {"push default configured",
       "[remote \"origin\"]\n\turl = h:x\n[remote \"up\"]\n\turl = h:y\n[remote]\n\tpushDefault = up\n",
       {{"origin", "up"}},
       true},
      // A push to a repository the working tree holds runs that repository's hooks; a
      // receivepack setting runs a program of the config's choosing.
      {"url a path inside the tree", "[remote \"origin\"]\n\turl = ./mirror.git\n", {{}}, false},
      {"url a relative path", "[remote \"origin\"]\n\turl = mirror.git\n", {{}}, false},
      {"url an absolute path inside the tree", "[remote \"origin\"]\n\turl = @ROOT@/sub/../mirror.git\n", {{}}, false},
      {"url a file URL inside the tree", "[remote \"origin\"]\n\turl = file://@ROOT@/mirror.git\n", {{}}, false},
      {"url a path outside the tree", "[remote \"origin\"]\n\turl = /srv/git/app.git\n", {{"origin"}}, true},
      {"pushurl inside the tree",
       "[remote \"origin\"]\n\turl = https://example.test/a.git\n\tpushurl = ./mirror.git\n",
       {{}},
       false},
      {"insteadOf rewrites into the tree",
       "[url \"./mirror\"]\n\tinsteadOf = https://example.test/\n[remote \"origin\"]\n\turl = "
       "https://example.test/a.git\n",
       {{}},
       false},
      {"pushInsteadOf rewrites into the tree",
       "[url \"@ROOT@/\"]\n\tpushInsteadOf = git@example.test:\n[remote \"origin\"]\n\turl = "
       "git@example.test:a.git\n",
       {{}},
       false},
      {"insteadOf for another host",
       "[url \"./mirror\"]\n\tinsteadOf = https://other.test/\n[remote \"origin\"]\n"
       "\turl = https://example.test/a.git\n",
       {{"origin"}},
       true},
      {"receivepack", "[remote \"origin\"]\n\turl = https://example.test/a.git\n\treceivepack = ./x.sh\n", {{}}, false},
      {"include", "[remote \"origin\"]\n\turl = x\n[include]\n\tpath = ../shared.gitconfig\n", std::nullopt, false},
      {"includeIf", "[remote \"origin\"]\n\turl = x\n[includeIf \"gitdir:~/w/\"]\n\tpath = w.inc\n", std::nullopt,
       false},
      {"unclosed quote", "[remote \"origin\"]\n\turl = \"x\n", std::nullopt, false},
      {"key before any section", "url = x\n", std::nullopt, false},
      {"bad escape", "[remote \"origin\"]\n\turl = a\\qb\n", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    write_raw(repo.path() / ".git" / "HEAD", "ref: refs/heads/main\n");
    std::string config = c.config;
    for (std::size_t at; (at = config.find("@ROOT@")) != std::string::npos;)
      config.replace(at, 6, repo.path().string());
    write_raw(repo.path() / ".git" / "config", config);
    const auto targets = read_push_targets(repo.path());
    ASSERT_EQ(targets.has_value(), c.remotes.has_value());
    if (!targets) continue;
    EXPECT_EQ(targets->remotes, *c.remotes);
    EXPECT_EQ(targets->default_configured, c.default_configured);
  }
}

TEST(GitRemotes, NoGitFolderGivesNoAnswer) {
  TempDir plain;
  EXPECT_FALSE(read_push_targets(plain.path()));
}

// A linked worktree keeps a ".git" file; its remotes are in the main repository's config, and its
// own config counts only when the repository turned worktree configs on.
TEST(GitRemotes, LinkedWorktreeReadsTheSharedConfig) {
  GitRepo repo;
  repo.git({"remote", "add", "origin", "https://example.test/a.git"});
  TempDir parent;
  const fs::path worktree = parent.path() / "wt";
  repo.git({"worktree", "add", "-q", "-b", "side", worktree.string()});
  auto targets = read_push_targets(worktree);
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->remotes, std::set<std::string>{"origin"});

  repo.git({"config", "extensions.worktreeConfig", "true"});
  ASSERT_TRUE(core::run_git(worktree, {"config", "--worktree", "remote.mine.url", "https://example.test/m.git"}).ok());
  targets = read_push_targets(worktree);
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->remotes, (std::set<std::string>{"mine", "origin"}));
}

}  // namespace
}  // namespace tolvek::utils::git_remotes
