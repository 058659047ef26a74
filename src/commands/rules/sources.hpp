#pragma once
// Where the rules the rules commands show come from: the synced cache of a linked repository
// merged with the personal rules, or the local rules docs of one that is not linked. A cache that
// is missing or unusable is reported with an error line, and the command then ends with status 1.
#include <filesystem>
#include <optional>
#include <string>

#include "core/value.hpp"

namespace tolvek::commands::rule_commands {

using core::Value;

struct AutoRules {
  std::optional<Value> sections;   // nullopt: the view has nothing to show (it said so, unless quiet)
  Value config = Value::object();  // the repository's local configuration
  int exit_status = 0;             // when `sections` is nullopt: the status the command ends with
};

// The rules of the synced cache (in a linked repository) merged with the personal rules, or the
// local rules docs / the setup hint of a repository that is not linked. Exit status 1, after the
// error line, when a linked repository has no cache folder or no rules cache, when the rules cache
// can't be read or parsed, or when the local rules docs can't be shown.
[[nodiscard]] AutoRules legacy_auto_rules(const std::optional<std::string>& rule_id,
                                          const std::optional<std::string>& category, bool quiet = false);

struct RulesCache {
  std::optional<Value> document;  // nullopt: no cache, or an unusable one
  bool unusable = false;          // it exists but can't be read as UTF-8 or is not valid YAML
};

// The repository's rules cache as a value. An unusable cache is reported with one error line.
[[nodiscard]] RulesCache read_rules_cache(const std::filesystem::path& repo_root);

}  // namespace tolvek::commands::rule_commands
