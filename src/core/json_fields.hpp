#pragma once
// The members a reader of agents' logs needs from one JSON object, found in one pass and handed
// out where they lie: each field is named by its path of object keys from the top ({"payload",
// "info", "total_token_usage"}) and given as the span of its value in the text (a string with its
// quotes, escapes as written). Nothing is built.
//
// In Check mode the pass checks the whole text as parse_json would, so a text parse_json refuses
// gives no fields at all: a record is read whole or not at all. In Skim mode (see JsonReader)
// nothing is checked, and the fields of valid text are exactly those Check gives.
//
// Repeated keys count as parse_json counts them, the last value wins: a later repetition of a key
// on a field's path forgets what the earlier one held, and a path through a value that is not an
// object finds nothing.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"

namespace tolvek::core {

class JsonFields {
 public:
  using Path = std::initializer_list<std::string_view>;

  // The fields, in the order their spans are given. Every path names at least one key.
  JsonFields(std::initializer_list<Path> paths);
  // The same from paths held in a table.
  explicit JsonFields(std::span<const std::vector<std::string_view>> paths);

  std::size_t size() const { return fields_; }

  // Reads the object `text` into `spans` (size() of them; empty for a field the text lacks).
  // False when the text is not one JSON object (in Check mode: not one parse_json accepts).
  [[nodiscard]] bool read(std::string_view text, std::span<std::string_view> spans,
                          JsonReader::Mode mode = JsonReader::Mode::Check) const;

  // ---- A span's kind, from its first character (the span of a value a read gave).
  static bool is_object(std::string_view span) { return !span.empty() && span.front() == '{'; }
  static bool is_array(std::string_view span) { return !span.empty() && span.front() == '['; }
  static bool is_number(std::string_view span) {
    return !span.empty() && (span.front() == '-' || (span.front() >= '0' && span.front() <= '9'));
  }
  // A string's raw text (between the quotes, escapes as written), or nullopt for another kind.
  static std::optional<std::string_view> raw_string(std::string_view span) {
    if (span.size() < 2 || span.front() != '"') return std::nullopt;
    return std::string_view(span.data() + 1, span.size() - 2);
  }

 private:
  struct Node {
    std::string key;
    int field = -1;  // the field this path ends at, or -1
    std::vector<std::size_t> children;
    std::vector<std::size_t> below;         // the fields at and under this node
    std::vector<std::uint32_t> child_tags;  // each child's key length and first byte, in order
  };

  void add(std::span<const std::string_view> path);
  [[nodiscard]] bool read_object(JsonReader& reader, std::string_view text, std::size_t node,
                                 std::span<std::string_view> spans) const;

  std::vector<Node> nodes_;  // nodes_[0]: the top-level object
  std::size_t fields_ = 0;
};

}  // namespace tolvek::core
