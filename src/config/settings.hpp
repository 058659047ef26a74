#pragma once
// The user's tool folder (~/.tolvek) and the global configuration kept in it.
#include <filesystem>

#include "core/value.hpp"

namespace tolvek::config {

// ~/.tolvek (TOLVEK_HOME overrides it, for tests and sandboxes).
std::filesystem::path get_config_dir();
std::filesystem::path global_config_path();  // ~/.tolvek/config.yaml

// The global configuration as a map; an empty map when there is none or it does not parse.
[[nodiscard]] core::Value load_config();
// Saves the whole map atomically, mode 0600 (folder 0700). Throws std::system_error.
void save_config(const core::Value& config);

}  // namespace tolvek::config
