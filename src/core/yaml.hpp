#pragma once
// YAML load and dump (libyaml) with YAML 1.1 implicit typing as Python's safe loader reads it.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::core {

struct YamlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Safe load of one document: an empty document is null; timestamps stay text; a duplicate key
// keeps its first position and its last value; aliases and nesting are bounded. Throws YamlError.
Value load_yaml(std::string_view text);
// nullopt when the text does not parse.
std::optional<Value> try_load_yaml(std::string_view text) noexcept;

struct YamlDumpOptions {
  bool sort_keys = false;      // false: insertion order
  bool allow_unicode = true;   // false: non-ASCII written as escapes in double-quoted scalars
  int indent = 2;
};

// Block style; `{}` and `[]` inline; a string that would read back as another type is quoted.
// load_yaml(dump_yaml(v)) == v for every value.
std::string dump_yaml(const Value& v, const YamlDumpOptions& options = {});

}  // namespace tolvek::core
