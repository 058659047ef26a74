/*
 * Finds texts by hash, probing slots_ linearly and reading the characters out of texts_ through
 * entries_. find and insert share slot_of, which stops at the matching slot or the first empty
 * one; insert fills that empty one. Nothing is ever removed, so a search may end at the first
 * empty slot.
 */
#include "core/string_index.hpp"

#include <algorithm>
#include <functional>

namespace tolvek::core {

std::size_t StringIndex::slot_of(std::string_view text, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t high = high_half(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if (high_half(slot) == high && this->text(slot_number(slot)) == text) return i;
  }
}

std::size_t StringIndex::find(std::string_view text) const {
  if (slots_.empty()) return npos;
  const std::size_t slot = slot_of(text, std::hash<std::string_view>{}(text));
  return slots_[slot] == 0 ? npos : slot_number(slots_[slot]);
}

std::size_t StringIndex::insert(std::string_view text, bool* added) {
  const std::size_t hash = std::hash<std::string_view>{}(text);
  // At most half full, so a search meets an empty slot soon.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  // Searched only after grow(), which moves the slots.
  const std::size_t slot = slot_of(text, hash);
  if (added) *added = slots_[slot] == 0;
  if (slots_[slot] != 0) return slot_number(slots_[slot]);
  // The offset is taken before the append, while texts_.size() is still where the new text begins.
  entries_.push_back(Entry{texts_.size(), text.size(), hash});
  texts_.append(text);
  slots_[slot] = slot_value(entries_.size() - 1, hash);
  return entries_.size() - 1;
}

void StringIndex::grow() {
  // With 16 slots, a ninth entry would need 18, so the table doubles to 32.
  slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t number = 0; number < entries_.size(); ++number) {
    std::size_t i = entries_[number].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot_value(number, entries_[number].hash);
  }
}

}  // namespace tolvek::core
