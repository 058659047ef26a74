#pragma once
// The `state` command group: `state show` prints the cached architecture state, and
// `state impact --live` watches the working tree and shows, as files change, the architecture
// elements they belong to, the rules that apply to them and the files themselves.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "commands/state/monitor.hpp"

namespace tolvek::commands::state {

namespace fs = std::filesystem;
using core::Value;

cli::Command state_command();

// File path to dot paths, from the cached map (a dot path to a list of file entries: a path, or a
// map with "file"). Paths are brought into the repository-relative "/" form.
[[nodiscard]] state::ElementIndex build_file_to_elements(const Value& map_data, const fs::path& repo_root);

// The index's staged files and where they lie: {"staged_files": [...], "affected_elements":
// [sorted element names], "unmapped_files": [...]}. A failed git read counts as nothing staged.
Value derive_staged_impact(const fs::path& repo_root);

namespace detail {
// For each of `files`, the active rules of the cached rules document whose `scope` or `paths`
// (beside the rule, or in its "condition" or "config") name it: a pattern without wildcards names
// a file or a folder, one with wildcards is a glob of the constraint checks. Each rule map holds
// "slug", "type" (the rule type of its section) and "label" (its description, title or name, else
// its slug).
[[nodiscard]] state::RuleIndex build_file_to_rules(const Value& rules_data, const std::vector<std::string>& files);
}  // namespace detail

}  // namespace tolvek::commands::state
