#include "core/line_sieve.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "core/process.hpp"

namespace tolvek::core {

namespace {

constexpr unsigned kMostHelpers = 3;
// Bounds on the options, which keep a window's notes within 32-bit offsets.
constexpr std::size_t kLargestWindow = 256u << 20;
constexpr unsigned kMostAhead = 64;

}  // namespace

struct LineSieve::Window {
  enum class State { Free, Classifying, Classified, Unclassified };
  struct Line {
    std::size_t offset;
    std::size_t length;
    int mark;
    std::uint32_t note_at;
    std::uint32_t note_size;
  };

  std::size_t index = 0;
  State state = State::Free;
  std::vector<Line> lines;  // in the order of the file
  std::string notes;
};

struct LineSieve::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;    // the next window a helper takes
  std::size_t walked = 0;  // windows before this one are walked: their places in the ring are free
  bool stop = false;
};

LineSieve::LineSieve(int fd, Classify classify, Options options)
    : fd_(fd), classify_(std::move(classify)), options_(options), shared_(std::make_unique<Shared>()) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::size_t>(st.st_size) < options_.least_size) {
    return;
  }
  size_ = static_cast<std::size_t>(st.st_size);
  options_.window = std::clamp<std::size_t>(options_.window, 1, kLargestWindow);
  options_.longest_line = std::min(options_.longest_line, kLargestWindow);
  options_.ahead = std::clamp(options_.ahead, 1U, kMostAhead);
  windows_ = (size_ + options_.window - 1) / options_.window;
  may_start_ = true;
}

void LineSieve::start(std::size_t offset) {
  shared_->next = offset == 0 ? 0 : offset / options_.window + 1;
  if (shared_->next >= windows_) return;
  unsigned helpers = options_.helpers;
  if (helpers == 0) {
    // Only on processors other work leaves idle: on busy ones the helpers take turns with the walk
    // and slow it. One helper classifies about as fast as the walk reads alone: it takes two to gain.
    const unsigned processors = idle_processors();
    helpers = processors > 2 ? std::min(processors - 1, kMostHelpers) : 0;
  }
  helpers = static_cast<unsigned>(std::min<std::size_t>(helpers, windows_ - shared_->next));
  if (helpers == 0) return;
  try {
    ring_ = std::make_unique<Window[]>(options_.ahead);
    helpers_.reserve(helpers);
  } catch (const std::bad_alloc&) {
    return;  // the walk reads alone
  }
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back([this] { help(); });
    } catch (const std::exception&) {
      break;  // no more threads to be had: those started go on
    }
  }
}

LineSieve::~LineSieve() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->changed.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void LineSieve::help() {
  std::string buffer;
  Shared& shared = *shared_;
  for (;;) {
    Window* window = nullptr;
    std::size_t index = 0;
    {
      std::unique_lock lock(shared.mutex);
      // A window is taken once the walk has left the one before it in the ring, and no helper
      // still classifies that one (the walk can pass a window a helper is late with).
      shared.changed.wait(lock, [&] {
        return shared.stop || shared.next >= windows_ ||
               (shared.next < shared.walked + options_.ahead &&
                ring_[shared.next % options_.ahead].state != Window::State::Classifying);
      });
      if (shared.stop || shared.next >= windows_) return;
      index = shared.next++;
      window = &ring_[index % options_.ahead];
      window->index = index;
      window->state = Window::State::Classifying;
    }
    bool classified = false;
    try {
      classified = classify_window(index, *window, buffer);
    } catch (...) {
      // Out of memory, or the classification threw: the walk reads this window alone.
    }
    {
      const std::lock_guard lock(shared.mutex);
      window->state = classified ? Window::State::Classified : Window::State::Unclassified;
    }
    shared.changed.notify_all();
  }
}

bool LineSieve::read_at(std::string& buffer, std::size_t from, std::size_t count) const {
  // Appends up to `count` bytes from `from`; fewer only at the end of the file.
  const std::size_t held = buffer.size();
  buffer.resize(held + count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd_, buffer.data() + held + got, count - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  buffer.resize(held + got);
  return true;
}

// The lines that start in the window and end, with their "\n", before the size.
bool LineSieve::classify_window(std::size_t index, Window& window, std::string& buffer) const {
  window.lines.clear();
  window.notes.clear();
  const std::size_t begin = index * options_.window;
  const std::size_t end = std::min(begin + options_.window, size_);
  // From the byte before the window, which tells whether a line starts at its first byte.
  const std::size_t from = begin == 0 ? 0 : begin - 1;
  buffer.clear();
  if (!read_at(buffer, from, std::min(end + std::min<std::size_t>(options_.longest_line, 64u << 10), size_) - from)) {
    return false;
  }
  std::size_t at = 0;
  if (begin > 0) {
    const void* nl = std::memchr(buffer.data(), '\n', std::min(buffer.size(), end - from));
    if (nl == nullptr) return true;  // a line from an earlier window covers this one
    at = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.data()) + 1;
  }
  std::string note;
  while (from + at < end) {
    const void* nl = std::memchr(buffer.data() + at, '\n', buffer.size() - at);
    if (nl == nullptr) {
      // The line goes on past what is held: read more of it, up to the longest line.
      const std::size_t held_end = from + buffer.size();
      // It has no "\n" before the size, or it is longer than a helper holds: the walk reads it and
      // the rest of the window alone.
      if (held_end >= size_ || buffer.size() - at > options_.longest_line) return true;
      const std::size_t held = buffer.size();
      if (!read_at(buffer, held_end, std::min({options_.longest_line + 1, size_ - held_end}))) return false;
      if (buffer.size() == held) return true;  // the file was cut short since the sieve began
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.data()) - at;
    if (length > options_.longest_line) return true;
    note.clear();
    const int mark = classify_(std::string_view(buffer.data() + at, length), note);
    window.lines.push_back({from + at, length, mark, static_cast<std::uint32_t>(window.notes.size()),
                            static_cast<std::uint32_t>(note.size())});
    window.notes += note;
    at += length + 1;
  }
  return true;
}

void LineSieve::walk_to(std::size_t index) {
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  shared.walked = index;
  // Windows the walk jumped over (inside one long line) are not classified any more.
  shared.next = std::max(shared.next, index);
  shared.changed.notify_all();
  const Window& window = ring_[index % options_.ahead];
  shared.changed.wait(lock, [&] { return shared.next > index && window.state != Window::State::Classifying; });
  // A window before the helpers' first was never taken.
  current_ = window.index == index && window.state == Window::State::Classified ? &window : nullptr;
  walked_ = index;
  cursor_ = 0;
}

std::optional<LineSieve::Mark> LineSieve::mark(std::size_t offset, std::size_t length) {
  if (may_start_) {
    if (offset < options_.probe) {
      ++probed_;
      return std::nullopt;
    }
    may_start_ = false;
    if (probed_ >= options_.least_lines) start(offset);
  }
  if (helpers_.empty()) return std::nullopt;
  const std::size_t index = offset / options_.window;
  if (index >= windows_) return std::nullopt;
  if (index != walked_) walk_to(index);
  if (current_ == nullptr) return std::nullopt;
  const auto& lines = current_->lines;
  while (cursor_ < lines.size() && lines[cursor_].offset < offset) ++cursor_;
  if (cursor_ == lines.size() || lines[cursor_].offset != offset || lines[cursor_].length != length) {
    return std::nullopt;
  }
  const Window::Line& line = lines[cursor_];
  return Mark{line.mark, std::string_view(current_->notes).substr(line.note_at, line.note_size)};
}

}  // namespace tolvek::core
