#pragma once
// The `spec` command group: `new` scaffolds a change spec under .tolvek/changes/<slug>/, `show`
// (and its hidden older name `list`) shows the project's domain specs, and the upgrade of change
// specs from the older specs/ layout to deltas/ that the synchronisation runs.
#include <filesystem>
#include <string>

#include "cli/cli.hpp"
#include "core/value.hpp"

namespace tolvek::commands::spec {

cli::Command spec_command();

// Renames specs/ to deltas/ in every change spec, printing a notice per rename and a warning per
// conflict or failed rename. Returns {"upgraded", "skipped_already", "skipped_conflict"}.
core::Value auto_migrate_specs_to_deltas(const std::filesystem::path& repo_root);

namespace detail {
// The design document's list of architecture elements from the cached state document, or ""
// when there is none (missing, unreadable or malformed document included).
std::string get_affected_elements(const std::filesystem::path& repo_root);
}  // namespace detail

}  // namespace tolvek::commands::spec
