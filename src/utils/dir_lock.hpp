#pragma once
// A lock held by the existence of a folder (created with one mkdir, so exactly one process wins),
// with the owner's process id in the file "pid" inside it.
#include <filesystem>
#include <optional>

namespace tolvek::utils {

// While held, the folder is removed by the destructor and also by SIGINT, SIGTERM and SIGHUP,
// which then take their previous effect. A folder whose recorded owner no longer runs (it died
// without cleaning up) is taken over; a folder without a readable pid is left alone.
// Only one DirLock per process gets the signal clean-up; locks are not re-entrant.
class DirLock {
 public:
  // nullopt when a live process (or an owner that cannot be told) holds the folder. Throws
  // std::filesystem::filesystem_error when the folder cannot be created for another reason
  // (its parent is not created).
  [[nodiscard]] static std::optional<DirLock> acquire(const std::filesystem::path& dir);

  DirLock(DirLock&& other) noexcept;
  DirLock& operator=(DirLock&& other) noexcept;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  ~DirLock();

  // Removes the pid file and the folder (a single-folder removal); errors are ignored.
  void release() noexcept;
  const std::filesystem::path& path() const { return dir_; }

 private:
  explicit DirLock(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
  bool held_ = false;
  bool guards_signals_ = false;
};

}  // namespace tolvek::utils
