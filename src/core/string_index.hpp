#pragma once
// Distinct texts numbered in the order they were first added, found through an open-addressing
// table: the texts are kept end to end in one buffer, so an entry allocates nothing of its own.
// For the indexes a log walk grows by one entry every few lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::core {

class StringIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // The number of `text`, or npos.
  [[nodiscard]] std::size_t find(std::string_view text) const;
  // The number of `text`, given the next one when it is new; `added` (when given) says whether.
  std::size_t insert(std::string_view text, bool* added = nullptr);
  std::size_t size() const { return entries_.size(); }
  std::string_view text(std::size_t number) const {
    return std::string_view(texts_).substr(entries_[number].at, entries_[number].size);
  }

 private:
  struct Entry {
    std::size_t at = 0, size = 0;  // in texts_
    std::size_t hash = 0;
  };
  // The slot holding `text`, or the empty slot where it goes; the table must have one.
  std::size_t slot_of(std::string_view text, std::size_t hash) const;
  void grow();
  // A slot's value: the entry's number + 1 in the low half, the high half of its hash above, so
  // a search passes most other entries without reading them.
  static std::uint64_t high_half(std::uint64_t bits) { return bits & 0xFFFFFFFF00000000ULL; }
  static std::uint64_t slot_value(std::size_t number, std::size_t hash) { return high_half(hash) | (number + 1); }
  static std::size_t slot_number(std::uint64_t slot) { return static_cast<std::size_t>(slot & 0xFFFFFFFFULL) - 1; }

  std::vector<Entry> entries_;
  std::string texts_;
  std::vector<std::uint64_t> slots_;  // slot_value() of an entry, or 0; a power of two long
};

}  // namespace tolvek::core
