/*
 * Lays out a temporary home, a repository and a third folder, then checks which configured paths
 * may be printed and why others are refused. Path cases go through resolve and look at whether the
 * target exists and what reason it carries. Text cases resolve a folder first and hand its roots
 * to read_text for the files in it, so a link inside an allowed folder is judged by how that
 * folder was configured. Reasons are matched by a piece of their text, so rewording a message
 * breaks cases here.
 */
#include "config/local_docs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/files.hpp"
#include "support/test_support.hpp"

namespace tolvek::config::local_docs {
namespace {

using testing::TempDir;

// A home and a repository side by side, with files a docs path might reach.
struct DocsWorld {
  // Cases that climb out of the repository use "../" plus the home's folder name, so home and repo
  // must share one parent folder.
  TempDir home;
  TempDir repo;
  TempDir elsewhere;
  DocsWorld() {
    repo.write("docs/rules.md", "# House rules\n");
    repo.write(".github/copilot-instructions.md", "Be brief.\n");
    repo.write(".git/config", "[remote]\n");
    home.write("notes/rules.md", "# Mine\n");
    home.write(".ssh/id_ed25519", "PRIVATE\n");
    home.write(".tolvek/config.yaml", "api_key: k\n");
    home.write("projects/.env", "TOKEN=x\n");
    elsewhere.write("team.md", "# Team\n");
  }
  // The temporary home is passed in, so results do not depend on the home of the user running the
  // tests.
  DocsTarget check(const std::string& configured) const { return resolve(configured, repo.path(), home.path()); }
};

struct DocsPathCase {
  const char* name;
  // A function and not a string, because the temporary paths are known only once the test has
  // built its folders.
  std::function<std::string(const DocsWorld&)> configured;  // may make links first
  const char* refused;                                      // piece of the reason; "" when allowed
};

class LocalDocsPath : public ::testing::TestWithParam<DocsPathCase> {};

TEST_P(LocalDocsPath, AllowsOnlyTheRepositoryAndTheVisibleHome) {
  const DocsPathCase& c = GetParam();
  // A new world for each case lets several cases make the same "docs/link" without clashing.
  DocsWorld world;
  const DocsTarget target = world.check(c.configured(world));
  // A path that was not found would say nothing about the rule, so the case stops here.
  ASSERT_TRUE(target.exists) << target.path;
  // The empty piece needs its own branch: find("") matches at 0 in any text, so an allowed case
  // would pass even when refused.
  if (std::string(c.refused).empty()) {
    EXPECT_EQ(target.refused, "");
  } else {
    EXPECT_NE(target.refused.find(c.refused), std::string::npos) << target.refused;
  }
}

// Returns the relative path of the link, so the case tests where the link leads while the
// configured text stays inside the repository.
std::string link_in_repo(const DocsWorld& w, const fs::path& to) {
  fs::create_symlink(to, w.repo.path() / "docs" / "link");
  return "docs/link";
}

// The same notes/rules.md of the home is allowed by its absolute path but refused through "../" or
// a link in the repository, since only an absolute path opens the home. The link to /proc expects
// "system file" and not "outside the repository", which fixes which reason wins when both apply.
// The last argument makes the case name part of the test name, so names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalDocsPath,
    ::testing::Values(
        DocsPathCase{"relative_in_repo", [](const DocsWorld&) { return "docs/rules.md"; }, ""},
        DocsPathCase{"relative_folder", [](const DocsWorld&) { return "docs"; }, ""},
        DocsPathCase{"hidden_folder_of_repo", [](const DocsWorld&) { return ".github/copilot-instructions.md"; }, ""},
        DocsPathCase{"absolute_in_repo", [](const DocsWorld& w) { return (w.repo.path() / "docs").string(); }, ""},
        DocsPathCase{"absolute_in_home", [](const DocsWorld& w) { return (w.home.path() / "notes/rules.md").string(); },
                     ""},
        DocsPathCase{"repo_git_folder", [](const DocsWorld&) { return ".git/config"; }, ".git folder"},
        DocsPathCase{"relative_out_of_repo",
                     [](const DocsWorld& w) { return "../" + w.home.path().filename().string() + "/notes/rules.md"; },
                     "relative docs path leads outside the repository"},
        DocsPathCase{"relative_to_home_ssh",
                     [](const DocsWorld& w) { return "../" + w.home.path().filename().string() + "/.ssh/id_ed25519"; },
                     "outside the repository"},
        DocsPathCase{"link_in_repo_to_home",
                     [](const DocsWorld& w) { return link_in_repo(w, w.home.path() / "notes"); },
                     "outside the repository"},
        DocsPathCase{"absolute_home_ssh", [](const DocsWorld& w) { return (w.home.path() / ".ssh").string(); },
                     "hidden folder or file of your home"},
        DocsPathCase{"absolute_home_store",
                     [](const DocsWorld& w) { return (w.home.path() / ".tolvek/config.yaml").string(); },
                     "hidden folder or file of your home"},
        DocsPathCase{"hidden_file_deeper_in_home",
                     [](const DocsWorld& w) { return (w.home.path() / "projects/.env").string(); },
                     "hidden folder or file of your home"},
        DocsPathCase{"proc_environ", [](const DocsWorld&) { return "/proc/self/environ"; }, "system file"},
        DocsPathCase{"link_to_proc_environ", [](const DocsWorld& w) { return link_in_repo(w, "/proc/self/environ"); },
                     "system file"},
        DocsPathCase{"dev_zero", [](const DocsWorld&) { return "/dev/zero"; }, "system file"},
        DocsPathCase{"outside_both", [](const DocsWorld& w) { return (w.elsewhere.path() / "team.md").string(); },
                     "outside both the repository and your home folder"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalDocsPath, MissingPathIsReportedAsMissing) {
  DocsWorld world;
  EXPECT_FALSE(world.check("docs/gone.md").exists);
}

TEST(LocalDocsText, PrintsOnlyRegularTextFilesThatPassTheRule) {
  DocsWorld world;
  // Only the path and roots of this result are used below, so files can still be added to the
  // folder afterwards.
  const DocsTarget folder = world.check("docs");
  // The explicit length 4 keeps the NUL and the byte after it; without it the text would end at
  // "PK" and count as valid.
  world.repo.write("docs/binary.md", std::string("PK\0\3", 4));
  // In UTF-8 the byte E9 must be followed by two continuation bytes; here a newline follows, so
  // the text is invalid.
  world.repo.write("docs/latin1.txt", "caf\xe9\n");
  // A plain open for reading would wait for a writer that never comes, so a reader that skips the
  // file type check can hang here.
  ASSERT_EQ(::mkfifo((world.repo.path() / "docs/pipe.md").c_str(), 0600), 0);
  // "docs" was configured as a relative path, so its roots leave the home closed and the reason is
  // "outside the repository", not the hidden entry.
  fs::create_symlink(world.home.path() / ".ssh/id_ed25519", world.repo.path() / "docs/key.md");
  fs::create_symlink("/proc/self/environ", world.repo.path() / "docs/env.md");
  // One byte over the limit is the smallest size that must be refused.
  world.repo.write("docs/big.md", std::string(core::DOCUMENT_READ_LIMIT + 1, 'x'));

  struct Case {
    const char* file;
    const char* problem;  // "" when printed
  };
  const Case cases[] = {
      {"rules.md", ""},          {"binary.md", "not a text file"},     {"latin1.txt", "not a text file"},
      {"pipe.md", "is a FIFO"},  {"key.md", "outside the repository"}, {"env.md", "system file"},
      {"big.md", "larger than"},
  };
  for (const Case& c : cases) {
    const DocsText docs = read_text(folder.path / c.file, folder.roots);
    if (std::string(c.problem).empty()) {
      EXPECT_EQ(docs.text, "# House rules\n") << c.file << ": " << docs.problem;
    } else {
      EXPECT_EQ(docs.text, std::nullopt) << c.file;
      EXPECT_NE(docs.problem.find(c.problem), std::string::npos) << c.file << ": " << docs.problem;
    }
  }
}

TEST(LocalDocsText, AnAbsolutePathInTheHomeMayKeepLinksWithinTheHome) {
  DocsWorld world;
  fs::create_symlink(world.home.path() / "notes/rules.md", world.home.path() / "notes/linked.md");
  fs::create_symlink(world.home.path() / ".ssh/id_ed25519", world.home.path() / "notes/key.md");
  // The absolute path makes these roots allow the home, which is why linked.md can be read.
  const DocsTarget folder = world.check((world.home.path() / "notes").string());
  ASSERT_EQ(folder.refused, "");
  EXPECT_EQ(read_text(folder.path / "linked.md", folder.roots).text, "# Mine\n");
  // The link sits in a visible folder, but its target under .ssh decides.
  EXPECT_NE(read_text(folder.path / "key.md", folder.roots).problem.find("hidden"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::config::local_docs
