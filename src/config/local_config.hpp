#pragma once
// The repository's local configuration: which project it is linked to, where the credential
// comes from, the wired agents and the `harness` switches. It names only where the key lives,
// never the key, so it may be committed.
#include <filesystem>
#include <optional>
#include <string>

#include "core/value.hpp"

namespace tolvek::config {

// The local configuration (paths::local_config) as a map; an empty map when absent or malformed.
[[nodiscard]] core::Value load_local_config(const std::filesystem::path& repo_root);
// Writes the whole map (insertion order kept) atomically; creates its folder when missing.
void save_local_config(const std::filesystem::path& repo_root, const core::Value& config);
[[nodiscard]] bool local_config_exists(const std::filesystem::path& repo_root);
// The project a loaded configuration links the repository to: its `project_id` when truthy, else
// null (local mode). The one reading of "linked": sync and the pre-commit gate both go by it.
[[nodiscard]] core::Value linked_project(const core::Value& config);

// When this machine last synced: the per-machine stamp (paths::last_sync_stamp), else the
// "last_sync" that older versions wrote into the local configuration. nullopt when neither holds
// text.
[[nodiscard]] std::optional<std::string> load_last_sync(const std::filesystem::path& repo_root);
// Records a sync's time in the per-machine stamp, atomically and never through a link that leads
// out of the repository (core::Failure). The committed configuration is not touched,
// so a sync leaves the working tree as it was. Throws std::system_error when the write fails.
void save_last_sync(const std::filesystem::path& repo_root, const std::string& when);

// Moves an older single-file configuration (paths::legacy_dir, or a file where the tool folder
// belongs) to paths::local_config. An existing configuration wins and the old file stays.
void migrate_tolvek_file_to_dir(const std::filesystem::path& repo_root);

}  // namespace tolvek::config
