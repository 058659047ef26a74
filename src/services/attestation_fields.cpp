/*
 * Checks an attestation mapping field by field and collects messages instead of stopping at the
 * first problem. validate_attestation_fields walks the top-level keys in a fixed order and hands
 * the architecture part to a helper that adds to the same two lists. Errors stand for missing or
 * invalid values, warnings for gaps that are merely advised against; the caller decides what to do
 * with either. The name lists in the header drive both the membership tests and most of the
 * messages that quote them.
 */
#include "services/attestation_fields.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/text.hpp"

namespace tolvek::services::attestation_fields {

namespace {

using core::Value;

constexpr std::size_t kSummaryAdvisedMax = 200;

template <std::size_t N>
bool attestation_fields_member(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Blank covers a missing key, a value that is not a string and a string of whitespace alone. A
// false result therefore also means that the pointer is set and holds a string, which callers rely
// on.
bool attestation_fields_blank(const Value* v) {
  return !v || !v->is_string() || core::strip(v->get<std::string>()).empty();
}

// Absent keys pass and keys other than these three are not looked at, so an empty mapping is
// accepted.
bool attestation_fields_list_of_lists(const Value& fact_changes) {
  for (std::string_view key : {"add", "update", "remove"}) {
    const Value* entry = core::find(fact_changes, key);
    if (entry && !entry->is_array()) return false;
  }
  return true;
}

void attestation_fields_check_elements(const Value& architecture, std::vector<std::string>& errors,
                                       std::vector<std::string>& warnings) {
  if (!architecture.is_object()) {
    errors.push_back("changes.architecture must be a mapping");
    return;
  }
  const Value* elements = core::find(architecture, "elements");
  if (!elements) return;
  if (!elements->is_array()) {
    errors.push_back("changes.architecture.elements must be a list");
    return;
  }
  std::size_t index = 0;
  for (const Value& element : *elements) {
    // The index moves on while the label is built, so the `continue` below cannot skip a number:
    // the third element is always elements[2].
    const std::string where = "changes.architecture.elements[" + std::to_string(index++) + "]";
    if (!element.is_object()) {
      errors.push_back(where + " must be a mapping");
      continue;
    }
    if (attestation_fields_blank(core::find(element, "name"))) errors.push_back(where + ".name is required");
    const Value* change = core::find(element, "change");
    // The order of the tests matters: get<std::string>() throws on a value that is not a string,
    // so the type is checked before the name is looked up.
    if (!change || !change->is_string() || !attestation_fields_member(ELEMENT_CHANGES, change->get<std::string>())) {
      // The names are written out here, so a change to ELEMENT_CHANGES must be repeated in this
      // message.
      errors.push_back(where + ".change must be one of added, modified, removed");
    }
    if (attestation_fields_blank(core::find(element, "description"))) {
      warnings.push_back(where + " has no description");
    }
    const Value* facts = core::find(element, "fact_changes");
    if (facts && (!facts->is_object() || !attestation_fields_list_of_lists(*facts))) {
      errors.push_back(where + ".fact_changes must be a mapping of add, update and remove lists");
    }
  }
}

}  // namespace

bool is_provenance_type(const Value& type) {
  // A value that is not a string gives false here instead of an exception from get.
  return type.is_string() && attestation_fields_member(VALID_PROVENANCE_TYPES, type.get<std::string>());
}

bool is_task_type(std::string_view type) { return attestation_fields_member(VALID_TASK_TYPES, type); }

std::string provenance_types_text() {
  Value names = Value::array();
  for (std::string_view name : VALID_PROVENANCE_TYPES) names.push_back(std::string(name));
  return core::text_form(names);
}

StagedDiffHash get_staged_diff_hash(const std::filesystem::path& repo_root) {
  return core::diff::staged_diff_hash(repo_root);
}

std::pair<std::vector<std::string>, std::vector<std::string>> validate_attestation_fields(const Value& attestation) {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  // The lookups below are meant for a mapping, so anything else ends with this single error.
  if (!attestation.is_object()) return {{"the attestation must be a mapping"}, {}};

  const Value* hash = core::find(attestation, "staged_diff_hash");
  if (attestation_fields_blank(hash)) errors.push_back("staged_diff_hash is required");

  const Value* timestamp = core::find(attestation, "timestamp");
  // A missing timestamp gets the same warning as one that does not parse; neither is an error.
  if (!timestamp || !timestamp->is_string() || !core::parse_iso(timestamp->get<std::string>())) {
    warnings.push_back("timestamp is not an ISO 8601 time");
  }

  if (attestation_fields_blank(core::find(attestation, "agent_model"))) {
    errors.push_back("agent_model is required (--model)");
  }

  // provenance, task_type, rules and changes are optional: when the key is absent its block is
  // skipped without a message.
  if (const Value* provenance = core::find(attestation, "provenance")) {
    const Value type = core::get(*provenance, "type");
    if (!provenance->is_object() || !is_provenance_type(type)) {
      errors.push_back("provenance.type must be one of " + provenance_types_text());
    } else if (type.get<std::string>() != "ad-hoc" && attestation_fields_blank(core::find(*provenance, "ref"))) {
      // Reached for the known types other than "ad-hoc", the one type that needs no ref.
      warnings.push_back("provenance has no ref: name the spec, ticket or bug the change answers");
    }
  }

  if (const Value* task = core::find(attestation, "task_type")) {
    if (!task->is_string() || !is_task_type(task->get<std::string>())) {
      errors.push_back("task_type must be one of " +
                       core::join({VALID_TASK_TYPES.begin(), VALID_TASK_TYPES.end()}, ", "));
    }
  }

  if (const Value* rules = core::find(attestation, "rules")) {
    const Value* checked = core::find(*rules, "checked");
    const Value* applicable = core::find(*rules, "applicable");
    if (!rules->is_object() || !checked || !checked->is_boolean()) {
      warnings.push_back("rules should be a mapping with a boolean 'checked' and an 'applicable' list");
    } else if (!checked->get<bool>()) {
      warnings.push_back("rules.checked is false: the staged changes were not reviewed against the rules");
    }
    // Tested apart from the chain above, so one mapping can earn two warnings: one without
    // 'checked' and with a string as 'applicable' gets both.
    if (rules->is_object() && applicable && !applicable->is_array())
      warnings.push_back("rules.applicable should be a list");
  }

  if (const Value* changes = core::find(attestation, "changes")) {
    if (!changes->is_object()) {
      errors.push_back("changes must be a mapping");
    } else if (const Value* architecture = core::find(*changes, "architecture")) {
      attestation_fields_check_elements(*architecture, errors, warnings);
    }
  }

  const Value* summary = core::find(attestation, "summary");
  if (attestation_fields_blank(summary)) {
    errors.push_back("summary is required (--summary): one line on the change's impact");
  } else {
    // The blank check above has ruled out a null pointer and a value that is not a string.
    const std::string& text = summary->get<std::string>();
    // Stripping first keeps a trailing line break from counting: "Adds login\n" is still one line.
    if (core::splitlines(core::strip(text)).size() > 1) warnings.push_back("summary should be one line");
    // The length is that of the unstripped text, in code points: 200 pass and 201 warn.
    if (core::cp_length(text) > kSummaryAdvisedMax) {
      warnings.push_back("summary is longer than " + std::to_string(kSummaryAdvisedMax) + " characters");
    }
  }
  return {errors, warnings};
}

}  // namespace tolvek::services::attestation_fields
