#pragma once
// Classifies the lines of a large regular file on helper threads, a window of the file at a time, ahead
// of a walk that reads the whole file in order itself: the walk passes over the lines whose mark
// says they cannot matter and reads only the others. Each helper reads its own windows, so only
// the marks pass between threads, never the text.
//
// The marks are advice: a line whose window could not be classified (a read failed), a line longer than
// the helpers hold and those after it in its window, a line past the size the sieve was given, or
// one that does not lie where a helper saw it gets no mark, and the walk reads it as it would alone.
// They describe the file as the helpers read it: made for logs that only grow, a file rewritten in
// place during the walk can be marked from its old text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvek::core {

class LineSieve {
 public:
  // A line's mark and, for marks that need one, a note. Called on the helper threads, several at
  // once, with each line without its "\n".
  using Classify = std::function<int(std::string_view line, std::string& note)>;

  struct Options {
    std::size_t least_size = 8u << 20;  // a smaller file is walked alone
    // Helpers start once the walk has passed the first `probe` bytes, and only if they held at
    // least `least_lines` lines: on long lines the walk is quick alone, and the helpers' reading
    // of the same file only slows it.
    std::size_t probe = 1u << 20;
    std::size_t least_lines = 256;
    std::size_t window = 1u << 20;          // bytes of the file in a window
    std::size_t longest_line = 256u << 10;  // a window is classified up to a longer line
    unsigned helpers = 0;                   // 0: one per idle processor beside the walk's (other
                                            // work weighed, see idle_processors), at most 3, and
                                            // none with fewer than two
    unsigned ahead = 8;                     // windows classified and not yet walked, at most
  };

  struct Mark {
    int mark;
    std::string_view note;  // valid until the walk asks about a line of a later window
  };

  // Reads `fd` (not owned; open until the sieve is gone) by offset, as far as its size now: lines
  // written after are not classified. Classifies nothing unless `fd` is a regular file of at least
  // `least_size` bytes.
  LineSieve(int fd, Classify classify, Options options);
  // Stops the helpers and waits for them.
  ~LineSieve();
  LineSieve(const LineSieve&) = delete;
  LineSieve& operator=(const LineSieve&) = delete;

  // The mark of the line of `length` bytes that starts at `offset` (from the start of the file),
  // or nullopt. The walk asks about every line, in order, from the start of the file (the probe
  // counts them); once helpers run, it waits for a line's window to be classified.
  [[nodiscard]] std::optional<Mark> mark(std::size_t offset, std::size_t length);

 private:
  struct Window;

  // Starts the helpers from the window after the one holding `offset` (from the first at 0).
  void start(std::size_t offset);
  void help();
  [[nodiscard]] bool classify_window(std::size_t index, Window& window, std::string& buffer) const;
  [[nodiscard]] bool read_at(std::string& buffer, std::size_t from, std::size_t count) const;
  void walk_to(std::size_t index);

  int fd_;
  Classify classify_;
  Options options_;
  std::size_t size_ = 0;
  std::size_t windows_ = 0;  // how many windows the size makes
  bool may_start_ = false;   // until the probe is over
  std::size_t probed_ = 0;   // lines in the probe

  struct Shared;
  std::unique_ptr<Shared> shared_;
  std::unique_ptr<Window[]> ring_;  // window i lives in ring_[i % ahead]
  std::vector<std::thread> helpers_;

  // The walk's own place, on a cache line of its own: the walk moves it on every line, and the
  // helpers read the members above on every line they classify.
  alignas(64) std::size_t walked_ = static_cast<std::size_t>(-1);  // the window being walked
  const Window* current_ = nullptr;                                // it, when classified
  std::size_t cursor_ = 0;                                         // its next line to compare
};

}  // namespace tolvek::core
