#include "core/json_fields.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace tolvek::core {

namespace {

// A key's length and first byte, which tell most keys apart.
std::uint32_t key_tag(std::string_view key) {
  return static_cast<std::uint32_t>(key.size() << 8) | (key.empty() ? 0U : static_cast<unsigned char>(key.front()));
}

}  // namespace

JsonFields::JsonFields(std::initializer_list<Path> paths) {
  nodes_.emplace_back();
  for (const Path& path : paths) add(std::span<const std::string_view>(path.begin(), path.size()));
}

JsonFields::JsonFields(std::span<const std::vector<std::string_view>> paths) {
  nodes_.emplace_back();
  for (const std::vector<std::string_view>& path : paths) add(path);
}

void JsonFields::add(std::span<const std::string_view> path) {
  if (path.empty()) throw std::logic_error("a JSON field needs a key");
  const std::size_t field = fields_++;
  std::size_t at = 0;
  nodes_[at].below.push_back(field);
  for (std::string_view key : path) {
    const auto& children = nodes_[at].children;
    const auto found =
        std::find_if(children.begin(), children.end(), [&](std::size_t c) { return nodes_[c].key == key; });
    if (found != children.end()) {
      at = *found;
    } else {
      nodes_.push_back(Node{std::string(key), -1, {}, {}, {}});
      nodes_[at].children.push_back(nodes_.size() - 1);
      nodes_[at].child_tags.push_back(key_tag(key));
      at = nodes_.size() - 1;
    }
    nodes_[at].below.push_back(field);
  }
  if (nodes_[at].field >= 0) throw std::logic_error("a JSON field named twice");
  nodes_[at].field = static_cast<int>(field);
}

bool JsonFields::read(std::string_view text, std::span<std::string_view> spans, JsonReader::Mode mode) const {
  if (spans.size() != fields_) throw std::logic_error("one span per JSON field");
  std::fill(spans.begin(), spans.end(), std::string_view());
  JsonReader reader(text, mode);
  if (reader.peek() == '{' && read_object(reader, text, 0, spans) && reader.at_end()) return true;
  std::fill(spans.begin(), spans.end(), std::string_view());
  return false;
}

bool JsonFields::read_object(JsonReader& reader, std::string_view text, std::size_t node,
                             std::span<std::string_view> spans) const {
  if (!reader.enter_object()) return false;
  const Node& parent = nodes_[node];
  const auto child_named = [&](std::string_view name) -> std::size_t {
    // Most keys differ from a child's in length or first byte; only those alike are compared.
    const std::uint32_t tag = key_tag(name);
    for (std::size_t i = 0; i < parent.child_tags.size(); ++i) {
      if (parent.child_tags[i] != tag) continue;
      const std::string& key = nodes_[parent.children[i]].key;
      std::size_t at = 1;
      while (at < key.size() && key[at] == name[at]) ++at;
      if (at >= key.size()) return i;
    }
    return std::string_view::npos;
  };
  std::uint64_t seen = 0;  // the children met so far, as bits (from the 64th on, always counted as met)
  std::string decoded;
  std::string_view key;
  for (bool first = true; reader.next_member(first, key); first = false) {
    std::size_t index = child_named(key);
    // Keys are plain ASCII: a key that spells one with escapes is decoded only when no key matched.
    if (index == std::string_view::npos && !reader.last_string_plain() && JsonReader::raw_has_escape(key)) {
      JsonReader::decode_to(key, decoded);
      index = child_named(decoded);
    }
    if (index == std::string_view::npos) {
      if (!reader.skip_value()) return false;
      continue;
    }
    const Node& child = nodes_[parent.children[index]];
    // A repeated member forgets what the earlier one held; before it, its fields are still empty.
    const std::uint64_t bit = index < 64 ? std::uint64_t{1} << index : 0;
    if (bit == 0 || (seen & bit) != 0) {
      for (std::size_t f : child.below) spans[f] = {};
    }
    seen |= bit;
    std::string_view span;
    if (!child.children.empty() && reader.peek() == '{') {
      const std::size_t start = reader.position();
      if (!read_object(reader, text, parent.children[index], spans)) return false;
      span = std::string_view(text.data() + start, reader.position() - start);
    } else if (!reader.skip_value(&span)) {
      return false;
    }
    if (child.field >= 0) spans[static_cast<std::size_t>(child.field)] = span;
  }
  return !reader.failed();
}

}  // namespace tolvek::core
