#pragma once
// A read-only window of a file mapped into memory, for reading a large log without copying it.
//
// The one non-obvious rule: a file that shrinks under its window (truncated while it is read)
// would end the process with SIGBUS on the next access of a vanished page. Instead such a page
// reads as zeros and the window is marked: the reader asks shrank() and gives up the read rather
// than act on those bytes. A bus error anywhere else goes to whatever handled it before.
//
// A window belongs to the thread that mapped it: only that thread may read it.
#include <cstddef>

namespace tolvek::core {

class MappedWindow {
 public:
  MappedWindow() = default;
  ~MappedWindow();
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;

  // Maps `length` bytes of `fd` from `offset` (a multiple of page_size()) in place of what the
  // window held. False when it cannot (the window is then empty); shrank() is kept.
  [[nodiscard]] bool map(int fd, std::size_t offset, std::size_t length);

  const char* data() const { return static_cast<const char*>(base_); }
  std::size_t size() const { return length_; }
  // Whether a page of the file vanished under the window since the first map().
  bool shrank() const;

  static std::size_t page_size();

 private:
  void unmap();

  void* base_ = nullptr;
  std::size_t length_ = 0;
  int slot_ = -1;  // the thread's guard slot this window holds, or -1
};

}  // namespace tolvek::core
