#pragma once
// Where the rules the rules commands show come from: the synced cache of a linked repository
// merged with the personal rules, or the local rules docs of one that is not linked. These end
// the command with an error line when the cache is missing or unusable.
#include <filesystem>
#include <optional>
#include <string>

#include "core/value.hpp"

namespace tolvek::commands::rule_commands {

using core::Value;

struct AutoRules {
  std::optional<Value> sections;  // nullopt: the view has nothing to show (it said so, unless quiet)
  Value config = Value::object();  // the repository's local configuration
};

// The rules of the synced cache (in a linked repository) merged with the personal rules, or the
// local rules docs / the setup hint of a repository that is not linked. Ends the command
// (cli::Exit 1) when a linked repository has no cache folder or no rules cache, or when the rules
// cache can't be read or parsed.
AutoRules _legacy_auto_rules(const std::optional<std::string>& rule_id, const std::optional<std::string>& category,
                             bool quiet = false);

// The repository's rules cache as a value: nullopt when missing; ends the command (cli::Exit 1)
// with one error line when it exists but can't be read as UTF-8 or is not valid YAML.
[[nodiscard]] std::optional<Value> _read_rules_cache(const std::filesystem::path& repo_root);

}  // namespace tolvek::commands::rule_commands
