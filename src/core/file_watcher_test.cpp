/*
 * Runs a real FileWatcher on temporary folders, changes files beneath them and checks the events,
 * problems and failure it reports. The watcher's thread delivers events to a handler, whose add()
 * stores them under a mutex and wakes the test thread waiting for a match. Each test declares the
 * folder, then the handler, then the watcher, so destruction runs in reverse and the handler
 * outlives the watcher that refers to it. Outcomes that do not arrive as events are polled from
 * the watcher until a deadline.
 */
#include "core/file_watcher.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/files.hpp"
#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

namespace fs = std::filesystem;
using EventKind = FileEvent::Kind;

// Generous: an event normally arrives within milliseconds.
constexpr auto kDeadline = std::chrono::seconds(20);

// Funnels the four callbacks into add(), so a subclass changes the handling of every kind by
// overriding one function. Events are kept for the whole test, so a wait also succeeds on one that
// arrived before the wait began.
class Recorder : public FileEventHandler {
 public:
  void on_created(const FileEvent& e) override { add(e); }
  void on_modified(const FileEvent& e) override { add(e); }
  void on_moved(const FileEvent& e) override { add(e); }
  void on_deleted(const FileEvent& e) override { add(e); }

  // Waits until an event satisfies `wanted`; false at the deadline.
  bool wait_for(const std::function<bool(const FileEvent&)>& wanted) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before the first sleep and after each wake. `wanted` runs with
    // mutex_ held, so it must not call events() or wait_for(): the mutex is not recursive.
    return changed_.wait_for(lock, kDeadline, [&] { return std::any_of(events_.begin(), events_.end(), wanted); });
  }
  // A move is matched by its destination, other kinds by their source, and folder events are
  // passed over. Paths are compared as text, so `path` must be spelled as the watcher reports it.
  bool wait_for(EventKind kind, const fs::path& path) {
    return wait_for([&](const FileEvent& e) {
      return e.kind == kind && !e.is_directory &&
             (kind == EventKind::Moved ? e.dest_path : e.src_path) == path.string();
    });
  }
  // Returns a copy, so a caller can loop over it without the lock while the watcher's thread
  // appends more.
  std::vector<FileEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 protected:
  virtual void add(const FileEvent& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
    changed_.notify_all();
  }
  // Shared with subclasses, which wait on changed_ for conditions of their own; hence notify_all,
  // as waking a single waiter could pick one whose condition still fails.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FileEvent> events_;
};

// The stream is a temporary, so the file is flushed and closed before this returns; existing
// content is truncated.
void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(FileWatcher, ReportsCreatedModifiedMovedAndDeletedFiles) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "src");
  Recorder recorder;
  FileWatcher watcher(dir.path(), recorder);
  ASSERT_EQ(watcher.start(), std::nullopt);

  const fs::path file = dir.path() / "src" / "a file.py";
  write(file, "x");
  EXPECT_TRUE(recorder.wait_for(EventKind::Created, file));
  std::ofstream(file, std::ios::app) << "more";
  EXPECT_TRUE(recorder.wait_for(EventKind::Modified, file));
  fs::rename(file, dir.path() / "b.py");
  // Written out because the two-argument wait_for would check only the destination, and here the
  // old name must match too.
  EXPECT_TRUE(recorder.wait_for([&](const FileEvent& e) {
    return e.kind == EventKind::Moved && e.src_path == file.string() && e.dest_path == (dir.path() / "b.py").string();
  }));
  fs::remove(dir.path() / "b.py");
  EXPECT_TRUE(recorder.wait_for([&](const FileEvent& e) {
    return e.kind == EventKind::Deleted && e.src_path == (dir.path() / "b.py").string();
  }));
  watcher.stop();
  EXPECT_TRUE(watcher.problems().empty());
  EXPECT_EQ(watcher.failure(), std::nullopt);
}

TEST(FileWatcher, SeesFilesWrittenIntoAFolderBeforeItsWatchExisted) {
  testing::TempDir dir;
  Recorder recorder;
  FileWatcher watcher(dir.path(), recorder);
  ASSERT_EQ(watcher.start(), std::nullopt);
  // One go, as `mkdir -p a/b/c && echo x > a/b/c/f` does it: the file is there before the watcher
  // could have watched a, b or c.
  fs::create_directories(dir.path() / "a" / "b" / "c");
  write(dir.path() / "a" / "b" / "c" / "f", "x");
  write(dir.path() / "a" / "top", "x");
  EXPECT_TRUE(recorder.wait_for(EventKind::Created, dir.path() / "a" / "b" / "c" / "f"));
  EXPECT_TRUE(recorder.wait_for(EventKind::Created, dir.path() / "a" / "top"));
  // And the new folders are watched from then on.
  write(dir.path() / "a" / "b" / "later", "x");
  EXPECT_TRUE(recorder.wait_for(EventKind::Created, dir.path() / "a" / "b" / "later"));
}

TEST(FileWatcher, LeavesSkippedFoldersUnwatchedAndFollowsMovedFolders) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "node_modules" / "x");
  fs::create_directories(dir.path() / "old");
  Recorder recorder;
  // Only the last path component is compared, so the folder is skipped at whatever depth it
  // appears.
  FileWatcher watcher(dir.path(), recorder, [](const fs::path& folder) { return folder.filename() == "node_modules"; });
  ASSERT_EQ(watcher.start(), std::nullopt);

  write(dir.path() / "node_modules" / "x" / "index.js", "x");
  // This skipped folder appears after start(), so the filter has to hold for new folders as well
  // as for those found at the start.
  fs::create_directories(dir.path() / "later" / "node_modules");
  write(dir.path() / "later" / "node_modules" / "dep.js", "x");
  fs::rename(dir.path() / "old", dir.path() / "new");
  write(dir.path() / "new" / "f", "x");
  // Events of one watcher come in order: once this one is in, the others would have been too.
  write(dir.path() / "sentinel", "x");
  ASSERT_TRUE(recorder.wait_for(EventKind::Created, dir.path() / "sentinel"));
  EXPECT_TRUE(recorder.wait_for(EventKind::Created, dir.path() / "new" / "f"));
  for (const FileEvent& e : recorder.events()) {
    // The slash after the name matters: an event for the folder itself, such as
    // "later/node_modules", is allowed, while one for anything inside it is not.
    EXPECT_EQ(e.src_path.find("/node_modules/"), std::string::npos) << e.src_path;
  }
}

// Blocks in its first event until released, so that the kernel's queue fills up meanwhile.
class StuckRecorder : public Recorder {
 public:
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until the watcher's thread is held in the handler.
  bool wait_until_stuck() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return stuck_; });
  }

 protected:
  void add(const FileEvent& e) override {
    // A unique_lock, since the wait below must let go of the mutex for wait_until_stuck() and
    // release() to take it. Recorder::add is not called from here because it would lock the same
    // mutex again.
    std::unique_lock<std::mutex> lock(mutex_);
    stuck_ = true;
    changed_.notify_all();
    // released_ is never set back, so once released, later events pass straight through.
    changed_.wait(lock, [&] { return released_; });
    events_.push_back(e);
  }
  bool released_ = false;
  bool stuck_ = false;
};

TEST(FileWatcher, ReportsAnOverflowOfTheEventQueue) {
  long limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  // An unreadable limit leaves 0 and skips the test; a very high one would need too many writes.
  if (limit <= 0 || limit > 100000) GTEST_SKIP() << "queue limit " << limit;
  testing::TempDir dir;
  StuckRecorder recorder;
  FileWatcher watcher(dir.path(), recorder);
  ASSERT_EQ(watcher.start(), std::nullopt);
  write(dir.path() / "first", "x");
  ASSERT_TRUE(recorder.wait_until_stuck());
  // Writes that alternate between two files: the kernel merges only identical neighbours.
  UniqueFd a(::open((dir.path() / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  UniqueFd b(::open((dir.path() / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  // With a limit of 16384 this makes 16484 writes, odd turns to `a` and even ones to `b`. Direct
  // write() calls are used because a stream would buffer the single bytes into fewer writes.
  for (long i = 0; i < limit + 100; ++i) ASSERT_EQ(::write((i % 2 ? a : b).get(), "x", 1), 1);
  // Must precede the polling: until then the watcher's thread sits in add() and cannot get to the
  // rest of the queue.
  recorder.release();
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (watcher.problems().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto problems = watcher.problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("overflowed"), std::string::npos);
}

class ThrowingHandler : public Recorder {
 protected:
  void add(const FileEvent& e) override {
    // Thrown before the lock is taken or anything is stored, so events for "bad" leave no trace in
    // events_.
    if (fs::path(e.src_path).filename() == "bad") throw std::runtime_error("lookup failed");
    Recorder::add(e);
  }
};

TEST(FileWatcher, AHandlerThatThrowsIsReportedAndWatchingGoesOn) {
  testing::TempDir dir;
  ThrowingHandler handler;
  FileWatcher watcher(dir.path(), handler);
  ASSERT_EQ(watcher.start(), std::nullopt);
  write(dir.path() / "bad", "x");
  write(dir.path() / "good", "x");
  EXPECT_TRUE(handler.wait_for(EventKind::Created, dir.path() / "good"));
  // Events come in order, so "bad" was handled before "good" arrived. The comparison is exact: a
  // second entry would fail it, even though each event for "bad" throws.
  EXPECT_EQ(watcher.problems(), std::vector<std::string>{"a file change could not be recorded: lookup failed"});
}

TEST(FileWatcher, EndsWithAFailureWhenTheRootGoes) {
  testing::TempDir dir;
  // The watched root lies below the temporary folder, so the test can delete it and leave `dir`
  // itself in place.
  const fs::path root = dir.path() / "repo";
  fs::create_directories(root / "sub");
  Recorder recorder;
  FileWatcher watcher(root, recorder);
  ASSERT_EQ(watcher.start(), std::nullopt);
  fs::remove_all(root);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!watcher.failure() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stops the test here if the deadline passed, as the next line dereferences the optional.
  ASSERT_TRUE(watcher.failure().has_value());
  EXPECT_NE(watcher.failure()->find("was removed or moved"), std::string::npos);
}

TEST(FileWatcher, CannotStartOnAMissingFolder) {
  testing::TempDir dir;
  Recorder recorder;
  // Constructing on a missing path is expected to succeed; the error comes back as the return
  // value of start().
  FileWatcher watcher(dir.path() / "missing", recorder);
  const auto error = watcher.start();
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("cannot watch"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::core
