#pragma once
// YAML load and dump (libyaml) with YAML 1.1 implicit typing as Python's safe loader reads it.
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::core {

// Safe load of one document: an empty document is null; timestamps stay text; a duplicate key
// keeps its first position and its last value; aliases and nesting are bounded. Throws core::ParseError.
//
// Only the first document of a stream is read; later ones are not looked at. Plain scalars are
// typed by YAML 1.1 rules exactly as Python's safe loader does ("yes"/"on" are booleans, "010" is
// 8, "1:30" is 90, "1e3" is text); the tags !!str !!int !!float !!bool !!null !!seq !!map are
// honoured, !!timestamp and !!binary stay text, !!set is a mapping of nulls, !!omap/!!pairs a list
// of [key, value] lists, any other tag is an error. Merge keys ("<<") work as in Python. A key
// that is not text (1, true, null, 1.5) becomes its text form ("1", "True", "None", "1.5"); a
// list or mapping as a key is an error. Integers beyond 64 bits become the nearest double. Aliases
// may expand to at most 1,000,000 extra nodes (64 MiB of text) and nesting to 512 levels, so an
// alias bomb fails at once. Input that is not UTF-8 is an error.
[[nodiscard]] Value load_yaml(std::string_view text);
// nullopt when the text does not parse.
[[nodiscard]] std::optional<Value> try_load_yaml(std::string_view text) noexcept;

struct YamlDumpOptions {
  bool sort_keys = false;     // false: insertion order
  bool allow_unicode = true;  // false: non-ASCII written as escapes in double-quoted scalars
  int indent = 2;
};

// Block style; `{}` and `[]` inline; a string that would read back as another type is quoted.
// load_yaml(dump_yaml(v)) == v for every value.
//
// The text is what Python's safe_dump(default_flow_style=False) writes: lists inside a mapping are
// not indented, single quotes are preferred, double quotes with escapes for control characters
// (and non-ASCII without allow_unicode), lines folded near 80 columns, floats as 1.0, 1.0e+16,
// .inf, .nan, and a plain scalar document ends with "...". One difference: NEL, LS and PS are
// always escaped in double quotes, because libyaml would read them back as spaces otherwise. Bytes
// that are not UTF-8 are written as U+FFFD.
std::string dump_yaml(const Value& v, const YamlDumpOptions& options = {});

// `value` as one double-quoted scalar for a hand-built header line: every character that could
// end the scalar, start a new line or (as a run of three "-") end a front-matter block is escaped.
std::string yaml_double_quoted(std::string_view value);
// `value` as it stands when it reads back as the same text on one line (a plain scalar), otherwise
// yaml_double_quoted.
std::string yaml_scalar(std::string_view value);

}  // namespace tolvek::core
