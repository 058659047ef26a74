#include "core/front_matter.hpp"

#include <vector>

#include "core/text.hpp"
#include "core/yaml.hpp"

namespace tolvek::core {

FrontMatterSplit split_front_matter(std::string_view content) {
  FrontMatterSplit split;
  if (content.substr(0, 3) != "---") return split;
  const std::vector<std::string> parts = core::split(content, "---", 2);
  if (parts.size() < 3) return split;
  split.found = true;
  split.block = try_load_yaml(parts[1]);
  split.rest = parts[2];
  return split;
}

std::string emit_front_matter(const Value& metadata, std::string_view body) {
  return "---\n" + strip(dump_yaml(metadata)) + "\n---\n\n" + strip(body) + "\n";
}

}  // namespace tolvek::core
