#include "core/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tolvek::core {

namespace {

constexpr std::size_t kReadChunk = 256u << 10;
constexpr std::size_t kMostRoom = std::size_t{1} << 40;

}  // namespace

LineReader::LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

bool LineReader::fill() {
  if (eof_ || error_) return false;
  if (start_ > 0) {
    // Move the unfinished line to the front so the buffer never grows past one line and a chunk.
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    scan_ -= start_;
    start_ = 0;
  }
  if (bytes_read_ >= read_limit_) {
    eof_ = limited_ = true;
    return false;
  }
  if (capacity_ - end_ < kReadChunk) {
    // Doubled up to what the longest line needs, and never cleared: a line of megabytes is read
    // without writing its room twice.
    const std::size_t most = max_line_ > kMostRoom ? kMostRoom : max_line_ + 2 * kReadChunk;
    const std::size_t capacity = std::max(end_ + kReadChunk, std::min(2 * capacity_, most));
    std::unique_ptr<char[]> grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (end_ > 0) std::memcpy(grown.get(), buf_.get(), end_);
    buf_ = std::move(grown);
    capacity_ = capacity;
  }
  for (;;) {
    // A chunk at a time even into a buffer grown for a long line: the search for its end reads it
    // while it is in the cache, and what is left of a line moved to the front stays small.
    const std::size_t room = std::min({capacity_ - end_, kReadChunk, read_limit_ - bytes_read_});
    const ssize_t n = ::read(fd_, buf_.get() + end_, room);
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
    const void* nl = scan_ < end_ ? std::memchr(buf_.get() + scan_, '\n', end_ - scan_) : nullptr;
    if (nl) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.get());
      const std::size_t begin = start_;
      start_ = scan_ = at + 1;
      if (skipping || at - begin > max_line_) return Status::TooLong;
      line = std::string_view(buf_.get() + begin, at - begin);
      offset_ = bytes_read_ - (end_ - begin);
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
      line = std::string_view(buf_.get() + begin, end_ - begin);
      offset_ = bytes_read_ - (end_ - begin);
      return Status::Line;
    }
  }
}

std::string_view json_log_line(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const std::size_t first = line.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  line = line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  return line;
}

}  // namespace tolvek::core
