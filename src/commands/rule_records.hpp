#pragma once
// The shapes rules take in the rules commands: section maps (the cached rules document and the
// personal rules file), flat rows (the personal store and the platform) and RuleItem records
// (the JSON contract), and the gathering of the rules that an unscoped `rules show` displays.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/json_envelope.hpp"
#include "core/value.hpp"
#include "rules/document.hpp"

namespace tolvek::commands::rule_commands {

using core::Value;
using json_envelope::RuleItem;

// The section (of rules::RULE_SECTION_ORDER) a record of `rule_type` is filed under; "checks"
// for any unknown type.
std::string_view _section_for_rule_type(std::string_view rule_type);

// One record from a raw rule map (camel- or snake-case keys; any other key is carried as an
// extra field). Text fields holding a number or a boolean take its text; a list or map where
// text belongs raises json_envelope::ValidationError.
RuleItem _public_rule(const Value& raw, std::string_view default_scope, const Value& default_scope_id);

// Every rule of the seven sections, section by section; an entry that is not a map becomes a
// rule whose description is its text. A section value that is not a map is skipped.
std::vector<RuleItem> _flatten_rule_sections(const Value& data, std::string_view default_scope,
                                             const Value& default_scope_id);

// The cached document's sections with each map entry marked as the project's ("source" and
// "scopeId", unless the entry has its own): what the project's rows are built from.
Value _project_rule_sections(const Value& cached, const Value& project_id);

// The records back as a section map, keyed by slug (or id when a record has no slug).
Value _rules_sections(const std::vector<RuleItem>& items);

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
std::optional<Value> _read_rules_cache(const std::filesystem::path& repo_root);

}  // namespace tolvek::commands::rule_commands
