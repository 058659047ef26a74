/*
 * Checks how the cache-reading commands start and how local docs are printed, mostly through the
 * text that reaches the console. The fixture makes a temporary git repository the current folder
 * and captures standard output and standard error in two strings. Tests write a configuration,
 * docs or a copy of the sample repository there, call the function, then look at its result and at
 * both strings. Keeping the streams apart matters, since several tests require that a warning or
 * error leaves standard output empty.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "commands/views/views.hpp"
#include "config/paths.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"
#include "support/views_fixtures.hpp"

namespace tolvek::commands::views {
namespace {

namespace out = ::tolvek::display;
using fixtures::yaml;

// Runs a test inside a temporary git repository (holding a copy of the sample repository when
// asked), with the console captured.
class DisplayCache : public ::testing::Test {
 protected:
  void SetUp() override { out::capture_output(&out_, &err_); }
  // The capture holds pointers to out_ and err_, so it has to be undone before those members are
  // destroyed.
  void TearDown() override { out::capture_output(nullptr, nullptr); }

  void copy_sample() { fs::copy(testing::source_dir() / "samples/repo", repo_.path(), fs::copy_options::recursive); }
  void write_config(const std::string& text) { repo_.write(".tolvek/.platform/config.yaml", text); }

  static std::string now_utc() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // The stamp takes 20 characters and a terminating null, so 32 bytes are enough.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return buf;
  }

  // Members are built in this order and destroyed in reverse: cwd_ needs the path of repo_, and it
  // goes away before the repository does.
  testing::GitRepo repo_;
  testing::ScopedCwd cwd_{repo_.path()};
  testing::TempHome home_;
  std::string out_, err_;
};

TEST(DisplayLocalPath, PrefersTheNamedKeyThenTheLegacyKey) {
  // The first case shows that an empty string falls through to the older key just as a missing one
  // does; the last shows that null under both keys gives no path.
  struct Case {
    const char* config;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"{local_rules_path: '', local_docs_path: docs}", "docs"},
      {"{}", std::nullopt},
      {"{local_rules_path: rules, local_docs_path: docs}", "rules"},
      {"{local_rules_path: null, local_docs_path: null}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(get_local_path(yaml(c.config), "local_rules_path"), c.expected) << c.config;
}

TEST_F(DisplayCache, FindsRootCacheAndConfiguration) {
  copy_sample();
  const auto [root, cache, config] = load_project_cache();
  // Both sides are made canonical because a temporary folder may be reached through a symbolic
  // link, which would make equal folders differ as text.
  EXPECT_EQ(fs::canonical(root), fs::canonical(repo_.path()));
  EXPECT_EQ(fs::canonical(cache), fs::canonical(repo_.path() / ".tolvek/.platform"));
  EXPECT_EQ(config["project_id"], "prj_7f3c21");
}

TEST_F(DisplayCache, MissingConfigurationGivesAFreshEmptyMap) {
  Value first = detail::local_config(repo_.path());
  EXPECT_TRUE(first.is_object() && first.empty());
  // Changing the first map must not show in the next one, which rules out a shared empty map.
  first["x"] = 1;
  EXPECT_TRUE(detail::local_config(repo_.path()).empty());
}

TEST_F(DisplayCache, NoLinkedProjectEndsWithStatusZero) {
  write_config("project_id: ''\n");
  const SyncedCache synced = require_synced_cache();
  EXPECT_FALSE(synced.project);
  EXPECT_EQ(synced.exit_status, 0);
  // The searched text has no [bold] tags, as the console has already turned the markup into plain
  // text.
  EXPECT_NE(out_.find("No remote project linked. Run tolvek setup project <pid> to link a project, then tolvek "
                      "sync."),
            std::string::npos)
      << out_;
  EXPECT_EQ(out_.find("Tip:"), std::string::npos);
  // The project link is tested before the cache, so an unlinked repository hears nothing about a
  // cache.
  EXPECT_EQ(err_.find("No local cache"), std::string::npos);
}

// The linked configuration lives in the cache folder itself, so only a folder that is gone
// altogether counts as no cache.
TEST_F(DisplayCache, MissingCacheEndsWithStatusOneOnStderr) {
  // Calls check_cache directly: without a configuration, require_synced_cache would stop earlier
  // at the missing project link, with status 0.
  const fs::path root = repo_.path();
  EXPECT_FALSE(check_cache(root, paths::platform_dir(root)));
  EXPECT_NE(err_.find("No local cache. Run tolvek sync first."), std::string::npos) << err_;
  EXPECT_EQ(out_, "");
}

TEST_F(DisplayCache, StaleCacheWarnsAndGoesOn) {
  copy_sample();  // its last sync is long past
  const SyncedCache synced = require_synced_cache();
  ASSERT_TRUE(synced.project);
  EXPECT_EQ(synced.project->config["project_id"], "prj_7f3c21");
  EXPECT_NE(err_.find("Cache may be stale. Run tolvek sync to refresh."), std::string::npos) << err_;
  // The warning belongs on standard error only, so that piped output stays free of it.
  EXPECT_EQ(out_, "");
}

TEST_F(DisplayCache, FreshCachePrintsNothing) {
  // A stamp taken just before the check is fresh, so neither stream may receive anything.
  write_config("project_id: p1\nlast_sync: '" + now_utc() + "'\n");
  fs::create_directories(repo_.path() / ".tolvek/.platform");
  EXPECT_TRUE(check_cache(repo_.path(), repo_.path() / ".tolvek/.platform"));
  EXPECT_EQ(out_ + err_, "");
}

TEST_F(DisplayCache, TheMachinesOwnSyncTimeWinsOverOneInTheConfiguration) {
  const std::string fresh = now_utc();
  const std::string old = "2020-01-01T00:00:00+00:00";
  // When the machine has its own stamp, that one decides, whichever of the two is newer. The
  // configuration's stamp counts only without it, and having neither gives no warning.
  const struct {
    const char* name;
    std::string in_config;  // empty: none
    std::string on_machine;
    bool stale;
  } cases[] = {
      {"only an older version's stamp", old, "", true},
      {"a fresh stamp of this machine", old, fresh, false},
      {"an old stamp of this machine", fresh, old, true},
      {"no stamp at all", "", "", false},
  };
  fs::create_directories(repo_.path() / ".tolvek/.platform");
  for (const auto& c : cases) {
    write_config(c.in_config.empty() ? std::string("project_id: p1\n")
                                     : "project_id: p1\nlast_sync: '" + c.in_config + "'\n");
    // The cases share one repository and one captured string, so the stamp file and the text of
    // the previous case have to go before the next check.
    fs::remove(repo_.path() / ".tolvek/state/last-sync");
    if (!c.on_machine.empty())
      tolvek::testing::write_raw(repo_.path() / ".tolvek/state/last-sync", c.on_machine + "\n");
    err_.clear();
    EXPECT_TRUE(check_cache(repo_.path(), repo_.path() / ".tolvek/.platform"));
    EXPECT_EQ(err_.find("Cache may be stale") != std::string::npos, c.stale) << c.name << ": " << err_;
  }
}

TEST_F(DisplayCache, NoDocsConfiguredPrintsTwoInfoLinesAndReturns) {
  no_docs_configured("rules");
  // Comparing the whole output also proves that no tip follows on an undecorated console.
  EXPECT_EQ(out_,
            "No rules docs configured.\n"
            "Run tolvek setup to add a docs path, or tolvek setup project <pid> to link a remote project.\n")
      << "(info lines may carry a prefix of the console layer)";
}

TEST_F(DisplayCache, DocsFolderListsVisibleFilesInNameOrder) {
  // Written in reverse name order, so that the order of creation cannot pass for sorting.
  repo_.write("docs/b.md", "# Bee\n");
  repo_.write("docs/a.txt", "plain [bold]text[/bold]\n");
  repo_.write("docs/.notes.md", "hidden\n");
  repo_.write("docs/sub/c.md", "nested\n");
  EXPECT_TRUE(print_local_docs("docs"));
  const auto a = out_.find("── a.txt ──");
  const auto b = out_.find("── b.md ──");
  ASSERT_NE(a, std::string::npos) << out_;
  ASSERT_NE(b, std::string::npos) << out_;
  EXPECT_LT(a, b);
  EXPECT_NE(out_.find("plain [bold]text[/bold]"), std::string::npos) << out_;  // printed as text
  EXPECT_NE(out_.find("Bee"), std::string::npos);
  EXPECT_EQ(out_.find("hidden"), std::string::npos);
  EXPECT_EQ(out_.find("nested"), std::string::npos);
  EXPECT_EQ(out_.find("Tip:"), std::string::npos);
}

TEST_F(DisplayCache, UpperCaseMdIsPlainText) {
  repo_.write("NOTES.MD", "# not a heading\n");
  EXPECT_TRUE(print_local_docs("NOTES.MD"));
  // The leading # would not survive as such in a rendered heading, so finding it shows that the
  // file went through the plain printer.
  EXPECT_NE(out_.find("# not a heading"), std::string::npos) << out_;
}

TEST_F(DisplayCache, RelativeDocsPathResolvesAgainstTheRepositoryRoot) {
  repo_.write("docs/guide.txt", "from the root\n");
  fs::create_directories(repo_.path() / "src/deep");
  // There is no docs folder below src/deep, so the file can only be found from the repository
  // root.
  testing::ScopedCwd deep(repo_.path() / "src/deep");
  EXPECT_TRUE(print_local_docs("docs"));
  EXPECT_NE(out_.find("from the root"), std::string::npos) << out_ << err_;
}

TEST_F(DisplayCache, FolderWithoutVisibleFiles) {
  repo_.write("docs/.hidden", "x");
  fs::create_directories(repo_.path() / "docs/sub");
  // A hidden file and a subfolder do not count as files to show, yet the path itself is valid, so
  // the call still succeeds.
  EXPECT_TRUE(print_local_docs("docs"));
  EXPECT_NE(out_.find("No files found in docs"), std::string::npos) << out_;
}

TEST_F(DisplayCache, MissingDocsPathEndsWithStatusOne) {
  // The path holds a markup tag on purpose: it must come out literally in the message, which shows
  // that it was escaped.
  EXPECT_FALSE(print_local_docs("gone/[bold]x"));
  EXPECT_NE(err_.find("Local docs path no longer exists: gone/[bold]x"), std::string::npos) << err_;
  // The error goes to standard error, while the advice that follows it is an info line on standard
  // output.
  EXPECT_NE(out_.find("Run tolvek setup to update the path."), std::string::npos) << out_;
}

TEST_F(DisplayCache, SampleDocsFolder) {
  copy_sample();
  EXPECT_TRUE(print_local_docs("docs"));
  // When a heading is missing, find returns npos, the largest value, so a missing architecture.md
  // fails this comparison too.
  EXPECT_LT(out_.find("── architecture.md ──"), out_.find("── onboarding.txt ──"));
  EXPECT_NE(out_.find("Ask in #ledger for database access."), std::string::npos);
  EXPECT_EQ(out_.find("Not ready yet."), std::string::npos);
}

}  // namespace
}  // namespace tolvek::commands::views
