/*
 * Turns raw inotify events into FileEvents for a whole tree, although inotify itself watches
 * single folders. start() sets the watches on the caller's thread and then leaves the two maps,
 * number to path and path to number, to run(), which waits in poll() until events or the stop
 * descriptor wake it. read_events() empties the queue, pairs the halves of a move and updates the
 * maps through watch_tree(), rename_tree() and forget_tree(). Handler calls pass through
 * deliver(). The problem list and the failure text may be read from other threads, so a mutex
 * guards them.
 */
#include "core/file_watcher.hpp"
#include "core/files.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace tolvek::core {

namespace {

// IN_ONLYDIR with IN_DONT_FOLLOW makes the call fail on a symbolic link, the root included, so a
// folder replaced by a link after it was listed is not followed.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool under_folder(const std::string& path, const std::string& folder) {
  // The slash test keeps siblings apart: "/w/a/f" is under "/w/a", but "/w/ab" is not.
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::string child_path(const std::string& folder, const char* name) {
  return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

}  // namespace

// The handler is held by reference and called from the thread, so it must outlive the watcher.
FileWatcher::FileWatcher(std::filesystem::path root, FileEventHandler& handler, SkipFolder skip)
    : root_(std::move(root)), handler_(handler), skip_(std::move(skip)) {}

FileWatcher::~FileWatcher() { stop(); }

std::optional<std::string> FileWatcher::start() {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(root_, ec).lexically_normal();
  if (ec) return "cannot resolve " + root_.string() + ": " + ec.message();
  root_text_ = absolute.string();
  while (root_text_.size() > 1 && root_text_.back() == '/') root_text_.pop_back();

  inotify_fd_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_fd_) return "file watching (inotify) is not available: " + errno_text(errno);
  stop_fd_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_fd_) return "cannot create the watcher's stop descriptor: " + errno_text(errno);

  // The root is added here and not left to watch_tree(), which passes over a folder it cannot
  // watch; here the reason has to reach the caller.
  root_watch_ = ::inotify_add_watch(inotify_fd_.get(), root_text_.c_str(), kWatchMask);
  if (root_watch_ < 0) {
    const int err = errno;
    if (err == ENOSPC) return "the system's limit of inotify watches is reached (raise fs.inotify.max_user_watches)";
    return "cannot watch " + root_text_ + ": " + errno_text(err);
  }
  folder_of_watch_[root_watch_] = root_text_;
  watch_of_folder_[root_text_] = root_watch_;
  // No scan: what is already there is not delivered as created. The thread starts after this, so
  // the maps need no lock.
  watch_tree(root_text_, false);
  thread_ = std::thread(&FileWatcher::run, this);
  return std::nullopt;
}

void FileWatcher::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // The eventfd counter cannot overflow with one write; nothing else can fail here.
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_.get(), &one, sizeof one);
    // Joined before the descriptors are closed, since the thread still polls them. A handler must
    // not call stop(), as the thread would then wait for itself.
    thread_.join();
  }
  inotify_fd_.reset();
  stop_fd_.reset();
}

std::vector<std::string> FileWatcher::problems() const {
  std::lock_guard<std::mutex> guard(problems_lock_);
  return problems_;
}

std::optional<std::string> FileWatcher::failure() const {
  std::lock_guard<std::mutex> guard(problems_lock_);
  return failure_;
}

void FileWatcher::report(const std::string& problem) {
  std::lock_guard<std::mutex> guard(problems_lock_);
  if (std::find(problems_.begin(), problems_.end(), problem) == problems_.end()) problems_.push_back(problem);
}

bool FileWatcher::skipped(const std::string& folder) const { return folder != root_text_ && skip_ && skip_(folder); }

void FileWatcher::deliver(const FileEvent& event) {
  // An exception that got past this point would end the watching in run(); caught here, it costs
  // one event and leaves a message.
  try {
    switch (event.kind) {
      case FileEvent::Kind::Created:
        handler_.on_created(event);
        break;
      case FileEvent::Kind::Modified:
        handler_.on_modified(event);
        break;
      case FileEvent::Kind::Moved:
        handler_.on_moved(event);
        break;
      case FileEvent::Kind::Deleted:
        handler_.on_deleted(event);
        break;
    }
  } catch (const std::exception& e) {
    report(std::string("a file change could not be recorded: ") + e.what());
  } catch (...) {
    report("a file change could not be recorded");
  }
}

// Watches `folder` and every folder below it that is not skipped. With `scan`, the files found
// are delivered as created: they may have been written before the watch existed. The watch comes
// before the listing, so a file is seen by one or the other (possibly by both).
void FileWatcher::watch_tree(const std::string& folder, bool scan) {
  std::vector<std::string> pending = {folder};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    // The starting folder may be watched already, as the root is when start() calls; it is then
    // only listed.
    if (current != folder || !watch_of_folder_.contains(current)) {
      const int wd = ::inotify_add_watch(inotify_fd_.get(), current.c_str(), kWatchMask);
      if (wd < 0) {
        if (errno == ENOSPC && !limit_reported_) {
          limit_reported_ = true;
          report(
              "the system's limit of inotify watches is reached: some folders are not watched "
              "(raise fs.inotify.max_user_watches)");
        }
        continue;  // otherwise gone again, or unreadable: nothing to watch
      }
      folder_of_watch_[wd] = current;
      watch_of_folder_[current] = wd;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(current, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const std::string path = it->path().string();
      std::error_code type_ec;
      // symlink_status does not follow links, so a link to a folder counts as a file and a loop of
      // links is not entered.
      const bool is_folder = it->symlink_status(type_ec).type() == std::filesystem::file_type::directory;
      if (is_folder) {
        if (skipped(path)) continue;
        if (scan) deliver({FileEvent::Kind::Created, true, path, {}});
        pending.push_back(path);
      } else if (scan) {
        deliver({FileEvent::Kind::Created, false, path, {}});
      }
    }
  }
}

void FileWatcher::forget_tree(const std::string& folder) {
  for (auto it = watch_of_folder_.lower_bound(folder);
       it != watch_of_folder_.end() && under_folder(it->first, folder);) {
    ::inotify_rm_watch(inotify_fd_.get(), it->second);
    // The removal queues an IN_IGNORED; with the number gone from the map, read_events() passes
    // over it.
    folder_of_watch_.erase(it->second);
    it = watch_of_folder_.erase(it);
  }
}

// A watch follows the folder and not its name, so the numbers stay valid and only the paths are
// rewritten: for a move from "/w/a" to "/w/b", "/w/a/c" becomes "/w/b" plus "/c".
void FileWatcher::rename_tree(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, int>> moved;
  for (auto it = watch_of_folder_.lower_bound(from); it != watch_of_folder_.end() && under_folder(it->first, from);) {
    moved.emplace_back(to + it->first.substr(from.size()), it->second);
    it = watch_of_folder_.erase(it);
  }
  for (auto& [path, wd] : moved) {
    folder_of_watch_[wd] = path;
    watch_of_folder_[path] = wd;
  }
}

// An exception leaving a thread ends the process, so the handlers below turn it into the text that
// failure() returns.
void FileWatcher::run() noexcept {
  try {
    while (true) {
      pollfd fds[2] = {{inotify_fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::system_category(), "waiting for file events");
      }
      // The stop request goes first: events still queued at that moment are not delivered.
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLNVAL)) throw std::runtime_error("the inotify descriptor failed");
      if (fds[0].revents & POLLIN) read_events();
      if (root_watch_ < 0) return;
    }
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> guard(problems_lock_);
    failure_ = std::string("file watching stopped: ") + e.what();
  } catch (...) {
    std::lock_guard<std::mutex> guard(problems_lock_);
    failure_ = "file watching stopped";
  }
}

void FileWatcher::read_events() {
  alignas(inotify_event) char buffer[64 * 1024];
  struct MoveSource {
    std::uint32_t cookie;
    std::string path;
    bool is_dir;
  };
  // Kept across all reads of this call, so a move whose halves fall into two reads is still
  // paired.
  std::vector<MoveSource> move_sources;
  while (true) {
    const ssize_t length = ::read(inotify_fd_.get(), buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EINTR) continue;
      // The descriptor does not block, so EAGAIN means the queue is empty; a read that blocked
      // here would not notice stop().
      if (errno == EAGAIN) break;
      throw std::system_error(errno, std::system_category(), "reading file events");
    }
    if (length == 0) break;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      // Records differ in length: the name with its padding follows the fixed part.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);

      // Tested before the lookup, because an overflow belongs to no watch and carries the number
      // -1.
      if (event->mask & IN_Q_OVERFLOW) {
        report("too many file changes at once: the event queue overflowed and some changes were missed");
        continue;
      }
      const auto folder = folder_of_watch_.find(event->wd);
      if (folder == folder_of_watch_.end()) continue;
      // A copy: the branches below may add to or erase from the map the iterator points into.
      const std::string base = folder->second;
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (event->wd == root_watch_) {
          std::lock_guard<std::mutex> guard(problems_lock_);
          failure_ = "the watched folder " + root_text_ + " was removed or moved";
          root_watch_ = -1;
          return;
        }
        // A deleted folder keeps its entry until the IN_IGNORED that follows; for a moved one the
        // path is handled by the move events of its parent.
        if (event->mask & IN_IGNORED) {
          watch_of_folder_.erase(base);
          folder_of_watch_.erase(folder);
        }
        continue;
      }
      if (event->len == 0) continue;
      const std::string path = child_path(base, event->name);
      const bool is_dir = (event->mask & IN_ISDIR) != 0;

      if (event->mask & IN_CREATE) {
        deliver({FileEvent::Kind::Created, is_dir, path, {}});
        if (is_dir && !skipped(path)) watch_tree(path, true);
      } else if (event->mask & IN_MODIFY) {
        deliver({FileEvent::Kind::Modified, is_dir, path, {}});
      } else if (event->mask & IN_DELETE) {
        deliver({FileEvent::Kind::Deleted, is_dir, path, {}});
      } else if (event->mask & IN_MOVED_FROM) {
        move_sources.push_back({event->cookie, path, is_dir});
      } else if (event->mask & IN_MOVED_TO) {
        auto source = std::find_if(move_sources.begin(), move_sources.end(),
                                   [&](const MoveSource& s) { return s.cookie == event->cookie; });
        if (source == move_sources.end()) {
          // Moved in from outside the tree: new to us.
          deliver({FileEvent::Kind::Created, is_dir, path, {}});
          // What came along inside the folder raised no events of its own, so it is scanned.
          if (is_dir && !skipped(path)) watch_tree(path, true);
          continue;
        }
        const std::string from = source->path;
        move_sources.erase(source);
        deliver({FileEvent::Kind::Moved, is_dir, from, path});
        if (!is_dir) continue;
        // A folder renamed to a skipped name loses its watches, a watched one keeps them under the
        // new path, and one that was not watched until now is scanned as new.
        const bool was_watched = watch_of_folder_.contains(from);
        if (skipped(path)) {
          forget_tree(from);
        } else if (was_watched) {
          rename_tree(from, path);
        } else {
          watch_tree(path, true);
        }
      }
    }
  }
  // A move source whose destination never came left the tree.
  for (const MoveSource& source : move_sources) {
    deliver({FileEvent::Kind::Deleted, source.is_dir, source.path, {}});
    // Its watches would otherwise go on reporting changes under the old path.
    if (source.is_dir) forget_tree(source.path);
  }
}

}  // namespace tolvek::core
