#include "core/json_fields.hpp"

#include <algorithm>
#include <stdexcept>

namespace tolvek::core {

JsonFields::JsonFields(std::initializer_list<Path> paths) {
  nodes_.emplace_back();
  for (const Path& path : paths) {
    if (path.size() == 0) throw std::logic_error("a JSON field needs a key");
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
        nodes_.push_back(Node{std::string(key), -1, {}, {}});
        nodes_[at].children.push_back(nodes_.size() - 1);
        at = nodes_.size() - 1;
      }
      nodes_[at].below.push_back(field);
    }
    if (nodes_[at].field >= 0) throw std::logic_error("a JSON field named twice");
    nodes_[at].field = static_cast<int>(field);
  }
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
  const std::vector<std::size_t>& children = nodes_[node].children;
  const auto child_named = [&](std::string_view name) -> const Node* {
    for (std::size_t c : children) {
      // Keys are short: compared in place rather than with a call.
      const std::string& key = nodes_[c].key;
      if (key.size() != name.size()) continue;
      std::size_t i = 0;
      while (i < key.size() && key[i] == name[i]) ++i;
      if (i == key.size()) return &nodes_[c];
    }
    return nullptr;
  };
  std::string decoded;
  std::string_view key;
  for (bool first = true; reader.next_member(first, key); first = false) {
    const Node* child = child_named(key);
    // Keys are plain ASCII: a key that spells one with escapes is decoded only when no key matched.
    if (!child && key.find('\\') != std::string_view::npos) {
      JsonReader::decode_to(key, decoded);
      child = child_named(decoded);
    }
    if (!child) {
      if (!reader.skip_value()) return false;
      continue;
    }
    for (std::size_t f : child->below) spans[f] = {};
    std::string_view span;
    if (!child->children.empty() && reader.peek() == '{') {
      const std::size_t start = reader.position();
      if (!read_object(reader, text, static_cast<std::size_t>(child - nodes_.data()), spans)) return false;
      span = text.substr(start, reader.position() - start);
    } else if (!reader.skip_value(&span)) {
      return false;
    }
    if (child->field >= 0) spans[static_cast<std::size_t>(child->field)] = span;
  }
  return !reader.failed();
}

}  // namespace tolvek::core
