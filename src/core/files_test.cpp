/*
 * Exercises the file primitives against a real file system: cases build files, links, FIFOs and
 * folders in a temporary folder, call a primitive, then compare content, permission bits and the
 * number of entries left behind. Many inputs that share one check are laid out as tables of cases.
 * Some failures need process-wide state (the mode setter, the file-size limit, the SIGXFSZ
 * action): a test either puts it back before its final checks or changes it in a forked child,
 * where it ends with the child.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <system_error>

#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

using tolvek::testing::TempDir;

// Uses lstat, so a link would report its own bits and not those of the file behind it. The mask
// 07777 drops the file type but keeps setuid, setgid and sticky, so a stray special bit fails a
// comparison with 0644. If lstat fails, the zeroed struct gives 0 after the failure is recorded.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777u;
}

// Counts one level only: a folder is one entry, whatever it holds. The iterator skips "." and ".."
// but does list other dot names, which is why a leftover ".<name>.tolvek-tmp-..." raises the
// count.
std::size_t entries_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(FilesAtomicWrite, ReplacesContentAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir.write("a.txt", "old");
  atomic_write(target, "new content");
  EXPECT_EQ(dir.read("a.txt"), "new content");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// One row of the permission table. With `existing` empty the write creates the target; otherwise
// the target is there first with exactly those bits.
struct ModeCase {
  const char* name;
  std::optional<unsigned> existing;  // mode of a file already there
  AtomicWriteOptions options;
  unsigned expected;
};

class FilesAtomicWriteMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FilesAtomicWriteMode, FinalBits) {
  const auto& c = GetParam();
  TempDir dir;
  fs::path target = dir.path() / "f";
  if (c.existing) {
    dir.write("f", "x");
    // chmod is not filtered by the umask, so the starting bits are exact, which creating the file
    // with a mode would not guarantee.
    ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
  }
  atomic_write(target, "data", c.options);
  EXPECT_EQ(mode_of(target), c.expected);
}

// Keeps the table rows short; `fsync` and `through_link` stay at their defaults.
AtomicWriteOptions opts(unsigned mode, bool keep, bool owner_only) {
  AtomicWriteOptions o;
  o.mode = mode;
  o.keep_existing_mode = keep;
  o.owner_only = owner_only;
  return o;
}

// How the options rank: 0640 on disk with a request for 0644 stays 0640 while existing bits are
// kept, and becomes 0604 when they are not and 0604 is asked for. `owner_only` beats both, so 0666
// on disk ends as 0600 although keeping is on. The 0666 row on a new file shows that the mode is
// set explicitly: a plain create under a umask of 022 would give 0644.
INSTANTIATE_TEST_SUITE_P(Cases, FilesAtomicWriteMode,
                         ::testing::Values(ModeCase{"new_default", std::nullopt, opts(0644, true, false), 0644},
                                           ModeCase{"new_exact_despite_umask", std::nullopt, opts(0666, true, false),
                                                    0666},
                                           ModeCase{"new_owner_only", std::nullopt, opts(0644, true, true), 0600},
                                           ModeCase{"existing_kept", 0640u, opts(0644, true, false), 0640},
                                           ModeCase{"existing_replaced", 0640u, opts(0604, false, false), 0604},
                                           ModeCase{"existing_forced_owner_only", 0666u, opts(0644, true, true), 0600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FilesAtomicWrite, RefusesSymbolicLinkTarget) {
  TempDir dir;
  auto real = dir.write("real.txt", "keep me");
  fs::path link = dir.path() / "link.txt";
  fs::create_symlink(real, link);
  EXPECT_THROW(atomic_write(link, "evil"), std::system_error);
  EXPECT_EQ(dir.read("real.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(link));
  // The file and the link; a third entry would be a temporary left by the refused write.
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

// The user's own links in their home: the write lands atomically at the end of the chain (a
// relative link read from its own folder) and every link stays a link.
TEST(FilesAtomicWrite, ThroughLinkWritesAtTheTargetAndKeepsTheLink) {
  TempDir dir;
  dir.write("dotfiles/tolvek/rules.yaml", "old");
  fs::create_directories(dir.path() / "home");
  // The target is relative to home/, the folder of this link, so it names
  // dotfiles/tolvek/rules.yaml under the temporary folder. The link made next points here by
  // absolute path, so the write has to follow two links of different kinds.
  fs::create_symlink("../dotfiles/tolvek/rules.yaml", dir.path() / "home" / "middle.yaml");
  const fs::path link = dir.path() / "home" / "rules.yaml";
  fs::create_symlink(dir.path() / "home" / "middle.yaml", link);

  atomic_write(link, "new", {.owner_only = true, .through_link = true});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "home" / "middle.yaml"));
  EXPECT_EQ(dir.read("dotfiles/tolvek/rules.yaml"), "new");
  EXPECT_EQ(mode_of(dir.path() / "dotfiles/tolvek/rules.yaml"), 0600u);
  // Both folders are counted because a temporary could be left beside the final file or beside the
  // links: one real file here, two links in home.
  EXPECT_EQ(entries_in(dir.path() / "dotfiles/tolvek"), 1u);
  EXPECT_EQ(entries_in(dir.path() / "home"), 2u);

  // A dangling link gets its file; a loop of links is refused.
  fs::create_symlink(dir.path() / "dotfiles" / "fresh.yaml", dir.path() / "home" / "fresh.yaml");
  // The link names a file that does not exist yet, but its folder does, so the write can create
  // the file there.
  atomic_write(dir.path() / "home" / "fresh.yaml", "made", {.through_link = true});
  EXPECT_EQ(dir.read("dotfiles/fresh.yaml"), "made");
  // a leads to b and b back to a, so following them never reaches a file and the write has to give
  // up with an error.
  fs::create_symlink("b", dir.path() / "home" / "a");
  fs::create_symlink("a", dir.path() / "home" / "b");
  EXPECT_THROW(atomic_write(dir.path() / "home" / "a", "x", {.through_link = true}), std::system_error);
}

// Fails the way fchmod(2) does, with -1 and errno set, so the caller builds its error from EPERM.
int refuse_mode_change(int, unsigned) {
  errno = EPERM;
  return -1;
}

// On a file system that refuses mode changes, an owner-only write goes on (the file was created
// with no more than 0600); any other write that cannot set its mode fails and leaves no trace.
TEST(FilesAtomicWrite, ModeThatCannotBeSet) {
  TempDir dir;
  // The replacement holds for both writes below and is taken out before the results are checked.
  detail::set_mode_setter(&refuse_mode_change);
  atomic_write(dir.path() / "private", "secret", {.owner_only = true});
  EXPECT_THROW(atomic_write(dir.path() / "shared", "text", {.mode = 0644}), std::system_error);
  detail::set_mode_setter(nullptr);
  EXPECT_EQ(dir.read("private"), "secret");
  // Only the group and other bits are tested. The exact mode could not be set, so the owner's bits
  // are left open, while anything granted to others would show: 0600 & 077 is 0, 0640 & 077 is
  // 040.
  EXPECT_EQ(mode_of(dir.path() / "private") & 077u, 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "shared"));
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FilesAtomicWrite, FailuresLeaveTheOldStateAndNoTemporary) {
  TempDir dir;
  // Target is a folder.
  dir.write("folder/inner", "x");
  EXPECT_THROW(atomic_write(dir.path() / "folder", "data"), std::system_error);
  EXPECT_EQ(dir.read("folder/inner"), "x");
  // Parent folder missing.
  EXPECT_THROW(atomic_write(dir.path() / "missing" / "f", "data"), std::system_error);
  // Only "folder" remains: neither refused write left a temporary here, and the second one did not
  // create its missing parent.
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(FilesAtomicWrite, FailedWriteKeepsOldFile) {
  TempDir dir;
  auto target = dir.write("a.txt", "old");
  // A file-size limit makes the write itself fail half-way (works as root too).
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Lowers the soft limit only; the hard limit stays, so an unprivileged process can raise the
  // soft one again afterwards. The 4096 bytes cross the limit at byte 16, and since SIGXFSZ is
  // ignored the write reports EFBIG where the default action would end the test process.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is kept in a flag and checked once the limit is back, because a failure message
  // going to a redirected output file would be held to 16 bytes too.
  bool threw = false;
  try {
    atomic_write(target, std::string(4096, 'n'));
  } catch (const std::system_error&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Restored after the limit, not before: with the default action back while 16 bytes still
  // applied, output to a longer file would kill the process.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(threw);
  EXPECT_EQ(dir.read("a.txt"), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// A write killed before its end (here: at the mode change, after the content) leaves nothing
// beside the target, whose old content stays.
TEST(FilesAtomicWrite, KilledWriteLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir.write("settings.json", "old");
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A lambda without captures converts to the plain function pointer the setter takes. `_exit`
    // runs no destructors, so the write's own cleanup is skipped as in a real kill, and the
    // child's copy of `dir` does not touch the folder the parent still needs.
    detail::set_mode_setter([](int, unsigned) -> int { ::_exit(0); });
    atomic_write(target, std::string(1 << 20, 'n'));
    ::_exit(1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Status 0 comes only from the mode setter. Had the write finished without reaching it, the
  // child would have exited with 1, so this proves that the write stopped where the test wants it
  // to.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.read("settings.json"), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// Temporaries of killed writes (of any file of the folder) go with the first write into the
// folder; those of a write still running (its lock held), young ones, links, and files that only
// look like temporaries (the very shape of the name included, with another file's number) stay.
TEST(FilesAtomicWrite, NextWriteSweepsStaleTemporariesOnly) {
  TempDir dir;
  const fs::path target = dir.write("settings.json", "old");
  // Moves the modification time ten minutes back, past the age the sweep asks for, and returns the
  // path so that a file can be made and aged in one expression.
  const auto age = [](const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(10));
    return p;
  };
  const auto aged = [&](const std::string& name) { return age(dir.write(name, "partial")); };
  const fs::path killed = age(testing::killed_temporary(target, "partial"));
  const fs::path other = age(testing::killed_temporary(dir.path() / "other.json", "partial"));
  const fs::path running = age(testing::killed_temporary(dir.path() / "running.json", "partial"));
  // An flock belongs to the open file description, so this lock also stands against another
  // descriptor opened in the same process. `writer` has to outlive the atomic_write below, as
  // closing it would release the lock and the file would count as abandoned.
  const UniqueFd writer(::open(running.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
  // Left with its fresh modification time, so age alone is what protects it.
  const fs::path young = testing::killed_temporary(dir.path() / "young.json", "partial");
  const fs::path link = dir.path() / ".settings.json.tolvek-tmp-abcdefabcdefabcd";
  fs::create_symlink(other, link);
  fs::last_write_time(link, fs::file_time_type::clock::now() - std::chrono::minutes(10));
  // The first three lack the ".tolvek-tmp-" part. The last has the full shape, and
  // is_temporary_name would accept it, but its digits are not the number of its own inode, so only
  // that second check keeps it.
  const std::vector<fs::path> lookalikes = {aged(".settings.json.tmp-0badf00d"), aged(".settings.json.tmp-notes"),
                                            aged(".CLAUDE.md.tmp-0123456789abcdef"),
                                            aged(".README.md.tolvek-tmp-0123456789abcdef")};

  // The sweep comes with the run's first atomic write into a folder, so the files above must be in
  // place, aged and locked before this call; a later write would not list the folder again.
  atomic_write(target, "new");
  EXPECT_EQ(dir.read("settings.json"), "new");
  EXPECT_FALSE(fs::exists(killed));
  // This one belonged to other.json, while the write was for settings.json: the sweep covers the
  // folder, not just the temporaries of one target.
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::is_symlink(link));
  for (const fs::path& lookalike : lookalikes) EXPECT_TRUE(fs::exists(lookalike)) << lookalike;
}

// Only the exact shape atomic_write gives its temporaries is ever swept.
TEST(FilesAtomicWrite, TemporaryNamesAreRecognisedExactly) {
  // The refused names each break one part of the shape: upper-case digits, 15 digits, 17 digits, a
  // "g" among the digits, no leading dot, nothing between the leading dot and ".tolvek-tmp-", and
  // then names with a plain ".tmp-". The last ones could be a user's own files, which a looser
  // match would delete.
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".settings.json.tolvek-tmp-0123456789abcdef", true},
      {".a.tolvek-tmp-ffffffffffffffff", true},
      {".settings.json.tolvek-tmp-0123456789ABCDEF", false},
      {".settings.json.tolvek-tmp-0123456789abcde", false},
      {".settings.json.tolvek-tmp-0123456789abcdef0", false},
      {".settings.json.tolvek-tmp-0123456789abcdeg", false},
      {"settings.json.tolvek-tmp-0123456789abcdef", false},
      {"..tolvek-tmp-0123456789abcdef", false},
      {".settings.json.tmp-0123456789abcdef", false},
      {".CLAUDE.md.tmp-notes", false},
      {".settings.json.tmp-b", false},
      {".tolvekrules.yaml.tmp-c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.name), c.temporary) << c.name;
}

// A batch writes each file whole and leaves no temporary, however many files one folder gets.
TEST(FilesAtomicWrite, BatchWritesEveryFileWhole) {
  TempDir dir;
  dir.write("doc-3.md", "old");
  {
    // The inner scope matters: the batch is destroyed at its end, before the folder is counted.
    AtomicWriteBatch batch;
    for (int i = 0; i < 300; ++i) batch.write(dir.path() / ("doc-" + std::to_string(i) + ".md"), std::to_string(i));
    batch.flush();
    // Staged after the flush and not flushed by hand, so late.md reaches its place only through
    // the batch's destructor.
    batch.write(dir.path() / "late.md", "late");
  }
  // 300 numbered files and late.md. doc-3.md existed before and is replaced, so it does not add to
  // the count, while a single leftover temporary would make it 302.
  EXPECT_EQ(entries_in(dir.path()), 301u);
  EXPECT_EQ(dir.read("doc-3.md"), "3");
  EXPECT_EQ(dir.read("doc-299.md"), "299");
  EXPECT_EQ(dir.read("late.md"), "late");
  fs::create_symlink(dir.path() / "late.md", dir.path() / "link.md");
  AtomicWriteBatch batch;
  // The refusal comes from write() itself and not from a later flush(), so the caller learns at
  // once which file was turned down.
  EXPECT_THROW(batch.write(dir.path() / "link.md", "through"), std::system_error);
  EXPECT_EQ(dir.read("late.md"), "late");
}

TEST(FilesAtomicWrite, ReadOnlyFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  auto target = dir.write("a.txt", "old");
  // Without write permission on the folder no temporary can be created or renamed there, although
  // a.txt itself is still writable. The write must fail and not fall back to changing the file in
  // place. The bits are widened again afterwards so that the folder can be emptied.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  EXPECT_THROW(atomic_write(target, "new"), std::system_error);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(dir.read("a.txt"), "old");
}

TEST(FilesAppend, AppendsAndRefusesLink) {
  TempDir dir;
  fs::path log = dir.path() / "log.jsonl";
  append_file(log, "a\n", 0600);
  append_file(log, "b\n");
  EXPECT_EQ(dir.read("log.jsonl"), "a\nb\n");
  // The mode counts only when the file is created: the second append passed the default 0644, and
  // the bits are still the 0600 of the first.
  EXPECT_EQ(mode_of(log), 0600u);
  fs::create_symlink(log, dir.path() / "link");
  EXPECT_THROW(append_file(dir.path() / "link", "c\n"), std::system_error);
  EXPECT_EQ(dir.read("log.jsonl"), "a\nb\n");
}

// In a child process (the limit and the ignored signal stay there): appends `content` to `path`
// under a file-size limit of `limit` bytes; true when the append threw.
bool append_threw_under_size_limit(const fs::path& path, const std::string& content, rlim_t limit) {
  // The child reports through its exit code: 0 when the append threw, 2 when the limit could not
  // be set, 3 when the append returned normally. Only 0 becomes true, so a broken setup is not
  // mistaken for the expected failure.
  const auto workers = tolvek::testing::fork_workers(0, 1, [&](int) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{};
    ::getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
    try {
      append_file(path, content);
    } catch (const std::system_error&) {
      ::_exit(0);
    }
    ::_exit(3);
  });
  // -1 does not read as a normal exit, so the result is false if waitpid stores no status.
  int status = -1;
  for (pid_t pid : workers) ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FilesAppend, FailedAppendIsCutBack) {
  TempDir dir;
  dir.write("log.jsonl", "{\"seq\":1}\n");
  // The log holds 10 bytes and the limit is 64, so 54 bytes of the new line can still land before
  // the write fails. The file therefore really has a partial record to cut off, back to length 10.
  EXPECT_TRUE(append_threw_under_size_limit(dir.path() / "log.jsonl", std::string(4096, 'x') + "\n", 64));
  EXPECT_EQ(dir.read("log.jsonl"), "{\"seq\":1}\n");
  // Appending again shows that the log ends cleanly: leftover bytes would stand between the two
  // records.
  append_file(dir.path() / "log.jsonl", "{\"seq\":2}\n");
  EXPECT_EQ(dir.read("log.jsonl"), "{\"seq\":1}\n{\"seq\":2}\n");
}

TEST(FilesAppend, LineStartsOnANewLineAfterATornOne) {
  struct Case {
    const char* before;
    const char* content;
    const char* after;
  };
  // An empty file has no last byte to repair, so nothing is put in front. After `{"half` the line
  // "b\n" gets a newline first, and the torn piece stays as a line of its own.
  const std::vector<Case> cases = {
      {"", "a\n", "a\n"},
      {"a\n", "b\n", "a\nb\n"},
      {"{\"half", "b\n", "{\"half\nb\n"},
      {"a", "b", "ab"},  // bytes that are not a line are appended as they are
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("log", c.before);
    append_file(dir.path() / "log", c.content);
    EXPECT_EQ(dir.read("log"), c.after) << c.before;
  }
}

TEST(FilesAppend, RefusesFifoWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // Nobody reads from the pipe, so an open for writing that waits would hang the test here instead
  // of failing it.
  EXPECT_THROW(append_file(dir.path() / "pipe", "a\n"), std::system_error);
}

TEST(FilesNarrowFolder, OnlyFoldersOpenToOthersAndNeverThroughALink) {
  TempDir dir;
  fs::create_directories(dir.path() / "open");
  fs::create_directories(dir.path() / "shared");
  fs::create_directories(dir.path() / "target");
  ::chmod((dir.path() / "open").c_str(), 0777);
  ::chmod((dir.path() / "shared").c_str(), 0750);
  ::chmod((dir.path() / "target").c_str(), 0755);
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  // "link" leads to a folder with 0755, whose bits must survive, and "missing" shows that a path
  // that is not there is passed over quietly.
  for (const char* name : {"open", "shared", "link", "missing"}) narrow_folder_to_owner(dir.path() / name);
  EXPECT_EQ(mode_of(dir.path() / "open"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "shared"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "target"), 0755u);
}

TEST(FilesEnsureDir, CreatesParentsWithModeAndRejectsFiles) {
  TempDir dir;
  fs::path deep = dir.path() / "a" / "b" / "c";
  ensure_dir(deep, 0700);
  EXPECT_TRUE(fs::is_directory(deep));
  // The parents created on the way get the mode too, not just the last folder. 0700 has no group
  // or other bits, so a usual umask such as 022 takes nothing from it.
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  ensure_dir(deep, 0700);  // existing is fine
  dir.write("file", "x");
  // A regular file stands where a parent folder is needed, so no folder can be made below it.
  EXPECT_THROW(ensure_dir(dir.path() / "file" / "sub"), std::system_error);
}

TEST(FilesRead, RawTextAndStrict) {
  TempDir dir;
  dir.write("crlf.txt", "a\r\nb\rc\n");
  EXPECT_EQ(read_file(dir.path() / "crlf.txt"), "a\r\nb\rc\n");
  EXPECT_EQ(read_text(dir.path() / "crlf.txt"), "a\nb\nc\n");
  EXPECT_EQ(read_text_strict(dir.path() / "crlf.txt"), "a\nb\nc\n");
  EXPECT_EQ(read_file(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(read_text(dir.path()), std::nullopt);  // a folder is unreadable as a file
  // The byte 0xff cannot occur in UTF-8. The strict reader tells this apart from an unreadable
  // file: bad bytes throw, while the missing file below gives nullopt.
  dir.write("bad.txt", std::string("x\xff y"));
  EXPECT_THROW(read_text_strict(dir.path() / "bad.txt"), std::runtime_error);
  EXPECT_EQ(read_text_strict(dir.path() / "missing"), std::nullopt);
}

// Each case builds one thing at dir/"f" and reads it with a limit of 8 bytes.
struct RegularReadCase {
  const char* name;
  std::function<void(const TempDir&)> make;
  std::optional<ReadFault> fault;  // nullopt: read fine
  const char* bytes_or_reason;     // content when read, a piece of the reason otherwise
};

class FilesReadRegular : public ::testing::TestWithParam<RegularReadCase> {};

TEST_P(FilesReadRegular, ReadsOnlyBoundedRegularFiles) {
  const auto& c = GetParam();
  TempDir dir;
  c.make(dir);
  const FileRead r = read_regular(dir.path() / "f", 8);
  EXPECT_EQ(r.fault, c.fault) << r.reason;
  if (c.fault) {
    EXPECT_NE(r.reason.find(c.bytes_or_reason), std::string::npos) << r.reason;
    // Holds for a file over the limit as well: a fault comes without any partial content.
    EXPECT_EQ(r.bytes, "");
  } else {
    EXPECT_EQ(r.bytes, c.bytes_or_reason);
  }
}

// ASSERT_EQ returns from the function it stands in, so that function must return void. A failure
// ends this helper only, and the calling test carries on.
void make_fifo_at(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }

// The limit is inclusive: 8 bytes are read, 9 are refused. /dev/null would read as an empty file
// and /dev/zero would never end, yet both are turned down for their type before size matters. A
// link to itself fails already at the open, hence `no_access` and not `not_regular`.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilesReadRegular,
    ::testing::Values(
        RegularReadCase{"regular", [](const TempDir& d) { d.write("f", "12345678"); }, std::nullopt, "12345678"},
        RegularReadCase{"empty", [](const TempDir& d) { d.write("f", ""); }, std::nullopt, ""},
        RegularReadCase{"link_to_regular",
                        [](const TempDir& d) {
                          d.write("real", "abc");
                          fs::create_symlink("real", d.path() / "f");
                        },
                        std::nullopt, "abc"},
        RegularReadCase{"missing", [](const TempDir&) {}, ReadFault::missing, "does not exist"},
        RegularReadCase{"over_limit", [](const TempDir& d) { d.write("f", "123456789"); }, ReadFault::too_large,
                        "larger than 8 bytes"},
        RegularReadCase{"folder", [](const TempDir& d) { fs::create_directory(d.path() / "f"); },
                        ReadFault::not_regular, "a folder"},
        RegularReadCase{"fifo", [](const TempDir& d) { make_fifo_at(d.path() / "f"); }, ReadFault::not_regular,
                        "a FIFO"},
        RegularReadCase{"link_to_fifo",
                        [](const TempDir& d) {
                          make_fifo_at(d.path() / "pipe");
                          fs::create_symlink(d.path() / "pipe", d.path() / "f");
                        },
                        ReadFault::not_regular, "a FIFO"},
        RegularReadCase{"link_to_dev_zero", [](const TempDir& d) { fs::create_symlink("/dev/zero", d.path() / "f"); },
                        ReadFault::not_regular, "a character device"},
        RegularReadCase{"link_to_dev_null", [](const TempDir& d) { fs::create_symlink("/dev/null", d.path() / "f"); },
                        ReadFault::not_regular, "a character device"},
        RegularReadCase{"link_loop", [](const TempDir& d) { fs::create_symlink("f", d.path() / "f"); },
                        ReadFault::no_access, "cannot be opened"}),
    [](const auto& info) { return std::string(info.param.name); });

// Comparing the reported size with the limit would let this file through, as 0 is below 1. The
// refusal has to come from counting the bytes while they are read.
TEST(FilesReadRegular, ProcFilesThatReportNoSizeStillKeepTheLimit) {
  // /proc/self/environ is a regular file of st_size 0 whose content is the environment.
  EXPECT_EQ(read_regular("/proc/self/environ", 1).fault, ReadFault::too_large);
  EXPECT_TRUE(read_regular("/proc/self/environ", LOG_READ_LIMIT).ok());
}

TEST(FilesReadRegular, ShorthandsReturnNothingForSpecialFiles) {
  TempDir dir;
  make_fifo_at(dir.path() / "pipe");
  EXPECT_EQ(read_file(dir.path() / "pipe"), std::nullopt);
  EXPECT_EQ(read_text(dir.path() / "pipe"), std::nullopt);
  EXPECT_EQ(read_text_strict("/dev/zero"), std::nullopt);
  dir.write("big", std::string(100, 'x'));
  // 100 bytes against limits of 99 and 100: one byte too many gives nothing at all, not the first
  // 99.
  EXPECT_EQ(read_text(dir.path() / "big", 99), std::nullopt);
  EXPECT_EQ(read_text(dir.path() / "big", 100), std::string(100, 'x'));
}

TEST(FilesSafeJoin, Components) {
  struct Case {
    // A std::string and not a const char*, because one row has a NUL in the middle: with its
    // length of 3 given, the whole "a\0b" is tested, where a C string would end after "a".
    std::string component;
    bool safe;
  };
  // Dots are refused only when they make up the whole name, so "a..b" passes and ".." does not.
  // The backslash is refused although POSIX allows it in a name. At 255 bytes a name is accepted,
  // at 256 it is not.
  const std::vector<Case> cases = {
      {"abc", true},
      {".hidden", true},
      {"a..b", true},
      {std::string(255, 'x'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/abs", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {std::string(256, 'x'), false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(is_safe_component(c.component), c.safe) << c.component.substr(0, 20);
    if (c.safe) {
      EXPECT_EQ(safe_join(dir.path(), c.component), dir.path() / c.component);
    } else {
      EXPECT_THROW(safe_join(dir.path(), c.component), core::UnsafePathError) << c.component.substr(0, 20);
    }
  }
}

TEST(FilesIsWithin, Lexical) {
  struct Case {
    const char* base;
    const char* path;
    bool within;
  };
  // Purely textual, so none of these paths has to exist. A relative path is taken from the base,
  // which puts "a/b" inside and "../r2" outside. "/r/../x" normalises to "/x" and is out. "/rx/a"
  // starts with the characters of "/r" but differs in its first component, so a plain prefix
  // comparison would get it wrong.
  const std::vector<Case> cases = {
      {"/r", "/r/a/b", true}, {"/r", "/r", true},        {"/r/", "/r/a", true},
      {"/r", "a/b", true},    {"/r", "/r/a/../b", true}, {"/r", "/r/../x", false},
      {"/r", "/rx/a", false}, {"/r", "../r2", false},    {"/r", "/other", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_within(c.base, c.path), c.within) << c.base << " " << c.path;
}

TEST(FilesCrossesSymlink, FindsLinksBelowBase) {
  TempDir dir;
  dir.write("real/file", "x");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_FALSE(crosses_symlink(dir.path(), dir.path() / "real" / "file"));
  // A component that does not exist yet is not a link, so a path about to be created passes.
  EXPECT_FALSE(crosses_symlink(dir.path(), dir.path() / "real" / "not-yet"));
  EXPECT_TRUE(crosses_symlink(dir.path(), dir.path() / "link" / "file"));
  EXPECT_TRUE(crosses_symlink(dir.path(), dir.path() / "link"));
  // Nothing here is a link; the answer is true because the path lies outside the base.
  EXPECT_TRUE(crosses_symlink(dir.path() / "real", dir.path() / "elsewhere"));
}

// What the tool writes for an agent through a link a repository ships: a link inside the tree is
// followed, one into git's own files refused, however it gets there. The caller that names the
// git folder itself (the git hooks' writer) is not refused.
TEST(FilesResolveInWorkspace, RefusesALinkIntoAGitFolder) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // path, content
    std::vector<std::pair<const char*, const char*>> links;  // link, target
    const char* asked;
    const char* lands;  // where the write lands; nullptr: refused
  };
  const std::vector<std::pair<const char*, const char*>> git = {{".git/config", "[core]\n"},
                                                                {".git/hooks/pre-commit", "#!/bin/sh\n"}};
  // The last refusals need git's own indirections followed. In the worktree row .git names wt, and
  // wt/commondir holds "../common", read from wt, so common/ at the top is git's too and a link to
  // common/config is refused. In the final row the request itself starts with .git, so a link that
  // stays in there is followed from post-commit to pre-commit.
  const std::vector<Case> cases = {
      {"link to the git configuration", git, {{"AGENTS.md", ".git/config"}}, "AGENTS.md", nullptr},
      {"relative link up to it",
       git,
       {{".cursor/rules/tolvek.mdc", "../../.git/config"}},
       ".cursor/rules/tolvek.mdc",
       nullptr},
      {"link to a hook", git, {{"CLAUDE.md", ".git/hooks/pre-commit"}}, "CLAUDE.md", nullptr},
      {"folder link on the way", git, {{".claude", ".git/hooks"}}, ".claude/settings.json", nullptr},
      {"link to the git folder itself", git, {{".cursor/rules", "../.git"}}, ".cursor/rules/tolvek.mdc", nullptr},
      {"link to a worktree's .git file",
       {{".git", "gitdir: /nowhere/.git/worktrees/w\n"}},
       {{"AGENTS.md", ".git"}},
       "AGENTS.md",
       nullptr},
      {"git folder a .git file names inside the tree",
       {{".git", "gitdir: store\n"}, {"store/config", "[core]\n"}},
       {{"CLAUDE.md", "store/config"}},
       "CLAUDE.md",
       nullptr},
      {"common folder of a worktree inside the tree",
       {{".git", "gitdir: wt\n"}, {"wt/commondir", "../common\n"}, {"common/config", "[core]\n"}},
       {{"AGENTS.md", "common/config"}},
       "AGENTS.md",
       nullptr},
      {"a nested repository's",
       {{"vendor/x/.git/config", "[core]\n"}},
       {{"AGENTS.md", "vendor/x/.git/config"}},
       "AGENTS.md",
       nullptr},
      {"link within the tree", {{"AGENTS.md", "# notes\n"}}, {{"CLAUDE.md", "AGENTS.md"}}, "CLAUDE.md", "AGENTS.md"},
      {"the git folder named by the caller",
       git,
       {{".git/hooks/post-commit", "pre-commit"}},
       ".git/hooks/post-commit",
       ".git/hooks/pre-commit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [path, content] : c.files) dir.write(path, content);
    for (const auto& [link, target] : c.links) {
      fs::create_directories((dir.path() / link).parent_path());
      fs::create_symlink(target, dir.path() / link);
    }
    if (c.lands) {
      // The result is a real path, so the root is made canonical as well; otherwise the comparison
      // would fail wherever the temporary folder is itself reached through a link.
      EXPECT_EQ(resolve_in_workspace(dir.path(), c.asked), fs::canonical(dir.path()) / c.lands);
      continue;
    }
    try {
      static_cast<void>(resolve_in_workspace(dir.path(), c.asked));
      ADD_FAILURE() << "not refused";
    } catch (const Failure& e) {
      // The text is checked because a Failure is also thrown for a link that leaves the tree, and
      // that would pass for the wrong reason.
      EXPECT_NE(std::string(e.what()).find("a symbolic link leads into the git folder"), std::string::npos) << e.what();
    }
  }
}

TEST(FilesHomeDir, FollowsHome) {
  tolvek::testing::TempHome home;
  EXPECT_EQ(home_dir(), home.path());
}

}  // namespace
}  // namespace tolvek::core

namespace tolvek::core {
namespace {

TEST(FilesReadRegular, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  dir.write("ten", "0123456789");
  dir.write("crlf", "a\r\nb\rc\xff");
  fs::create_directories(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "ten", dir.path() / "link");

  // The file has exactly 10 bytes, so a limit of 10 reads it, also through the link, and a limit
  // of 9 gives nothing.
  EXPECT_EQ(read_file(dir.path() / "ten", 10), "0123456789");
  EXPECT_EQ(read_file(dir.path() / "link", 10), "0123456789");
  EXPECT_EQ(read_file(dir.path() / "ten", 9), std::nullopt);
  EXPECT_EQ(read_file(dir.path() / "missing", 10), std::nullopt);
  EXPECT_EQ(read_file(dir.path() / "folder", 10), std::nullopt);
  // A FIFO without a writer would block a plain open for ever.
  EXPECT_EQ(read_file(dir.path() / "fifo", 10), std::nullopt);
  EXPECT_EQ(read_file("/dev/zero", 10), std::nullopt);
  // CRLF becomes one LF, the lone CR becomes LF, and the invalid 0xff is replaced by U+FFFD, the
  // three bytes ef bf bd. Seven bytes in give eight out, so the text can be longer than the file.
  EXPECT_EQ(read_text(dir.path() / "crlf", 100), "a\nb\nc\xef\xbf\xbd");
}

}  // namespace
}  // namespace tolvek::core
