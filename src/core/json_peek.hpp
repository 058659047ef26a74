#pragma once
// A quick look into one JSON object text without building it: the text values of a few members
// of the object and of one member object inside it. Readers of large JSON-lines logs use it to
// pass over the many records they ignore, at about the speed of searching for quote marks, and
// parse in full only the records they act on.
//
// The look does not check the text: broken JSON may give any answer. A caller must therefore
// parse a record in full before acting on it, and pass over a record on the look's word only
// when it would ignore that record whether or not it parses.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tolvek::core {

inline constexpr std::size_t JSON_PEEK_MAX_KEYS = 4;

struct JsonPeek {
  // False when the text is some other JSON value.
  bool is_object = false;
  // For each of the asked top-level keys, in order: its value when the object's last member of
  // that name is a string (a view into the text, still in its JSON spelling, which holds no
  // escape), else nullopt.
  std::array<std::optional<std::string_view>, JSON_PEEK_MAX_KEYS> top{};
  // Whether the last member named `nested_key` is an object, and the same look into it.
  bool nested_is_object = false;
  std::array<std::optional<std::string_view>, JSON_PEEK_MAX_KEYS> nested{};
};

// nullopt when the look cannot answer for sure (a key, or a value asked for, written with an
// escape; text it cannot follow): parse the text in full then. At most JSON_PEEK_MAX_KEYS keys
// per list.
std::optional<JsonPeek> peek_json_object(std::string_view text, std::span<const std::string_view> top_keys,
                                         std::string_view nested_key = {},
                                         std::span<const std::string_view> nested_keys = {});

}  // namespace tolvek::core
