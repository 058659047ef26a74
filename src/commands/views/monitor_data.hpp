#pragma once
#include <filesystem>
// Element look-ups over the cached architecture state for the impact views: where a dot path's
// entry lies, how touched elements nest, the name each one is shown by, and which elements a file
// that the map does not name belongs to.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace tolvek::commands::views {

using core::Value;

// The state entry at a dot path ("architecture.<slug>" in either architecture layout,
// "data_model.entities.<slug>", "<section>.<slug>") when it is a map; null otherwise.
Value resolve_dot_path(const Value& state_data, std::string_view dot_path);

// The dot paths of one category as a tree: each element follows its parent (its "parent" slug)
// when the parent is among them, one level deeper. Every dot path appears exactly once.
[[nodiscard]] std::vector<std::pair<std::string, int>> build_element_tree(const std::vector<std::string>& dot_paths,
                                                                          const Value& state_data);

// The entry's "name" or "title" when set, else its slug.
std::string get_element_display_name(std::string_view dot_path, const Value& state_data);

// Repository-relative file path ("/" separators) to the dot paths the cached map assigns to it.
using ElementIndex = std::map<std::string, std::vector<std::string>>;

// The elements of a file that the index does not name itself: those of the deepest folder of the
// index (a key ending in "/", or naming a folder the file lies in) that holds it. Empty when no
// folder of the index holds the file: a new file beside mapped ones is not guessed into them.
std::vector<std::string> lookup_elements(std::string_view rel_path, const ElementIndex& file_to_elements);

}  // namespace tolvek::commands::views
