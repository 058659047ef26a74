#include "utils/locked.hpp"

namespace tolvek::utils {

std::filesystem::path lock_path_for(const std::filesystem::path& target) {
  std::filesystem::path lock = target;
  lock += ".lock";
  return lock;
}

std::optional<FileLock> locked(const std::filesystem::path& target, std::chrono::milliseconds timeout) {
  try {
    return FileLock::acquire(lock_path_for(target), timeout);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tolvek::utils
