#pragma once
// Combining the rule sections of the personal store with those of the project's cached rules.
#include "core/value.hpp"
#include "rules/document.hpp"

namespace tolvek::services::context_resolution {

using core::Value;

// The rules engine merges the sections, since the hooks merge them too (rules/document.hpp).
using rules::merge_rule_sections;

// One list of doc items: the personal docs in their order, each replaced in place by a synced doc
// of the same "contextType" (the same slug), then the synced docs that replace none. Items without
// a text "contextType" are kept as they come. An argument that is not a list counts as empty.
Value merge_docs(const Value& personal, const Value& synced);

}  // namespace tolvek::services::context_resolution
