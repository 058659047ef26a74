/*
 * Drives resolve_user_dir() against real folder trees under a temporary home and compares what
 * lies on disk afterwards, as maps from path to content, with what was planted. The fixture
 * collects warnings in err_ and console output in two other strings, so a test can assert on
 * warnings while TearDown checks that nothing was printed. Step hooks change files, throw, or kill
 * the process between two stages of the move. The parameterised suite uses them to check that an
 * interrupted run loses no file and that the next call finishes the job. Hook and sink state sits
 * in globals because both are plain function pointers.
 */
#include "config/personal_store_migration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>

#include "config/settings.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "display/output.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::config::personal_store_migration {
namespace {

using tolvek::testing::read_raw;
using tolvek::testing::TempHome;
using tolvek::testing::write_raw;
using Tree = std::map<std::string, std::string>;  // relative path -> content

// The target folders need not exist beforehand; tests plant straight into a fresh home.
void plant(const fs::path& root, const Tree& tree) {
  for (const auto& [rel, content] : tree) write_raw(root / rel, content);
}

// Every regular file under root; an absent root is an empty tree.
Tree snapshot(const fs::path& root) {
  Tree tree;
  if (!fs::is_directory(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders leave no key, so an empty folder is invisible in a snapshot and has to be checked
    // with fs::exists. The file test follows links, so a link to a regular file would be listed
    // under the link's own name.
    if (entry.is_regular_file()) tree[entry.path().lexically_relative(root).string()] = read_raw(entry.path());
  }
  return tree;
}

// Restates the path mapping without calling detail::remap_first_segment, so that an error there
// cannot hide itself. "memories/x.md" loses its first 9 characters and becomes "memory/x.md";
// "deep/memories/z.md" stays, because rfind with position 0 matches at the start only.
std::string in_user_folder(const std::string& legacy_rel) {
  if (legacy_rel.rfind("memories/", 0) == 0) return "memory/" + legacy_rel.substr(9);
  return legacy_rel;
}

// Sorted because directory iteration has no defined order. An absent folder counts as empty, which
// lets a test assert on the size without checking first.
std::vector<fs::path> children(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Gives the pid of a process that has ended. The waitpid matters: an unreaped child stays a
// zombie, and its pid would still look alive to a signal test.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and stream flushing that the child inherited from the test
  // program.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Five files migrate and two are residue. "deep/memories/z.md" is there to show that a later
// "memories" segment keeps its name, and the dotted folder to show that hidden entries move too.
const Tree kLegacy = {
    {"a.md", "top note"},
    {"memories/x.md", "memory x"},
    {"memories/.archive/y.md", "archived y"},
    {"skills/s/SKILL.md", "skill s"},
    {"deep/memories/z.md", "deep z"},
    {"12.json", "residue json"},
    {"34_tree.txt", "residue tree"},
};

// Knows just the two residue names of kLegacy. A tree with other numbered files at its top level
// would make the helpers below expect them in the user folder.
bool is_residue_rel(const std::string& rel) { return rel == "12.json" || rel == "34_tree.txt"; }

// Points at err_ of the running test. TearDown removes the sink before that string is destroyed.
std::string* g_migration_warnings = nullptr;
// The line break marks where one warning ends, so that warnings() can split them again.
void collect_migration_warning(std::string_view line) { g_migration_warnings->append(line).append("\n"); }

// Gives each test its own home and the paths and whole-tree checks shared by the suites below.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display::capture_output(&out_, &console_err_);
    g_migration_warnings = &err_;
    set_warning_sink(&collect_migration_warning);
  }
  void TearDown() override {
    set_warning_sink(nullptr);
    display::capture_output(nullptr, nullptr);
    // A test that stops at a failed ASSERT can leave its hook installed; without this it would act
    // in the next test as well.
    detail::set_step_hook(nullptr);
    // The library only hands its warnings to the sink; it never prints them itself.
    EXPECT_TRUE(out_.empty()) << out_;
    EXPECT_TRUE(console_err_.empty()) << console_err_;
  }

  // Asked anew on each call, because one test points TOLVEK_HOME elsewhere halfway through and the
  // paths built on this must follow.
  fs::path tool() const { return get_config_dir(); }
  fs::path legacy() const { return tool() / "context"; }
  fs::path user() const { return tool() / "user"; }
  fs::path staging() const { return tool() / "user.migrating"; }
  fs::path lock() const { return tool() / "user.migrating.lock"; }
  fs::path backups() const { return tool() / ".backup"; }
  // The trash is grouped by UTC day, in folders named like 20250101.
  fs::path trash_today() const { return tool() / ".trash" / core::format_utc(core::now(), "%Y%m%d"); }

  std::vector<std::string> warnings() const { return core::splitlines(err_); }

  // Each non-residue legacy file lies exactly once, unchanged, in the legacy tree, the staging
  // folder or the user folder.
  void expect_each_file_once(const Tree& original) const {
    // All three places are read before the search, as an interrupted run may have spread the files
    // over them.
    const Tree in_legacy = snapshot(legacy()), in_staging = snapshot(staging()), in_user = snapshot(user());
    for (const auto& [rel, content] : original) {
      if (is_residue_rel(rel)) continue;
      int copies = 0;
      // The legacy tree is searched under the old name and the other two under the mapped one:
      // "memories/x.md" is looked up as "memory/x.md" in staging and user.
      for (const auto& [tree, key] : {std::pair{&in_legacy, rel}, std::pair{&in_staging, in_user_folder(rel)},
                                      std::pair{&in_user, in_user_folder(rel)}}) {
        const auto it = tree->find(key);
        if (it == tree->end()) continue;
        // Counting on after the first hit tells a file that was copied but left behind (2) from
        // one that was lost (0).
        ++copies;
        EXPECT_EQ(it->second, content) << rel;
      }
      EXPECT_EQ(copies, 1) << rel;
    }
  }

  // The end state of a finished migration. The user tree must match as a whole, so a stray extra
  // file or residue fails just as a missing file does. The flag allows for a lock folder that
  // outlived its process.
  void expect_settled(const Tree& original, bool stale_lock_remains = false) const {
    Tree expected;
    for (const auto& [rel, content] : original) {
      if (!is_residue_rel(rel)) expected[in_user_folder(rel)] = content;
    }
    EXPECT_EQ(snapshot(user()), expected);
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(fs::exists(lock()), stale_lock_remains);
  }

  // At least one backup folder holds the original tree unchanged.
  void expect_backup_of(const Tree& original) const {
    // One match is enough, since failed attempts leave backups of their own. Residue counts here,
    // unlike in the other helpers, because the backup is a full copy.
    bool found = false;
    for (const auto& folder : children(backups())) found = found || snapshot(folder) == original;
    EXPECT_TRUE(found) << "no intact backup";
  }

  TempHome home_;
  // Members are destroyed after TearDown, so the captures and the sink are detached while these
  // strings still exist.
  std::string out_, err_, console_err_;
};

// A mere lookup must leave a fresh home untouched, so the path returned need not exist.
TEST_F(MigrationTest, NothingThereGivesTheUserPathUncreated) {
  EXPECT_EQ(resolve_user_dir(), user());
  EXPECT_FALSE(fs::exists(user()));
  EXPECT_TRUE(err_.empty());
}

TEST_F(MigrationTest, MovesTheLegacyTreeOnceWithBackupAndTrash) {
  plant(legacy(), kLegacy);
  EXPECT_EQ(resolve_user_dir(), user());
  EXPECT_TRUE(err_.empty()) << err_;
  expect_settled(kLegacy);
  // Residue ends up in the trash rather than the user folder, while the backup checked below still
  // contains it.
  EXPECT_EQ(snapshot(trash_today()), (Tree{{"12.json", "residue json"}, {"34_tree.txt", "residue tree"}}));
  ASSERT_EQ(children(backups()).size(), 1u);
  EXPECT_EQ(snapshot(children(backups())[0]), kLegacy);
  // The time of the backup is not known here, so only the length is compared: equal length means a
  // full stamp and no counter behind it.
  EXPECT_EQ(children(backups())[0].filename().string().size(), std::string("context-20250101-000000").size());
  struct stat st {};
  ASSERT_EQ(::stat(user().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Settled: nothing more happens.
  EXPECT_EQ(resolve_user_dir(), user());
  // A second backup folder would show that the migration had run again.
  EXPECT_EQ(children(backups()).size(), 1u);
}

TEST_F(MigrationTest, ResidueIsJudgedAtTheTopLevelOnly) {
  // Only "7.json" is residue. Each other name breaks one condition: it lies in a subfolder, has an
  // upper-case ending, a letter after the digits, no digits, or text after the ending.
  const Tree tree = {{"memories/12.json", "a"}, {"12.JSON", "b"},         {"12a.json", "c"},
                     {"notes.json", "d"},       {"12_tree.txt.bak", "e"}, {"7.json", "residue"}};
  plant(legacy(), tree);
  resolve_user_dir();
  EXPECT_EQ(snapshot(user()), (Tree{{"memory/12.json", "a"},
                                    {"12.JSON", "b"},
                                    {"12a.json", "c"},
                                    {"notes.json", "d"},
                                    {"12_tree.txt.bak", "e"}}));
  EXPECT_EQ(snapshot(trash_today()), (Tree{{"7.json", "residue"}}));
}

TEST_F(MigrationTest, ResidueOfATakenNameGetsThePid) {
  // Today's trash already holds a file of that name. Neither file may be lost, so the newcomer is
  // stored as "12.<pid>.json", with its ending kept.
  write_raw(trash_today() / "12.json", "earlier");
  plant(legacy(), {{"12.json", "later"}, {"a.md", "a"}});
  resolve_user_dir();
  EXPECT_EQ(snapshot(trash_today()),
            (Tree{{"12.json", "earlier"}, {"12." + std::to_string(::getpid()) + ".json", "later"}}));
}

TEST_F(MigrationTest, TakenBackupNameGetsACounter) {
  const auto now = core::now();
  for (int s = 0; s < 5; ++s) {
    // The backup is named after the second in which it is made, which the test cannot foresee, so
    // the names for now and the next four seconds are all occupied.
    fs::create_directories(backups() / ("context-" + core::format_utc(now + std::chrono::seconds(s), "%Y%m%d-%H%M%S")));
  }
  plant(legacy(), {{"a.md", "a"}});
  resolve_user_dir();
  std::vector<std::string> suffixed;
  for (const auto& folder : children(backups())) {
    // A plain stamp has six digits after its last hyphen, so only a counter can produce a name
    // ending in "-1".
    if (folder.filename().string().ends_with("-1")) suffixed.push_back(folder.filename().string());
  }
  ASSERT_EQ(suffixed.size(), 1u);
  EXPECT_EQ(snapshot(backups() / suffixed[0]), (Tree{{"a.md", "a"}}));
}

TEST_F(MigrationTest, LockOfALiveOrUnknownOwnerKeepsTheLegacyTree) {
  for (const bool with_pid : {true, false}) {
    fs::remove_all(tool());
    plant(legacy(), kLegacy);
    fs::create_directories(lock());
    // The parent process is certainly alive and is not this process. Without the pid file the
    // owner is unknown, and the lock must be respected just the same.
    if (with_pid) write_raw(lock() / "pid", std::to_string(::getppid()) + "\n");
    EXPECT_EQ(resolve_user_dir(), legacy());
    // Finding the lock held is a normal outcome, not a failure, so it brings no warning.
    EXPECT_TRUE(err_.empty()) << err_;
    EXPECT_EQ(snapshot(legacy()), kLegacy);
    EXPECT_TRUE(fs::is_directory(lock()));
    EXPECT_FALSE(fs::exists(user()));
    EXPECT_FALSE(fs::exists(backups()));
  }
}

TEST_F(MigrationTest, LockOfADeadOwnerIsTakenOver) {
  plant(legacy(), kLegacy);
  write_raw(lock() / "pid", std::to_string(dead_pid()) + "\n");
  EXPECT_EQ(resolve_user_dir(), user());
  // This also checks that the lock, once taken over, was released at the end.
  expect_settled(kLegacy);
}

TEST_F(MigrationTest, LeftoverStagingIsSalvagedAndTheLegacyCopyWins) {
  plant(legacy(), {{"a.md", "newer legacy a"}, {"b.md", "b"}});
  // Staged files already have the new layout, so the salvage has to turn "memory/" back into
  // "memories/", as the backup check below shows. a.md lies in both trees with different content,
  // and the legacy one must survive.
  plant(staging(), {{"a.md", "older staged a"}, {"memory/x.md", "staged x"}, {"memory/.archive/y.md", "staged y"}});
  EXPECT_EQ(resolve_user_dir(), user());
  EXPECT_EQ(snapshot(user()), (Tree{{"a.md", "newer legacy a"},
                                    {"b.md", "b"},
                                    {"memory/x.md", "staged x"},
                                    {"memory/.archive/y.md", "staged y"}}));
  EXPECT_FALSE(fs::exists(staging()));
  // The backup was taken after the salvage, so it holds the whole tree in its legacy layout.
  expect_backup_of({{"a.md", "newer legacy a"},
                    {"b.md", "b"},
                    {"memories/x.md", "staged x"},
                    {"memories/.archive/y.md", "staged y"}});
}

TEST_F(MigrationTest, LegacyFilesBoundForOnePathAbortWithAWarning) {
  // In the first case both files map to "memory/x.md". In the second, "memory" would have to be a
  // file and a folder at once.
  const std::vector<Tree> cases = {
      {{"memories/x.md", "old layout"}, {"memory/x.md", "new layout"}},
      {{"memory", "a file"}, {"memories/x.md", "under a folder"}},
  };
  for (const auto& tree : cases) {
    fs::remove_all(tool());
    err_.clear();
    plant(legacy(), tree);
    EXPECT_EQ(resolve_user_dir(), legacy());
    ASSERT_EQ(warnings().size(), 1u) << err_;
    // rfind with position 0 is a test for a prefix; what follows it names the paths and differs
    // between the cases.
    EXPECT_EQ(warnings()[0].rfind("tolvek: personal-tree migration failed (legacy file", 0), 0u) << err_;
    EXPECT_NE(warnings()[0].find("memories/x.md"), std::string::npos) << err_;
    EXPECT_EQ(snapshot(legacy()), tree);
    EXPECT_FALSE(fs::exists(user()));
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(lock()));
    // No backup exists, so the clash was noticed before anything was copied or moved.
    EXPECT_FALSE(fs::exists(backups()));
  }
}

TEST_F(MigrationTest, ManifestMismatchRestoresFromTheBackup) {
  plant(legacy(), kLegacy);
  // A lambda must capture nothing to convert to a StepHook, so it builds its paths from
  // get_config_dir() instead of the fixture's helpers.
  detail::set_step_hook([](std::string_view step) {
    if (step != "staged") return;
    // At this step the files are in staging but not yet swapped in, so a changed byte has to show
    // up in the manifest comparison.
    write_raw(get_config_dir() / "user.migrating" / "memory" / "x.md", "changed");
    // A writer that still uses the legacy tree while the migration runs.
    write_raw(get_config_dir() / "context" / "late.md", "written after the backup");
  });
  EXPECT_EQ(resolve_user_dir(), legacy());
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "tolvek: personal-tree migration manifest mismatch — restoring from backup and keeping the "
                            "legacy tree. Investigate ~/.tolvek/.backup/ before retrying."}));
  Tree restored = kLegacy;
  // late.md is in no backup. The restore therefore has to add to the legacy tree, not replace it,
  // or this file would be lost.
  restored["late.md"] = "written after the backup";
  EXPECT_EQ(snapshot(legacy()), restored);
  EXPECT_FALSE(fs::exists(user()));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(lock()));
  expect_backup_of(kLegacy);

  detail::set_step_hook(nullptr);
  // With nothing disturbing it, the retry succeeds and takes late.md along.
  EXPECT_EQ(resolve_user_dir(), user());
  expect_settled(restored);
}

TEST_F(MigrationTest, FileWrittenDuringTheMigrationIsLeftForTheDrain) {
  plant(legacy(), kLegacy);
  detail::set_step_hook([](std::string_view step) {
    // The file appears while the run is under way. It must neither be dropped with the old tree
    // nor count as a manifest mismatch.
    if (step == "staging-created") write_raw(get_config_dir() / "context" / "memories" / "late.md", "late");
  });
  EXPECT_EQ(resolve_user_dir(), user());
  EXPECT_TRUE(err_.empty()) << err_;
  // The user folder and a legacy tree now exist side by side, so the next call takes the drain
  // path instead of a migration.
  EXPECT_EQ(snapshot(legacy()), (Tree{{"memories/late.md", "late"}}));

  detail::set_step_hook(nullptr);
  EXPECT_EQ(resolve_user_dir(), user());
  Tree everything = kLegacy;
  // Keyed by its legacy path, as expect_settled does the mapping itself.
  everything["memories/late.md"] = "late";
  expect_settled(everything);
}

TEST_F(MigrationTest, LinksMoveAsLinksAndAreNeverFollowed) {
  plant(legacy(), {{"a.md", "a"}});
  fs::create_symlink("a.md", legacy() / "link.md");
  // Opening or hashing this link through its target would fail, so the run succeeds only if the
  // link itself is handled.
  fs::create_symlink("/nonexistent/target", legacy() / "dangling.md");
  fs::create_symlink(home_.path(), legacy() / "outside");
  EXPECT_EQ(resolve_user_dir(), user());
  EXPECT_TRUE(err_.empty()) << err_;
  for (const auto& [name, target] : std::vector<std::pair<std::string, fs::path>>{
           {"link.md", "a.md"}, {"dangling.md", "/nonexistent/target"}, {"outside", home_.path()}}) {
    EXPECT_TRUE(fs::is_symlink(user() / name)) << name;
    // The target text must be unchanged, relative or absolute; it is not rewritten for the new
    // place.
    EXPECT_EQ(fs::read_symlink(user() / name), target) << name;
    EXPECT_TRUE(fs::is_symlink(children(backups())[0] / name)) << name;
  }
  EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(MigrationTest, LockThatCannotBeCreatedWarnsAndKeepsTheLegacyTree) {
  // A tool folder so deep that "context/a.md" still fits in a path (at most 4095 bytes) but
  // "user.migrating.lock" does not.
  fs::path deep = home_.path();
  // A single name may usually have at most 255 bytes, so the depth comes from many segments of
  // 200.
  const std::string segment(200, 'd');
  while (deep.string().size() + segment.size() + 1 < 4070) deep /= segment;
  // Brings the path to exactly 4080 bytes, the 1 being the separator. "/context/a.md" adds 13 and
  // gives 4093, which fits; "/user.migrating.lock" adds 20 and gives 4100, which does not.
  deep /= std::string(4080 - deep.string().size() - 1, 'e');
  fs::create_directories(deep);
  testing::ScopedEnv env;
  env.set("TOLVEK_HOME", deep.string());
  plant(legacy(), {{"a.md", "a"}});
  EXPECT_EQ(resolve_user_dir(), legacy());
  ASSERT_EQ(warnings().size(), 1u) << err_;
  // The middle of the line is the system's own error text, so only the start and the end are
  // compared.
  EXPECT_EQ(warnings()[0].rfind("tolvek: could not acquire personal-tree migration lock: ", 0), 0u) << err_;
  EXPECT_TRUE(warnings()[0].ends_with("; using legacy path")) << err_;
  EXPECT_EQ(snapshot(legacy()), (Tree{{"a.md", "a"}}));
  EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(MigrationTest, DrainMovesLateLegacyFilesAndTheUserFolderWins) {
  plant(user(), {{"memory/k.md", "user k"}});
  // k.md exists on both sides, two files are new, and one is residue, so one drain meets each of
  // its outcomes.
  plant(legacy(),
        {{"memories/k.md", "legacy k"}, {"memories/new.md", "new"}, {"skills/t/SKILL.md", "t"}, {"9.json", "r"}});
  fs::create_directories(legacy() / "memories" / ".disabled");
  EXPECT_EQ(resolve_user_dir(), user());
  const std::string w5 = "tolvek: legacy file '" + (legacy() / "memories" / "k.md").string() + "' collides with '" +
                         (user() / "memory" / "k.md").string() +
                         "' — keeping the legacy copy in place (drain skipped for this file).";
  EXPECT_EQ(warnings(), std::vector<std::string>{w5});
  EXPECT_EQ(snapshot(user()), (Tree{{"memory/k.md", "user k"}, {"memory/new.md", "new"}, {"skills/t/SKILL.md", "t"}}));
  // The clashing file is neither deleted nor trashed, which keeps its folder and the legacy tree
  // alive.
  EXPECT_EQ(snapshot(legacy()), (Tree{{"memories/k.md", "legacy k"}}));
  EXPECT_FALSE(fs::exists(legacy() / "memories" / ".disabled"));
  EXPECT_FALSE(fs::exists(legacy() / "skills"));
  EXPECT_EQ(snapshot(trash_today()), (Tree{{"9.json", "r"}}));

  err_.clear();
  resolve_user_dir();
  // The clash persists until someone settles it by hand, so each resolution repeats the warning.
  EXPECT_EQ(warnings(), std::vector<std::string>{w5});
}

TEST_F(MigrationTest, EmptyLegacyFoldersVanishInOneCall) {
  // Without the user folder this takes the migration path, with it the drain path; both have to
  // clear a tree that holds folders only.
  for (const bool user_exists : {false, true}) {
    fs::remove_all(tool());
    if (user_exists) fs::create_directories(user());
    fs::create_directories(legacy() / "memories" / ".disabled");
    EXPECT_EQ(resolve_user_dir(), user());
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_TRUE(err_.empty()) << err_;
  }
}

TEST_F(MigrationTest, UserEntryThatIsAFileStopsTheMigration) {
  // The name is occupied by something that is not a folder. The legacy tree then stays where it
  // is, yet the user path is still returned, and silently.
  write_raw(user(), "not a folder");
  plant(legacy(), {{"a.md", "a"}});
  EXPECT_EQ(resolve_user_dir(), user());
  EXPECT_EQ(snapshot(legacy()), (Tree{{"a.md", "a"}}));
  EXPECT_TRUE(err_.empty()) << err_;
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(MigrationTest, DrainFailureFallsBackToTheLegacyPath) {
  write_raw(user() / "memory", "a file where a folder is needed");
  // The check on the moved a.md below depends on it being drained before memories/x.md, which
  // fails because "memory" is a file.
  plant(legacy(), {{"a.md", "a"}, {"memories/x.md", "x"}});
  EXPECT_EQ(resolve_user_dir(), legacy());
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].rfind("tolvek: personal-tree resolution failed (", 0), 0u) << err_;
  EXPECT_TRUE(warnings()[0].ends_with("); using legacy path")) << err_;
  // What moved before the failure stays moved.
  EXPECT_EQ(read_raw(user() / "a.md"), "a");
  EXPECT_EQ(read_raw(legacy() / "memories" / "x.md"), "x");
}

TEST_F(MigrationTest, EveryFailedAttemptLeavesItsOwnBackup) {
  plant(legacy(), {{"a.md", "a"}});
  detail::set_step_hook([](std::string_view step) {
    // This step comes after the backup, so each attempt has already made one when it fails.
    if (step == "staging-created") throw std::runtime_error("disk on fire");
  });
  for (int attempt = 1; attempt <= 2; ++attempt) {
    err_.clear();
    EXPECT_EQ(resolve_user_dir(), legacy());
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{"tolvek: personal-tree migration failed (disk on fire); using legacy path"}));
    EXPECT_FALSE(fs::exists(lock()));
    EXPECT_EQ(snapshot(legacy()), (Tree{{"a.md", "a"}}));
    // A failed attempt neither removes nor reuses a backup. Two attempts within one second still
    // give two folders, thanks to the counter in the name.
    EXPECT_EQ(children(backups()).size(), static_cast<std::size_t>(attempt));
  }
}

// --- Interrupted migrations ---

enum class Interruption { Error, Term, Kill };

// Stops a run when the named step is reported for the given time: {"moved", 3, Kill} kills the
// process right after the third file.
struct InterruptCase {
  const char* step;
  int occurrence;
  Interruption how;
};

std::string g_stop_step;
// Counts down to the stop; it must be set again before each run.
int g_stop_at = 0;
Interruption g_stop_how = Interruption::Error;

void interrupting_hook(std::string_view step) {
  // The name is compared first, so other steps leave the counter alone. Starting at 3, reports of
  // "moved" take it to 2, 1 and 0, and the third one acts; later ones go below zero and do
  // nothing.
  if (step != g_stop_step || --g_stop_at != 0) return;
  switch (g_stop_how) {
    case Interruption::Error:
      throw std::runtime_error("interrupted");
    case Interruption::Term:
      ::raise(SIGTERM);
      break;
    case Interruption::Kill:
      ::raise(SIGKILL);
      break;
  }
}

class InterruptedMigrationTest : public MigrationTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptedMigrationTest, EveryFileSurvivesAndTheNextResolutionFinishes) {
  const InterruptCase c = GetParam();
  plant(legacy(), kLegacy);
  g_stop_step = c.step;
  g_stop_at = c.occurrence;
  g_stop_how = c.how;
  detail::set_step_hook(interrupting_hook);
  switch (c.how) {
    case Interruption::Error:
      // This holds even for an error after the swap, when the files already lie in the user
      // folder. The next call finds them there.
      EXPECT_EQ(resolve_user_dir(), legacy());
      EXPECT_EQ(warnings(),
                (std::vector<std::string>{"tolvek: personal-tree migration failed (interrupted); using legacy path"}));
      break;
    case Interruption::Term:
      // EXPECT_EXIT runs the call in a child process, so the signal ends only the child. Its file
      // changes stay on disk for the checks below, while its changes to g_stop_at and err_ are
      // lost with it.
      EXPECT_EXIT(resolve_user_dir(), ::testing::KilledBySignal(SIGTERM), "");
      break;
    case Interruption::Kill:
      EXPECT_EXIT(resolve_user_dir(), ::testing::KilledBySignal(SIGKILL), "");
      break;
  }
  detail::set_step_hook(nullptr);

  // The lock goes with the process unless the process could not run any clean-up at all.
  EXPECT_EQ(fs::exists(lock()), c.how == Interruption::Kill);
  expect_each_file_once(kLegacy);
  // The lock is taken before the backup, so a run stopped at "locked" has none yet.
  if (std::string_view(c.step) != "locked") expect_backup_of(kLegacy);

  // Drops the warning of the error cases, so the check below sees only the second run.
  err_.clear();
  EXPECT_EQ(resolve_user_dir(), user());
  EXPECT_TRUE(err_.empty()) << err_;
  // Once the user folder exists the lock folder is never looked at again, so a lock left by a
  // process killed after the swap stays behind, harmlessly.
  const bool killed_after_swap = c.how == Interruption::Kill && std::string_view(c.step) == "swapped";
  expect_settled(kLegacy, killed_after_swap);
  // For runs stopped at "locked", this is the backup made by the second run.
  expect_backup_of(kLegacy);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InterruptedMigrationTest,
    ::testing::Values(InterruptCase{"locked", 1, Interruption::Error}, InterruptCase{"locked", 1, Interruption::Term},
                      InterruptCase{"locked", 1, Interruption::Kill},
                      InterruptCase{"backed-up", 1, Interruption::Error},
                      InterruptCase{"backed-up", 1, Interruption::Kill},
                      InterruptCase{"staging-created", 1, Interruption::Term},
                      InterruptCase{"moved", 1, Interruption::Error}, InterruptCase{"moved", 1, Interruption::Term},
                      InterruptCase{"moved", 3, Interruption::Kill}, InterruptCase{"moved", 4, Interruption::Error},
                      InterruptCase{"staged", 1, Interruption::Term}, InterruptCase{"staged", 1, Interruption::Kill},
                      InterruptCase{"swapped", 1, Interruption::Error}, InterruptCase{"swapped", 1, Interruption::Term},
                      InterruptCase{"swapped", 1, Interruption::Kill}));

// --- Building blocks ---

TEST(MigrationBlocks, ResidueAndRemapping) {
  for (const std::string name : {"1.json", "123_tree.txt"}) EXPECT_TRUE(detail::is_residue(name)) << name;
  // ".json" has no digits at all. The name with a line break checks that the match reaches the
  // real end of the name, which "$" in some regular expressions does not ensure.
  for (const std::string name : {"12.JSON", "12a.json", "notes.json", "12_tree.txt.bak", ".json", "12.json\n"}) {
    EXPECT_FALSE(detail::is_residue(name)) << name;
  }
  EXPECT_EQ(detail::remap_first_segment("memories/a/b.md"), fs::path("memory/a/b.md"));
  // A bare "memories" without anything below it is mapped as well.
  EXPECT_EQ(detail::remap_first_segment("memories"), fs::path("memory"));
  EXPECT_EQ(detail::remap_first_segment("x/memories/b.md"), fs::path("x/memories/b.md"));
}

TEST(MigrationBlocks, ManifestMapsAndFilters) {
  TempHome home;
  const fs::path root = home.path() / "tree";
  plant(root, {{"memories/a.md", "a"}, {"12.json", "r"}, {"b.md", "b"}});
  const auto mapped = detail::manifest(root, true, true);
  // Three files less the residue one. Without the filter, below, all three are counted.
  EXPECT_EQ(mapped.size(), 2u);
  EXPECT_TRUE(mapped.count("memory/a.md"));
  // The digest of the one-byte content "b", written out so that the hash and its lower-case hex
  // form are fixed independently of the library.
  EXPECT_EQ(mapped.at("b.md"), "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d");
  EXPECT_EQ(detail::manifest(root, false, false).size(), 3u);
  // A missing root yields an empty manifest rather than an exception.
  EXPECT_TRUE(detail::manifest(root / "absent", true, true).empty());
}

}  // namespace
}  // namespace tolvek::config::personal_store_migration
