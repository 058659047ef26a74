#pragma once
// Line-by-line reading of a descriptor through one buffer, for session logs that can be large and
// whose lines can be megabytes: memory stays bounded by the longest line accepted, and a longer
// line is passed over without ever being held whole.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tolvek::core {

class LineReader {
 public:
  enum class Status {
    Line,     // `line` holds the next line, without its "\n"
    TooLong,  // a line longer than max_line was skipped
    End,
    Error,  // reading failed; nothing more comes
  };

  // Does not own `fd`.
  LineReader(int fd, std::size_t max_line);

  // `line` stays valid until the next call.
  [[nodiscard]] Status next(std::string_view& line);
  // Reading stops after `bytes` from the descriptor, as at its end; a line the limit cuts is not
  // given.
  void set_read_limit(std::size_t bytes) { read_limit_ = bytes; }
  // Where the last line given starts, in bytes from the first one read.
  std::size_t offset() const { return offset_; }
  // Bytes taken from the descriptor so far.
  std::size_t bytes_read() const { return bytes_read_; }

 private:
  // Reads more at the end of the buffer; false at the end of the file or on an error.
  [[nodiscard]] bool fill();

  int fd_;
  std::size_t max_line_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;  // first byte of the line being assembled
  std::size_t end_ = 0;    // end of the bytes read
  std::size_t scan_ = 0;   // bytes before this hold no "\n"
  std::size_t bytes_read_ = 0;
  std::size_t offset_ = 0;
  std::size_t read_limit_ = static_cast<std::size_t>(-1);
  bool limited_ = false;
  bool eof_ = false;
  bool error_ = false;
};

// A line of a JSON-lines log as its reader takes it: without the blanks around it and the
// byte-order mark parse_json skips at its start. Empty for a blank line.
std::string_view json_log_line(std::string_view line);

}  // namespace tolvek::core
