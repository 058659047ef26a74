#pragma once
// Combining the rule sections of the personal store with those of the project's cached rules.
#include "core/value.hpp"

namespace tolvek::services::context_resolution {

using core::Value;

// One section map holding the rules of both, sections in the cached document's canonical order
// ("principles" … "guardrails"). Only those seven sections are kept, only when their value is a
// map, and only when the result holds at least one entry in them: the result is an empty map
// when neither side holds a rule, never null. A slug present on both sides keeps the personal
// entry's place and takes the project's entry, since the project's rules are the shared ones.
// Either argument may be any value; one that is not a map counts as empty.
Value merge_rule_sections(const Value& personal, const Value& project);

// One list of doc items: the personal docs in their order, each replaced in place by a synced doc
// of the same "contextType" (the same slug), then the synced docs that replace none. Items without
// a text "contextType" are kept as they come. An argument that is not a list counts as empty.
Value merge_docs(const Value& personal, const Value& synced);

}  // namespace tolvek::services::context_resolution
