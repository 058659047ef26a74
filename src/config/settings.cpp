/*
 * Finds the tool's folder, reads config.yaml from it and writes it back with owner-only access.
 */
#include "config/settings.hpp"

#include "core/env.hpp"
#include "core/files.hpp"
#include "core/yaml.hpp"

namespace tolvek::config {

std::filesystem::path get_config_dir() {
  // An empty TOLVEK_HOME counts as unset, so the folder under the home directory is used.
  if (auto dir = core::get_env_nonempty("TOLVEK_HOME")) return std::filesystem::path(*dir);
  return core::home_dir() / ".tolvek";
}

std::filesystem::path global_config_path() { return get_config_dir() / "config.yaml"; }

core::Value load_config() {
  auto text = core::read_text(global_config_path(), core::CONFIG_READ_LIMIT);
  if (!text) return core::Value::object();
  auto value = core::try_load_yaml(*text);
  // Unreadable, malformed and non-map files all give an empty object, so callers can look up keys
  // directly.
  if (!value || !value->is_object()) return core::Value::object();
  return *value;
}

// The file holds the API key in the clear: owner-only, whatever bits an older file had.
void save_config(const core::Value& config) {
  core::ensure_dir(get_config_dir(), 0700);
  core::narrow_folder_to_owner(get_config_dir());
  core::AtomicWriteOptions options;
  options.owner_only = true;
  core::atomic_write(global_config_path(), core::dump_yaml(config), options);
}

}  // namespace tolvek::config
