// The staged side of the impact views; apart from the watcher's look-ups, since it runs git and
// reads the cached map.
#include <set>

#include "commands/state/state.hpp"
#include "commands/views/monitor_data.hpp"
#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "services/workspace_changes.hpp"

namespace tolvek::commands::state {

namespace {

// Gives null for a document that cannot be read, does not parse or is not a map, so the caller
// needs no error path of its own.
Value staged_impact_document(const std::filesystem::path& root, std::string_view name) {
  const core::FileRead read = core::read_workspace_file(root, paths::resolve(root, name), core::DOCUMENT_READ_LIMIT);
  if (!read.ok()) return nullptr;
  auto value = core::try_load_yaml(core::normalize_newlines(core::to_valid_utf8(read.bytes)));
  if (!value || !value->is_object()) return nullptr;
  return *value;
}

}  // namespace

// Returns the three lists even when git fails or nothing is staged; they are then empty.
Value derive_staged_impact(const std::filesystem::path& repo_root) {
  Value impact = Value::object();
  Value staged = Value::array();
  Value unmapped = Value::array();
  std::set<std::string> elements;
  // The result is a map whose keys are the staged paths; just the keys are used here.
  const auto read = services::workspace_changes::get_staged_files_with_status(repo_root);
  if (read.ok() && read.value.is_object() && !read.value.empty()) {
    // Loaded inside the check, so an empty stage costs no document reads.
    const Value map_data = staged_impact_document(repo_root, "tolvekmap.yaml");
    const Value state_data = staged_impact_document(repo_root, "tolvekstate.yaml");
    const views::ElementIndex index = build_file_to_elements(map_data, repo_root);
    for (auto it = read.value.begin(); it != read.value.end(); ++it) {
      const std::string& file = it.key();
      staged.push_back(file);
      auto found = index.find(file);
      // A file without its own key may still lie in a mapped folder, which lookup_elements finds.
      std::vector<std::string> dot_paths = found != index.end() ? found->second : views::lookup_elements(file, index);
      if (dot_paths.empty()) unmapped.push_back(file);
      for (const std::string& dot_path : dot_paths)
        elements.insert(views::get_element_display_name(dot_path, state_data));
    }
  }
  // The set has sorted the display names and merged equal ones, so two files of one element name
  // it once.
  Value names = Value::array();
  for (const std::string& name : elements) names.push_back(name);
  impact["staged_files"] = std::move(staged);
  impact["affected_elements"] = std::move(names);
  impact["unmapped_files"] = std::move(unmapped);
  return impact;
}

}  // namespace tolvek::commands::state
