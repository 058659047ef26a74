#pragma once
// The one value type for plain maps and lists, and the Python-flavoured semantics the tool's
// formats are defined in ("text form", "quoted form", truthiness, loose equality).
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvek::core {

using Value = nlohmann::ordered_json;

// Python truthiness: null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const Value& v);

// Python str(): text unchanged; ints in decimal; floats as Python's repr (1.0, 1e+16, inf, nan);
// true/false as True/False; null as None; lists and maps as Python prints them (elements in
// quoted form).
std::string text_form(const Value& v);

// Python repr(): strings get Python's quote choice and escapes, other values as in text_form.
// Printability follows Python's str.isprintable() (Unicode categories via utf8proc). A byte that
// is not UTF-8 is shown as \xNN.
std::string quoted_form(const Value& v);
std::string quoted_form(std::string_view s);
std::string quoted_form(const std::string& s);  // text, not a Value
std::string quoted_form(const char* s);

// Shortest text that reads back as the same double, in Python's repr layout.
std::string float_text(double d);

// Python ==: 1 == 1.0 == true, maps compare regardless of key order, lists element-wise.
[[nodiscard]] bool values_equal(const Value& a, const Value& b);

// Lookups that never throw: null/absent when `map` is not an object or lacks `key`.
const Value* find(const Value& map, std::string_view key);
// The entry as text when it is a string, else `fallback`.
std::string get_string(const Value& map, std::string_view key, std::string_view fallback = "");
// The entry when `map` holds it (even null), else `fallback`.
Value get(const Value& map, std::string_view key, const Value& fallback = nullptr);

// Builds a map from entries in reading order: a repeated key keeps its first position and takes
// its last value. The map type's entries hold a const key, so a growing map copies every value it
// holds; the builder keeps movable entries instead and moves each one into the map once. Keys are
// found through a hash index once the map has more than a few, so building is linear.
class MapBuilder {
 public:
  void put(std::string key, Value value);
  std::size_t size() const { return entries_.size(); }
  Value finish() &&;

 private:
  std::vector<std::pair<std::string, Value>> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // empty while the map is small
};

}  // namespace tolvek::core
