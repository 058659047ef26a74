#include "core/line_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolvek::core {

namespace {

constexpr std::size_t kReadChunk = 256u << 10;
// How far a mapped window reaches past the bytes already held.
constexpr std::size_t kWindowReach = 4u << 20;

}  // namespace

LineReader::LineReader(int fd, std::size_t max_line, Access access)
    : fd_(fd), max_line_(max_line), map_wanted_(access == Access::Map) {}

bool LineReader::map_first() {
  map_wanted_ = false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::size_t first = std::min({static_cast<std::size_t>(st.st_size), read_limit_, kWindowReach});
  if (first == 0 || !window_.map(fd_, 0, first)) return false;
  mapped_ = true;
  file_size_ = static_cast<std::size_t>(st.st_size);
  end_ = bytes_read_ = first;
  return true;
}

bool LineReader::fill_window() {
  const std::size_t held_end = window_at_ + end_;
  if (held_end >= read_limit_) {
    eof_ = limited_ = true;
    return false;
  }
  if (held_end >= file_size_) {
    // All the file held: has it grown since?
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || static_cast<std::size_t>(st.st_size) < file_size_) {
      error_ = true;
      return false;
    }
    file_size_ = static_cast<std::size_t>(st.st_size);
    if (held_end >= file_size_) {
      eof_ = true;
      return false;
    }
  }
  // The window starts at the page of the line being assembled and reaches further than before.
  const std::size_t line_at = window_at_ + start_;
  const std::size_t from = line_at - line_at % MappedWindow::page_size();
  const std::size_t to = std::min({file_size_, read_limit_, held_end + kWindowReach});
  if (!window_.map(fd_, from, to - from)) {
    error_ = true;
    return false;
  }
  scan_ = scan_ - start_ + (line_at - from);
  start_ = line_at - from;
  end_ = to - from;
  window_at_ = from;
  bytes_read_ = to;
  return true;
}

bool LineReader::fill() {
  if (eof_ || error_) return false;
  // A regular file is mapped unless it cannot be; then it is read from its start.
  if (map_wanted_ && map_first()) return true;
  if (mapped_) return fill_window();
  if (start_ > 0) {
    // Move the unfinished line to the front so the buffer never grows past one line and a chunk.
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    scan_ -= start_;
    start_ = 0;
  }
  if (bytes_read_ >= read_limit_) {
    eof_ = limited_ = true;
    return false;
  }
  if (buf_.size() - end_ < kReadChunk) buf_.resize(end_ + kReadChunk);
  for (;;) {
    const std::size_t room = std::min(buf_.size() - end_, read_limit_ - bytes_read_);
    const ssize_t n = ::read(fd_, buf_.data() + end_, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(n);
    bytes_read_ += static_cast<std::size_t>(n);
    return true;
  }
}

LineReader::Status LineReader::next(std::string_view& line) {
  bool skipping = false;
  for (;;) {
    const char* const bytes = data();
    const void* nl = scan_ < end_ ? std::memchr(bytes + scan_, '\n', end_ - scan_) : nullptr;
    // Bytes of a file that shrank under its window read as zeros: nothing more is given.
    if (mapped_ && window_.shrank()) return Status::Error;
    if (nl) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - bytes);
      const std::size_t begin = start_;
      start_ = scan_ = at + 1;
      if (skipping || at - begin > max_line_) return Status::TooLong;
      line = std::string_view(bytes + begin, at - begin);
      return Status::Line;
    }
    scan_ = end_;
    if (end_ - start_ > max_line_) {
      // Drop what is held of the over-long line and keep reading until its end.
      skipping = true;
      start_ = scan_ = end_;
    }
    if (!fill()) {
      if (error_) return Status::Error;
      if (start_ == end_) return skipping ? Status::TooLong : Status::End;
      if (limited_) {
        // A line cut by the limit is not a line of the file.
        start_ = scan_ = end_;
        return Status::End;
      }
      const std::size_t begin = start_;
      start_ = scan_ = end_;
      if (skipping || end_ - begin > max_line_) return Status::TooLong;
      line = std::string_view(data() + begin, end_ - begin);
      return Status::Line;
    }
  }
}

}  // namespace tolvek::core
