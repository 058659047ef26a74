#pragma once
// The `rules` command group: rule context for agents' hooks, and show, add and check for people
// and the desktop app.
#include <filesystem>
#include <optional>

#include "cli/cli.hpp"
#include "core/value.hpp"

namespace tolvek::commands::rule_commands {

cli::Command rules_command();

cli::Command rules_context_command();
cli::Command rules_show_command();
cli::Command rules_add_command();
cli::Command rules_check_command();

// The cached rules document as a map, or nullopt when missing, unreadable or not a map.
std::optional<core::Value> load_cached_rules(const std::filesystem::path& repo_root);

}  // namespace tolvek::commands::rule_commands
