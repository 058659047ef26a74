#include "utils/filelock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include "core/files.hpp"

namespace tolvek::utils {

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& lock_path, std::chrono::milliseconds timeout,
                                          bool owner_only, std::error_code* unopened) {
  if (unopened) unopened->clear();
  try {
    if (lock_path.has_parent_path()) core::ensure_dir(lock_path.parent_path(), owner_only ? 0700 : 0755);
  } catch (const std::system_error& failed) {
    if (unopened) *unopened = failed.code();
    return std::nullopt;
  }
  core::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, owner_only ? 0600 : 0644));
  if (!lock) {
    if (unopened) *unopened = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  const int fd = lock.get();
  if (owner_only) {
    struct stat st {};
    // Best effort: a lock file someone else owns cannot be narrowed, and still locks.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto step = std::chrono::milliseconds(10);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(lock));
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::this_thread::sleep_for(std::min(step, left));
    step = std::min(step * 2, std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::filesystem::path FileLock::lock_path_for(const std::filesystem::path& target) {
  std::filesystem::path lock = target;
  lock += ".lock";
  return lock;
}

std::optional<FileLock> FileLock::for_file(const std::filesystem::path& target, std::chrono::milliseconds timeout) {
  try {
    return acquire(lock_path_for(target), timeout);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tolvek::utils
