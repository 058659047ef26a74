/*
 * Reads the cached rules file and reduces parsed rule maps to what callers need. The readers are
 * stacked: read_rules_document turns bytes into a value or throws, read_rules_map keeps maps
 * alone, and load_rules_map turns any exception into nullopt. The other functions work on values
 * already parsed and walk the header's section tables, whose order therefore decides the order of
 * their results.
 */
#include "rules/document.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>

#include "config/paths.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"

namespace tolvek::rules {

namespace fs = std::filesystem;

// The comparison is exact after lower-casing and nothing is trimmed: "REJECTED" is retired, "
// deprecated" with its leading space is active.
bool is_inactive(const Value& entry) {
  const Value* status = entry.is_object() ? core::find(entry, "status") : nullptr;
  const std::string lowered = core::lower(status ? core::text_form(*status) : std::string("active"));
  return std::find(INACTIVE_RULE_STATUSES.begin(), INACTIVE_RULE_STATUSES.end(), lowered) !=
         INACTIVE_RULE_STATUSES.end();
}

std::vector<SemanticRule> collect_semantic_rules(const Value& data) {
  std::vector<SemanticRule> result;
  std::set<std::string> seen;
  for (const RuleSection& section : SEMANTIC_RULE_SECTIONS) {
    const Value* entries = core::find(data, section.key);
    if (!entries || !entries->is_object()) continue;
    for (const auto& [slug, raw] : entries->items()) {
      if (seen.contains(slug)) continue;
      const Value rule = raw.is_object() ? raw : Value::object();
      // Skipped before the slug is recorded in `seen`, so a retired rule does not block an active
      // one with the same slug in a later section.
      if (is_inactive(rule)) continue;
      std::string label;
      for (const char* key : {"description", "title", "name"}) {
        const Value* value = core::find(rule, key);
        // A value that is not truthy is passed over for the next key; when none is left, the rule
        // is still listed with an empty label.
        if (value && core::truthy(*value)) {
          label = core::text_form(*value);
          break;
        }
      }
      result.push_back({slug, std::string(section.rule_type), label});
      seen.insert(slug);
    }
  }
  return result;
}

Value merge_rule_sections(const Value& personal, const Value& project) {
  // The builder finds a slug in constant time: the map type looks each key up from its start.
  const auto overlay = [](core::MapBuilder& into, const Value& sections, std::string_view key) {
    if (!sections.is_object()) return;
    auto it = sections.find(key);
    if (it == sections.end() || !it->is_object()) return;
    for (auto entry = it->begin(); entry != it->end(); ++entry) into.put(entry.key(), entry.value());
  };
  Value merged = Value::object();
  for (const RuleSection& section : RULE_SECTION_ORDER) {
    core::MapBuilder entries;
    // Personal goes first so that the project's put replaces it: {a: 1, b: 2} under {b: 3, c: 4}
    // gives {a: 1, b: 3, c: 4}.
    overlay(entries, personal, section.key);
    overlay(entries, project, section.key);
    if (entries.size() != 0) merged[std::string(section.key)] = std::move(entries).finish();
  }
  return merged;
}

std::optional<Value> read_rules_document(const fs::path& repo_root) {
  const core::FileRead read =
      core::read_workspace_file(repo_root, paths::rules_yaml(repo_root), core::DOCUMENT_READ_LIMIT);
  if (read.missing()) return std::nullopt;
  if (!read.ok()) throw core::Failure("it " + read.reason);
  // Checked ahead of the parser, so bad bytes give this message and not a YAML error.
  if (!core::is_valid_utf8(read.bytes)) throw core::Failure("not valid UTF-8");
  return core::load_yaml(core::normalize_newlines(read.bytes));
}

std::optional<Value> read_rules_map(const fs::path& repo_root) {
  std::optional<Value> document = read_rules_document(repo_root);
  if (!document || !document->is_object()) return std::nullopt;
  return document;
}

std::optional<Value> load_rules_map(const fs::path& repo_root) noexcept {
  // The function is noexcept, so an exception that left it would end the process.
  try {
    return read_rules_map(repo_root);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tolvek::rules
