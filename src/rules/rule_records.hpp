#pragma once
// The shapes rules take: section maps (the cached rules document and the personal rules file), flat
// rows (the personal store and the platform) and RuleItem records (the JSON contract).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"
#include "protocol/json_envelope.hpp"
#include "rules/document.hpp"

namespace tolvek::rules {

using core::Value;
using protocol::json_envelope::RuleItem;

// One record from a raw rule map (camel- or snake-case keys; any other key is carried as an
// extra field). Text fields holding a number or a boolean take its text; a list or map where
// text belongs throws core::InvalidInput.
RuleItem public_rule(const Value& raw, std::string_view default_scope, const Value& default_scope_id);

// Every rule of the seven sections, section by section; an entry that is not a map becomes a
// rule whose description is its text. A section value that is not a map is skipped.
std::vector<RuleItem> flatten_rule_sections(const Value& data, std::string_view default_scope,
                                            const Value& default_scope_id);

// The cached document's sections with each map entry marked as the project's ("source" and
// "scopeId", unless the entry has its own): what the project's rows are built from.
Value project_rule_sections(const Value& cached, const Value& project_id);

// The personal rules file's sections with each map entry marked "source": "personal".
Value personal_rule_sections(const Value& personal);

// The records back as a section map, keyed by slug (or id when a record has no slug).
Value rules_sections(const std::vector<RuleItem>& items);

}  // namespace tolvek::rules
