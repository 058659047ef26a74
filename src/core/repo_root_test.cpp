#include "core/repo_root.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/process.hpp"
#include "core/text.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

namespace fs = std::filesystem;
using tolvek::testing::GitRepo;
using tolvek::testing::ScopedCwd;
using tolvek::testing::TempDir;

TEST(RepoRoot, InsideAndOutsideRepository) {
  GitRepo repo;
  fs::create_directories(repo.path() / "sub" / "dir");
  {
    ScopedCwd here(repo.path() / "sub" / "dir");
    EXPECT_EQ(find_repo_root(), repo.path());
  }
  EXPECT_EQ(find_repo_root_from(repo.path() / "sub"), repo.path());

  TempDir outside;
  ScopedCwd here(outside.path());
  EXPECT_EQ(find_repo_root(), std::nullopt);
  EXPECT_EQ(find_repo_root_from(outside.path() / "missing"), std::nullopt);
}

TEST(RepoRoot, FastLookupAgreesWithGit) {
  GitRepo repo;
  fs::create_directories(repo.path() / "sub" / "dir");
  {
    ScopedCwd here(repo.path() / "sub" / "dir");
    EXPECT_EQ(find_repo_root_fast(), find_repo_root());
  }
  EXPECT_EQ(find_repo_root_fast_from(repo.path() / "sub"), repo.path());

  // A linked worktree has a `.git` file; a `.git` folder without HEAD is no repository.
  TempDir outside;
  outside.write("tree/.git", "gitdir: /elsewhere\n");
  fs::create_directories(outside.path() / "tree" / "deep");
  EXPECT_EQ(find_repo_root_fast_from(outside.path() / "tree" / "deep"), outside.path() / "tree");
  fs::create_directories(outside.path() / "fake" / ".git");
  EXPECT_EQ(find_repo_root_fast_from(outside.path() / "fake"), std::nullopt);
  ScopedCwd here(outside.path());
  EXPECT_EQ(find_repo_root_fast(), std::nullopt);
}

bool same(const std::optional<fs::path>& found, const fs::path& expected) {
  std::error_code ec;
  return found && fs::equivalent(*found, expected, ec);
}

// git's own answer for the working tree at `root`, or empty when git names none.
fs::path gits_git_dir(const fs::path& root) {
  const RunResult run = run_git(root, {"rev-parse", "--absolute-git-dir"});
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return run.ok() ? fs::path(out) : fs::path();
}

enum class Reading {
  own,         // the tree's own, its configuration read for the gates too
  git_layout,  // the folder git names, but no configuration the gates trust
  other_tree,  // another working tree's folder: none
};

// Every layout git supports names the git folder git itself names: a worktree's and a
// submodule's, a folder `--separate-git-dir` put anywhere, a `.git` link to a folder of its own.
// Only those the tool can tell to be the tree's own are read for the configuration the gates
// trust. A `.git` an archive ships that leads to another working tree's folder (its main one, a
// worktree's or a submodule's) gives none, since whatever the tool keeps or removes there is that
// repository's.
TEST(RepoRoot, EveryLayoutGitSupportsNamesTheFolderGitNames) {
  GitRepo repo;
  const TempDir elsewhere;
  const fs::path tree = elsewhere.path() / "tree";
  repo.git({"worktree", "add", "-q", "-b", "side", tree.string()});
  tolvek::testing::add_submodule(repo, "sub", {{"a.txt", "a\n"}});
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& parent)> place;  // gives the working tree
    Reading reading;
  };
  const std::vector<Case> cases = {
      {"a plain repository", [&](const fs::path&) { return repo.path(); }, Reading::own},
      {"a linked worktree", [&](const fs::path&) { return tree; }, Reading::own},
      {"a submodule", [&](const fs::path&) { return repo.path() / "sub"; }, Reading::own},
      {"init --separate-git-dir elsewhere",
       [](const fs::path& parent) {
         fs::create_directories(parent / "t");
         EXPECT_TRUE(run_git(parent / "t", {"init", "-q", "--separate-git-dir", (parent / "store").string()}).ok());
         return parent / "t";
       },
       Reading::git_layout},
      {"init --separate-git-dir into the tree",
       [](const fs::path& parent) {
         fs::create_directories(parent / "t");
         EXPECT_TRUE(run_git(parent / "t", {"init", "-q", "--separate-git-dir", (parent / "t/.store").string()}).ok());
         return parent / "t";
       },
       Reading::own},
      {"clone --separate-git-dir",
       [&](const fs::path& parent) {
         EXPECT_TRUE(run_git(parent, {"clone", "-q", "--separate-git-dir", (parent / "store").string(),
                                      repo.path().string(), "t"})
                         .ok());
         return parent / "t";
       },
       Reading::git_layout},
      {"a .git link to a git folder elsewhere",
       [](const fs::path& parent) {
         EXPECT_TRUE(run_git(parent, {"init", "-q", "--bare", "store"}).ok());
         fs::create_directories(parent / "t");
         fs::create_directory_symlink(parent / "store", parent / "t/.git");
         return parent / "t";
       },
       Reading::git_layout},
      {"a .git link into the tree",
       [](const fs::path& parent) {
         EXPECT_TRUE(run_git(parent, {"init", "-q", "--bare", "t/.store"}).ok());
         fs::create_directory_symlink(".store", parent / "t/.git");
         return parent / "t";
       },
       Reading::git_layout},
      {"a .git file naming another repository's git folder",
       [&](const fs::path& parent) {
         tolvek::testing::write_raw(parent / "t/.git", "gitdir: " + (repo.path() / ".git").string() + "\n");
         return parent / "t";
       },
       Reading::other_tree},
      {"a .git file naming another worktree's",
       [&](const fs::path& parent) {
         tolvek::testing::write_raw(parent / "t/.git",
                                    "gitdir: " + (repo.path() / ".git/worktrees/tree").string() + "\n");
         return parent / "t";
       },
       Reading::other_tree},
      {"a .git file naming another submodule's",
       [&](const fs::path& parent) {
         tolvek::testing::write_raw(parent / "t/.git", "gitdir: " + (repo.path() / ".git/modules/sub").string() + "\n");
         return parent / "t";
       },
       Reading::other_tree},
      {"a .git link to another repository's git folder",
       [&](const fs::path& parent) {
         fs::create_directories(parent / "t");
         fs::create_directory_symlink(repo.path() / ".git", parent / "t/.git");
         return parent / "t";
       },
       Reading::other_tree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir parent;
    const fs::path root = c.place(parent.path());
    if (c.reading == Reading::other_tree) {
      EXPECT_EQ(find_git_dir(root), std::nullopt);
      EXPECT_EQ(read_git_dir(root), std::nullopt);
      EXPECT_EQ(read_own_git_dir(root), std::nullopt);
      // As in a hook of that repository, which git runs with GIT_DIR set to it.
      tolvek::testing::ScopedEnv hook;
      hook.set("GIT_DIR", (repo.path() / ".git").string());
      EXPECT_EQ(find_git_dir(root), std::nullopt);
      continue;
    }
    const fs::path named = gits_git_dir(root);
    ASSERT_FALSE(named.empty());
    EXPECT_TRUE(same(find_git_dir(root), named));
    EXPECT_TRUE(same(read_git_dir(root), named));
    if (c.reading == Reading::own) {
      EXPECT_TRUE(same(read_own_git_dir(root), named));
    } else {
      EXPECT_EQ(read_own_git_dir(root), std::nullopt);
    }
  }

  // In a hook of another repository, which git runs with GIT_DIR set to that repository's folder,
  // a tree with its own `.git` keeps it.
  const GitRepo other;
  tolvek::testing::ScopedEnv hook;
  hook.set("GIT_DIR", (repo.path() / ".git").string());
  EXPECT_EQ(find_git_dir(other.path()), std::nullopt);
}

// A `.git` file and a `commondir` are read as git reads them: only the line end goes, so a blank
// at the end is part of the name (and the folder named without it a decoy). A name git and the
// tool could read differently, or none, gives no folder.
TEST(RepoRoot, PointerFilesAreReadAsGitReadsThem) {
  struct Case {
    const char* name;
    std::string dot_git;  // the `.git` file
    const char* folder;   // the git folder git reads, relative to the tree; nullptr for none the tool names
  };
  const std::vector<Case> cases = {
      {"a trailing blank", "gitdir: gd \n", "gd "},
      {"a CRLF line end", "gitdir: gd\r\n", "gd"},
      {"no line end", "gitdir: gd", "gd"},
      {"two blanks after the colon", "gitdir:  gd\n", " gd"},
      {"a line break inside the name", "gitdir: g\nd\n", nullptr},
      {"no blank after the colon", "gitdir:gd\n", nullptr},
      {"a NUL byte inside the name", std::string("gitdir: gd\0x\n", 13), nullptr},
      {"nothing named", "gitdir: \n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir root;
    for (const char* folder : {"gd", "gd ", " gd", "g\nd"}) {
      ASSERT_TRUE(run_git(root.path(), {"init", "-q", "--bare", folder}).ok());
    }
    tolvek::testing::write_raw(root.path() / ".git", c.dot_git);
    if (c.folder) {
      EXPECT_TRUE(same(gits_git_dir(root.path()), root.path() / c.folder));
      EXPECT_TRUE(same(read_git_dir(root.path()), root.path() / c.folder));
      EXPECT_TRUE(same(find_git_dir(root.path()), root.path() / c.folder));
      EXPECT_TRUE(same(read_own_git_dir(root.path()), root.path() / c.folder));
    } else {
      EXPECT_EQ(read_git_dir(root.path()), std::nullopt);
      EXPECT_EQ(read_own_git_dir(root.path()), std::nullopt);
      EXPECT_EQ(find_git_dir(root.path()), std::nullopt);
    }
  }

  const TempDir root;
  ASSERT_TRUE(run_git(root.path(), {"init", "-q", "--bare", "cd "}).ok());
  ASSERT_TRUE(run_git(root.path(), {"init", "-q", "--bare", "cd"}).ok());
  tolvek::testing::write_raw(root.path() / ".git/HEAD", "ref: refs/heads/main\n");
  tolvek::testing::write_raw(root.path() / ".git/commondir", "../cd \n");
  const RunResult common = run_git(root.path(), {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  ASSERT_TRUE(common.ok()) << common.err;
  EXPECT_TRUE(same(fs::path(common.out.substr(0, common.out.size() - 1)), root.path() / "cd ")) << common.out;
  EXPECT_EQ(read_git_pointer(root.path() / ".git/commondir", ""), root.path() / ".git/../cd ");
}

// The shared folder (hooks, configuration) is the tree's own only for a worktree git made; a git
// folder an archive ships may name another repository's folder as its `commondir`.
TEST(RepoRoot, ASharedGitFolderIsOnlyALinkedWorktreesOwn) {
  GitRepo victim;
  const TempDir elsewhere;
  const fs::path tree = elsewhere.path() / "tree";
  victim.git({"worktree", "add", "-q", "-b", "side", tree.string()});
  EXPECT_TRUE(same(own_common_dir(victim.path()), victim.path() / ".git"));
  EXPECT_TRUE(same(own_common_dir(tree), victim.path() / ".git"));

  const std::string back = fs::relative(victim.path() / ".git", elsewhere.path() / "a/.git").string();
  struct Case {
    const char* name;
    std::function<void(const fs::path& archive)> place;
  };
  const std::vector<Case> cases = {
      {"a .git folder naming another repository's as its commondir",
       [&](const fs::path& archive) {
         tolvek::testing::write_raw(archive / ".git/HEAD", "ref: refs/heads/main\n");
         tolvek::testing::write_raw(archive / ".git/commondir", back + "\n");
       }},
      {"a .git file naming an in-tree folder with such a commondir",
       [&](const fs::path& archive) {
         tolvek::testing::write_raw(archive / ".git", "gitdir: .git-dir\n");
         tolvek::testing::write_raw(archive / ".git-dir/HEAD", "ref: refs/heads/main\n");
         tolvek::testing::write_raw(archive / ".git-dir/commondir", back + "\n");
       }},
      {"a copy of the worktree's private folder",
       [&](const fs::path& archive) {
         fs::copy(victim.path() / ".git/worktrees/tree", archive / ".git-dir", fs::copy_options::recursive);
         tolvek::testing::write_raw(archive / ".git", "gitdir: .git-dir\n");
         tolvek::testing::write_raw(archive / ".git-dir/commondir", (victim.path() / ".git").string() + "\n");
       }},
      {"a .git file naming the worktree's private folder",
       [&](const fs::path& archive) {
         tolvek::testing::write_raw(archive / ".git",
                                    "gitdir: " + (victim.path() / ".git/worktrees/tree").string() + "\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = elsewhere.path() / "a";
    fs::remove_all(archive);
    fs::create_directories(archive);
    c.place(archive);
    // git does take the other repository's folder for this tree's.
    const RunResult common = run_git(archive, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
    ASSERT_TRUE(common.ok()) << common.err;
    EXPECT_TRUE(same(fs::path(strip(common.out)), victim.path() / ".git")) << common.out;
    EXPECT_EQ(own_common_dir(archive), std::nullopt);
  }
}

}  // namespace
}  // namespace tolvek::core
