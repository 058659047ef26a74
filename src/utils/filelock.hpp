#pragma once
// Advisory lock on a lock file (flock). Released by the destructor.
#include <chrono>
#include <filesystem>
#include <optional>

namespace tolvek::utils {

class FileLock {
 public:
  // Waits up to `timeout` (polling); nullopt when the lock could not be had in time or the lock
  // file cannot be opened. The lock file's folder is created when missing. With `owner_only` (for
  // locks in the user's own store) a new lock file is 0600 and new folders 0700, and an existing
  // lock file of the user's is narrowed to 0600.
  static std::optional<FileLock> acquire(const std::filesystem::path& lock_path,
                                         std::chrono::milliseconds timeout, bool owner_only = false);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tolvek::utils
