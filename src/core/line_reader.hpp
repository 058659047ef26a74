#pragma once
// Line-by-line reading of a descriptor through one buffer (or, for a regular file, one mapped
// window of it), for session logs that can be large and whose lines can be megabytes: memory stays
// bounded by the longest line accepted, and a longer line is passed over without ever being held
// whole.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/mapped_window.hpp"

namespace tolvek::core {

class LineReader {
 public:
  enum class Status {
    Line,     // `line` holds the next line, without its "\n"
    TooLong,  // a line longer than max_line was skipped
    End,
    Error,  // reading failed; nothing more comes
  };

  enum class Access {
    Read,  // bytes are copied into the reader's buffer
    Map,   // a regular file is mapped a window at a time (anything else is read); a file that
           // shrinks while it is read gives Error
  };

  // Does not own `fd`. Mapping does not move the descriptor's offset.
  LineReader(int fd, std::size_t max_line, Access access = Access::Read);

  // `line` stays valid until the next call.
  [[nodiscard]] Status next(std::string_view& line);
  // Reading stops after `bytes` from the descriptor, as at its end; a line the limit cuts is not
  // given.
  void set_read_limit(std::size_t bytes) { read_limit_ = bytes; }
  // Bytes taken from the descriptor so far.
  std::size_t bytes_read() const { return bytes_read_; }

 private:
  // Reads more at the end of the buffer; false at the end of the file or on an error.
  [[nodiscard]] bool fill();
  // fill() for a mapped file: the window moves to the line being assembled and reaches further.
  [[nodiscard]] bool fill_window();
  // Maps the file's first window when it is a regular file; false when it is to be read.
  [[nodiscard]] bool map_first();
  const char* data() const { return mapped_ ? window_.data() : buf_.data(); }

  int fd_;
  std::size_t max_line_;
  bool map_wanted_;
  bool mapped_ = false;
  std::string buf_;
  MappedWindow window_;
  std::size_t window_at_ = 0;  // the file offset of the window's first byte
  std::size_t file_size_ = 0;  // the file's size when last looked at (mapped)
  // Offsets in the buffer, or in the window.
  std::size_t start_ = 0;  // first byte of the line being assembled
  std::size_t end_ = 0;    // end of the bytes read
  std::size_t scan_ = 0;   // bytes before this hold no "\n"
  std::size_t bytes_read_ = 0;
  std::size_t read_limit_ = static_cast<std::size_t>(-1);
  bool limited_ = false;
  bool eof_ = false;
  bool error_ = false;
};

}  // namespace tolvek::core
