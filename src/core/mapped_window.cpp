#include "core/mapped_window.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace tolvek::core {

namespace {

// What the bus-error handler knows of one window of the thread. The handler runs in the thread
// whose access faulted, so it looks only at that thread's windows; atomics keep its view of a
// window that is being moved whole.
struct GuardSlot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};  // 0 while no mapping is held
  std::atomic<bool> taken{false};
  std::atomic<bool> shrank{false};
};

constexpr int kGuardSlots = 4;
thread_local GuardSlot t_guard_slots[kGuardSlots];

std::size_t g_page_size = 0;            // set before the handler is installed
struct sigaction g_previous_action {};  // what handled SIGBUS before

void on_bus_error(int signal, siginfo_t* info, void* /*context*/) {
  // A fault (not a sent signal) on a page of a window: the file shrank under it. A page of zeros
  // stands in, the window is marked, and the access is made again.
  if (info->si_code > 0) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot& slot : t_guard_slots) {
      if (address < slot.begin.load() || address >= slot.end.load()) continue;
      void* page = reinterpret_cast<void*>(address & ~(g_page_size - 1));
      if (::mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
        slot.shrank.store(true);
        return;
      }
    }
  }
  // Not a window's: the earlier action takes this signal and every later one. A fault happens
  // again when the access is retried; a sent signal is sent again.
  ::sigaction(signal, &g_previous_action, nullptr);
  if (info->si_code <= 0) ::raise(signal);
}

bool install_bus_error_guard() {
  g_page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  ::sigemptyset(&action.sa_mask);
  return ::sigaction(SIGBUS, &action, &g_previous_action) == 0;
}

}  // namespace

MappedWindow::~MappedWindow() {
  unmap();
  if (slot_ >= 0) t_guard_slots[slot_].taken.store(false);
}

std::size_t MappedWindow::page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

bool MappedWindow::map(int fd, std::size_t offset, std::size_t length) {
  static const bool guarded = install_bus_error_guard();
  unmap();
  if (!guarded || length == 0) return false;
  if (slot_ < 0) {
    for (int i = 0; i < kGuardSlots && slot_ < 0; ++i) {
      if (!t_guard_slots[i].taken.exchange(true)) {
        slot_ = i;
        t_guard_slots[i].shrank.store(false);
      }
    }
    if (slot_ < 0) return false;
  }
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(offset));
  if (base == MAP_FAILED) return false;
  base_ = base;
  length_ = length;
  // The handler's range covers the window's last page whole: a page past the file's end faults.
  const std::size_t page = page_size();
  GuardSlot& slot = t_guard_slots[slot_];
  slot.begin.store(reinterpret_cast<std::uintptr_t>(base));
  slot.end.store(reinterpret_cast<std::uintptr_t>(base) + (length + page - 1) / page * page);
  return true;
}

bool MappedWindow::shrank() const { return slot_ >= 0 && t_guard_slots[slot_].shrank.load(); }

void MappedWindow::unmap() {
  if (slot_ >= 0) t_guard_slots[slot_].end.store(0);
  if (base_ != nullptr) ::munmap(base_, length_);
  base_ = nullptr;
  length_ = 0;
}

}  // namespace tolvek::core
