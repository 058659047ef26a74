#pragma once
// The cached rules document (.tolvek/.platform/tolvekrules.yaml): its one reader, its sections and
// whether a rule in it is retired. Every reader of the document goes through here.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tolvek::rules {

using core::Value;

struct RuleSection {
  std::string_view key;
  std::string_view rule_type;
};

// The document's sections in the order they are read, with the rule type of their entries.
inline constexpr std::array<RuleSection, 7> RULE_SECTION_ORDER{{
    {"principles", "principle"},
    {"process", "process"},
    {"adrs", "adr"},
    {"checks", "check"},
    {"invariants", "check"},
    {"constraints", "constraint"},
    {"guardrails", "constraint"},
}};

namespace detail {
constexpr std::size_t count_semantic_sections() {
  std::size_t n = 0;
  for (const auto& s : RULE_SECTION_ORDER) n += s.rule_type != "constraint" ? 1 : 0;
  return n;
}
}  // namespace detail

// The sections whose rules need judgment rather than a mechanical check.
inline constexpr auto SEMANTIC_RULE_SECTIONS = [] {
  std::array<RuleSection, detail::count_semantic_sections()> out{};
  std::size_t i = 0;
  for (const auto& s : RULE_SECTION_ORDER) {
    if (s.rule_type != "constraint") out[i++] = s;
  }
  return out;
}();

// A rule whose lower-cased status is one of these is retired.
inline constexpr std::array<std::string_view, 3> INACTIVE_RULE_STATUSES{"superseded", "deprecated", "rejected"};

// True when the rule entry is retired: its "status" ("active" when absent), in text form and
// lower-cased, is one of INACTIVE_RULE_STATUSES. An entry that is not a map is active.
bool is_inactive(const Value& entry);

// A rule that needs judgment, for a reminder: its slug, type and the first of its description,
// title and name that is set.
struct SemanticRule {
  std::string slug;
  std::string rule_type;
  std::string label;  // plain text, not markup
  bool operator==(const SemanticRule&) const = default;
};

// The active rules of the semantic sections of a section map, in section order; a slug is taken
// once, from the first section that holds it (an entry that is not a map counts as an empty one).
std::vector<SemanticRule> collect_semantic_rules(const Value& data);

// One section map holding the rules of both, sections in RULE_SECTION_ORDER. Only those seven
// sections are kept, only when their value is a map, and only when the result holds at least one
// entry in them: the result is an empty map when neither side holds a rule, never null. A slug
// present on both sides keeps the personal entry's place and takes the project's entry, since the
// project's rules are the shared ones. Either argument may be any value; one that is not a map
// counts as empty.
Value merge_rule_sections(const Value& personal, const Value& project);

// The cached document as parsed (any YAML value, null for an empty file), or nullopt when there is
// no file. Throws core::Failure when it exists but cannot be reached or read (the message says why:
// "it is not a regular file", "not valid UTF-8", ...), core::ParseError when it is not valid YAML.
[[nodiscard]] std::optional<Value> read_rules_document(const std::filesystem::path& repo_root);

// The cached document when it holds a map; nullopt when the file is missing or holds anything
// else. Throws as read_rules_document does.
[[nodiscard]] std::optional<Value> read_rules_map(const std::filesystem::path& repo_root);

// read_rules_map for readers that only want what is usable: nullopt on any failure.
[[nodiscard]] std::optional<Value> load_rules_map(const std::filesystem::path& repo_root) noexcept;

}  // namespace tolvek::rules
