/*
 * Answers questions about dot paths and files for the monitoring views: which state entry a path
 * means, what to call it, how entries nest, and which elements cover a folder. Paths are split at
 * their first dot, and the state is searched with that category and remainder. Tree building and
 * naming both rest on this search, and both treat an unresolved path as an entry without fields.
 * The functions keep no state between calls.
 */
#include "commands/views/monitor_data.hpp"

#include <map>
#include <set>

#include "core/text.hpp"

namespace tolvek::commands::views {

namespace {

// (category, the rest after its first ".").
std::pair<std::string, std::string> split_category(std::string_view dot_path) {
  const auto dot = dot_path.find('.');
  if (dot == std::string_view::npos) return {std::string(dot_path), ""};
  return {std::string(dot_path.substr(0, dot)), std::string(dot_path.substr(dot + 1))};
}

const Value* map_at(const Value& map, std::string_view key) {
  const Value* v = core::find(map, key);
  return v && v->is_object() ? v : nullptr;
}

// For data_model.entities.Account the slug is Account, the 9 characters of "entities." being cut
// off. Other paths keep the whole remainder, and a path without a dot is its own slug.
std::string slug_of(std::string_view dot_path) {
  auto [category, rest] = split_category(dot_path);
  if (category == "data_model" && rest.starts_with("entities.")) return rest.substr(9);
  return rest.empty() ? category : rest;
}

}  // namespace

Value resolve_dot_path(const Value& state_data, std::string_view dot_path) {
  auto [category, rest] = split_category(dot_path);
  const Value* section = map_at(state_data, category);
  // A bare category is not an entry, so it resolves to null even when its section exists.
  if (!section || rest.empty()) return nullptr;
  if (category == "architecture") {
    if (const Value* elements = map_at(*section, "elements")) {
      if (const Value* element = map_at(*elements, rest)) return *element;
    }
  }
  // The whole remainder is tried as one key before it is split, so an entry found that way wins
  // over a nested one.
  if (const Value* entry = map_at(*section, rest)) return *entry;
  // Nested sections such as data_model.entities.<slug>.
  const Value* node = section;
  for (const std::string& part : core::split(rest, ".")) {
    node = map_at(*node, part);
    if (!node) return nullptr;
  }
  return *node;
}

std::vector<std::pair<std::string, int>> build_element_tree(const std::vector<std::string>& dot_paths,
                                                            const Value& state_data) {
  const std::set<std::string> present(dot_paths.begin(), dot_paths.end());
  std::map<std::string, std::vector<std::string>> children;
  std::vector<std::string> roots;
  for (const std::string& path : dot_paths) {
    const Value entry = resolve_dot_path(state_data, path);
    const Value* parent = core::find(entry, "parent");
    std::string parent_path;
    if (parent && parent->is_string() && !parent->get_ref<const std::string&>().empty()) {
      const auto slug = slug_of(path);
      // Swaps the path's own slug for the parent's: architecture.ledger-core with parent
      // api-server gives architecture.api-server, so a parent is looked for only under the same
      // prefix.
      parent_path = path.substr(0, path.size() - slug.size()) + parent->get<std::string>();
    }
    // A parent that is not among the given paths, or is the path itself, makes the element a root
    // instead of hiding it.
    if (!parent_path.empty() && parent_path != path && present.contains(parent_path)) {
      children[parent_path].push_back(path);
    } else {
      roots.push_back(path);
    }
  }

  std::vector<std::pair<std::string, int>> rows;
  std::set<std::string> placed;
  auto place = [&](auto&& self, const std::string& path, int depth) -> void {
    // Placing each path once drops duplicates and ends cycles. If a and b name each other, a is
    // placed at depth 0, b under it at depth 1, and the step back to a stops here.
    if (!placed.insert(path).second) return;
    rows.emplace_back(path, depth);
    for (const std::string& child : children[path]) self(self, child, depth + 1);
  };
  for (const std::string& root : roots) place(place, root, 0);
  // Elements caught in a parent cycle have no root; show them flat rather than lose them.
  for (const std::string& path : dot_paths) place(place, path, 0);
  return rows;
}

std::string get_element_display_name(std::string_view dot_path, const Value& state_data) {
  const Value entry = resolve_dot_path(state_data, dot_path);
  // Name wins over title. An empty or non-string value is passed over, and the slug is the last
  // resort.
  for (const char* key : {"name", "title"}) {
    const Value* v = core::find(entry, key);
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
  }
  return slug_of(dot_path);
}

// Climbs from the file's folder towards the top, and the nearest folder with elements wins. For
// src/api/app.py it tries src/api/, src/api, src/ and src; the file path itself is not tried. A
// key with an empty list does not end the climb.
std::vector<std::string> lookup_elements(std::string_view rel_path, const ElementIndex& file_to_elements) {
  std::string folder(rel_path);
  while (true) {
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return {};
    folder.resize(slash);
    for (const std::string& key : {folder + "/", folder}) {
      const auto found = file_to_elements.find(key);
      if (found != file_to_elements.end() && !found->second.empty()) return found->second;
    }
  }
}

}  // namespace tolvek::commands::views
