#include "core/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolvek::core {

namespace {

// Big enough that a read costs little per byte, small enough to stay in the cache.
constexpr std::size_t kLineReaderChunk = 1u << 20;

}  // namespace

LineReader::LineReader(UniqueFd fd, std::size_t max_line_bytes) : fd_(std::move(fd)), max_line_(max_line_bytes) {
  if (!fd_) {
    error_ = std::make_error_code(std::errc::bad_file_descriptor);
    eof_ = true;
    return;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

bool LineReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scan_ -= begin_;
    begin_ = 0;
  }
  if (capacity_ - end_ < kLineReaderChunk / 2) {
    // Room for one more chunk beyond the longest line that may be kept.
    const std::size_t wanted = std::max(capacity_ * 2, end_ + kLineReaderChunk);
    const std::size_t capacity = std::min(wanted, max_line_ + kLineReaderChunk + 1);
    if (capacity > capacity_) {
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      if (end_ > 0) std::memcpy(grown.get(), buf_.get(), end_);
      buf_ = std::move(grown);
      capacity_ = capacity;
    }
  }
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf_.get() + end_, capacity_ - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = std::error_code(errno, std::generic_category());
    eof_ = true;
    return false;
  }
}

bool LineReader::discard_rest_of_line() {
  for (;;) {
    begin_ = scan_ = end_ = 0;
    if (!fill()) return false;
    if (const void* nl = std::memchr(buf_.get(), '\n', end_)) {
      begin_ = scan_ = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.get()) + 1;
      return true;
    }
  }
}

std::optional<std::string_view> LineReader::next() {
  for (;;) {
    const void* nl = scan_ < end_ ? std::memchr(buf_.get() + scan_, '\n', end_ - scan_) : nullptr;
    if (nl) {
      const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.get());
      const std::size_t start = begin_;
      begin_ = scan_ = stop + 1;
      if (stop - start > max_line_) {
        ++skipped_;
        continue;
      }
      return std::string_view(buf_.get() + start, stop - start);
    }
    scan_ = end_;
    if (end_ - begin_ > max_line_) {
      ++skipped_;
      if (!discard_rest_of_line()) return std::nullopt;
      continue;
    }
    if (!fill()) {
      if (error_ || begin_ == end_) return std::nullopt;
      const std::size_t start = begin_;
      begin_ = scan_ = end_;
      return std::string_view(buf_.get() + start, end_ - start);
    }
  }
}

}  // namespace tolvek::core
