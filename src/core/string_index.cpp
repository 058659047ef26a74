#include "core/string_index.hpp"

#include <algorithm>
#include <functional>

namespace tolvek::core {

std::size_t StringIndex::slot_of(std::string_view text, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots_[i] == 0) return i;
    const Entry& entry = entries_[slots_[i] - 1];
    if (entry.hash == hash && this->text(slots_[i] - 1) == text) return i;
  }
}

std::size_t StringIndex::find(std::string_view text) const {
  if (slots_.empty()) return npos;
  const std::size_t slot = slot_of(text, std::hash<std::string_view>{}(text));
  return slots_[slot] == 0 ? npos : slots_[slot] - 1;
}

std::size_t StringIndex::insert(std::string_view text, bool* added) {
  const std::size_t hash = std::hash<std::string_view>{}(text);
  // At most half full, so a search meets an empty slot soon.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t slot = slot_of(text, hash);
  if (added) *added = slots_[slot] == 0;
  if (slots_[slot] != 0) return slots_[slot] - 1;
  entries_.push_back(Entry{texts_.size(), text.size(), hash});
  texts_.append(text);
  slots_[slot] = entries_.size();
  return entries_.size() - 1;
}

void StringIndex::grow() {
  slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t number = 0; number < entries_.size(); ++number) {
    std::size_t i = entries_[number].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = number + 1;
  }
}

}  // namespace tolvek::core
