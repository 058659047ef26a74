/*
 * Swaps in a new descriptor, then closes the old one if different.
 */
#include "core/unique_fd.hpp"

#include <unistd.h>

namespace tolvek::core {

void UniqueFd::reset(int fd) noexcept {
  const int old = fd_;
  fd_ = fd;
  if (old >= 0 && old != fd) ::close(old);
}

}  // namespace tolvek::core
