#pragma once
// Lines of a file of any size, read in one forward pass with memory bounded by the longest line
// it keeps: a line longer than the limit is passed over as it streams by, never held whole.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/files.hpp"

namespace tolvek::core {

class LineReader {
 public:
  // Reads from `fd` (an open regular file, see open_regular_file) until its end.
  LineReader(UniqueFd fd, std::size_t max_line_bytes);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its "\n" (a last line without one counts too), valid until the next
  // call; nullopt at the end of the file or after a read error (see error()). Lines longer than
  // `max_line_bytes` are skipped.
  std::optional<std::string_view> next();
  // The read error that ended the lines, or an empty code.
  const std::error_code& error() const { return error_; }
  std::size_t skipped_lines() const { return skipped_; }

 private:
  // Reads more bytes after end_; false at the end of the file or on an error.
  bool fill();
  // Passes over the rest of an over-long line; false when the file ended inside it.
  bool discard_rest_of_line();

  UniqueFd fd_;
  std::size_t max_line_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // start of the unread bytes
  std::size_t scan_ = 0;   // bytes before this offset hold no line break
  std::size_t end_ = 0;
  bool eof_ = false;
  std::size_t skipped_ = 0;
  std::error_code error_;
};

}  // namespace tolvek::core
