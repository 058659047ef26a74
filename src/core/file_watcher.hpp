#pragma once
// Watches a folder tree for file changes (inotify) on a thread of its own, and hands created,
// modified, moved and deleted events to a handler on that thread.
//
// Every folder below the root is watched, except those the skip test names; a folder that appears
// later is watched when it appears and then scanned, since what was written into it before its
// watch existed raised no event (`mkdir -p a/b && echo x > a/b/f` is seen as a/b/f created).
// Nothing is lost in silence: an overflow of the kernel's event queue, the system's watch limit,
// a handler that throws and the loss of the root are reported through problems() and failure().
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/unique_fd.hpp"

namespace tolvek::core {

struct FileEvent {
  enum class Kind { Created, Modified, Moved, Deleted };
  Kind kind = Kind::Modified;
  bool is_directory = false;
  std::string src_path;   // absolute
  std::string dest_path;  // absolute; only for a move
};

// Receives the events, on the watcher's thread. Every operation does nothing unless overridden.
class FileEventHandler {
 public:
  virtual ~FileEventHandler() = default;
  virtual void on_created([[maybe_unused]] const FileEvent& event) {}
  virtual void on_modified([[maybe_unused]] const FileEvent& event) {}
  virtual void on_moved([[maybe_unused]] const FileEvent& event) {}
  virtual void on_deleted([[maybe_unused]] const FileEvent& event) {}
};

class FileWatcher {
 public:
  // True for a folder (absolute path, never the root) that is neither watched nor scanned.
  using SkipFolder = std::function<bool(const std::filesystem::path& folder)>;

  FileWatcher(std::filesystem::path root, FileEventHandler& handler, SkipFolder skip = {});
  // Stops the thread and waits for it.
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches the tree and starts the thread; by the time it returns, every change below the root
  // raises an event. The error when watching cannot start (no inotify, the root unreadable).
  [[nodiscard]] std::optional<std::string> start();
  // Ends the thread through its stop descriptor and waits for it; safe to call twice.
  void stop();

  // What went wrong while watching, each message once, in the order met.
  std::vector<std::string> problems() const;
  // Set when the thread ended on its own: the root went away, or reading events failed.
  std::optional<std::string> failure() const;

 private:
  void run() noexcept;
  void read_events();
  void watch_tree(const std::string& folder, bool scan);
  void forget_tree(const std::string& folder);
  void rename_tree(const std::string& from, const std::string& to);
  void deliver(const FileEvent& event);
  void report(const std::string& problem);
  [[nodiscard]] bool skipped(const std::string& folder) const;

  std::filesystem::path root_;
  std::string root_text_;
  FileEventHandler& handler_;
  SkipFolder skip_;
  UniqueFd inotify_fd_;
  UniqueFd stop_fd_;
  std::thread thread_;

  // Owned by the watching thread once it runs (start() fills them before it begins).
  std::unordered_map<int, std::string> folder_of_watch_;
  std::map<std::string, int> watch_of_folder_;
  int root_watch_ = -1;
  bool limit_reported_ = false;

  mutable std::mutex problems_lock_;
  std::vector<std::string> problems_;
  std::optional<std::string> failure_;
};

}  // namespace tolvek::core
