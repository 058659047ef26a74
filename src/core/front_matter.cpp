#include "core/front_matter.hpp"

#include "core/text.hpp"
#include "core/yaml.hpp"

namespace tolvek::core {

namespace {

// True when `line` is "---" followed by nothing but spaces, tabs or a carriage return.
bool is_delimiter_line(std::string_view line) {
  if (line.substr(0, 3) != "---") return false;
  return line.substr(3).find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

FrontMatterSplit split_front_matter(std::string_view content) {
  FrontMatterSplit split;
  const std::size_t first_end = content.find('\n');
  if (first_end == std::string_view::npos || !is_delimiter_line(content.substr(0, first_end))) return split;
  // The block ends at the next line that is a delimiter itself: a "---" inside a value does not.
  for (std::size_t start = first_end + 1; start <= content.size();) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    if (is_delimiter_line(content.substr(start, end - start))) {
      split.found = true;
      split.block = try_load_yaml(content.substr(3, start - 3));
      split.rest = std::string(content.substr(start + 3));
      return split;
    }
    start = end + 1;
  }
  return split;
}

std::string emit_front_matter(const Value& metadata, std::string_view body) {
  return "---\n" + strip(dump_yaml(metadata)) + "\n---\n\n" + strip(body) + "\n";
}

}  // namespace tolvek::core
