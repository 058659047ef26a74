#pragma once
// Advisory lock on a lock file (flock), released by the destructor. The one lock type for
// read-modify-write of shared files; a caller that must never stall on a stuck holder (hook
// commands, the attention log) takes `for_file` and goes ahead without the lock after the
// time-out.
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/unique_fd.hpp"

namespace tolvek::utils {

class FileLock {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{5000};

  // Waits up to `timeout` (polling); nullopt when the lock could not be had in time or the lock
  // file cannot be opened. The lock file's folder is created when missing. With `owner_only` (for
  // locks in the user's own store) a new lock file is 0600 and new folders 0700, and an existing
  // lock file of the user's is narrowed to 0600. `unopened`, when given, is set to why the lock
  // file or its folder could not be opened or made, and cleared when the lock was had or waited for.
  [[nodiscard]] static std::optional<FileLock> acquire(const std::filesystem::path& lock_path,
                                                       std::chrono::milliseconds timeout, bool owner_only = false,
                                                       std::error_code* unopened = nullptr);
  // The lock that guards `target` (its lock file is lock_path_for(target)), or nullopt when it
  // could not be had within `timeout`. Never throws.
  [[nodiscard]] static std::optional<FileLock> for_file(const std::filesystem::path& target,
                                                        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);
  // The lock file that guards `target`: the same path with ".lock" added.
  static std::filesystem::path lock_path_for(const std::filesystem::path& target);

  // Closing the descriptor releases the lock; the lock file stays, since removing it would let
  // a waiter lock a file that a newcomer no longer sees.
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() = default;

 private:
  explicit FileLock(core::UniqueFd fd) : fd_(std::move(fd)) {}
  core::UniqueFd fd_;
};

}  // namespace tolvek::utils
