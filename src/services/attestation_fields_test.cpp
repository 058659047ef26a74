/*
 * Tests the field checks by breaking one thing at a time. A complete attestation must first pass
 * with no message at all; each case then changes or removes one value in a fresh copy of it and
 * states the exact errors and warnings expected. The message texts are compared word for word, so
 * rewording one in the validator means changing it here too.
 */
#include "services/attestation_fields.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace tolvek::services::attestation_fields {
namespace {

using core::Value;

// This must stay free of errors and warnings: a message raised by the base itself would turn up in
// every case of the table and fail it.
Value complete_attestation() {
  return core::parse_json(R"({"staged_diff_hash":"ab12","timestamp":"2026-12-17T08:00:00Z","agent_model":"m",
    "provenance":{"type":"spec","ref":"add-login"},"task_type":"feature","rules":{"checked":true,"applicable":[]},
    "changes":{"architecture":{"elements":[{"name":"web-api","change":"modified","description":"d",
      "fact_changes":{"add":[],"update":[],"remove":[]}}]}},"summary":"Adds login"})");
}

TEST(AttestationFields, ACompleteAttestationPasses) {
  const auto [errors, warnings] = validate_attestation_fields(complete_attestation());
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(warnings.empty());
}

TEST(AttestationFields, EachFaultIsNamed) {
  struct Case {
    std::string name;
    std::string path;  // JSON pointer into the attestation
    Value value;       // null with remove: the key is taken out
    // When set, value is ignored. In the "rules unchecked" case the first false is the new value
    // and the second is this flag.
    bool remove;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
  };
  // The number 0 in a path picks the first entry of the elements array, the same index the
  // messages show as elements[0]. The long summary has 201 characters, the shortest length that
  // warns.
  const std::vector<Case> cases = {
      {"blank model", "/agent_model", " ", false, {"agent_model is required (--model)"}, {}},
      {"empty summary",
       "/summary",
       "",
       false,
       {"summary is required (--summary): one line on the change's impact"},
       {}},
      {"summary over lines", "/summary", "one\ntwo", false, {}, {"summary should be one line"}},
      {"long summary", "/summary", std::string(201, 's'), false, {}, {"summary is longer than 200 characters"}},
      {"free-form timestamp", "/timestamp", "yesterday", false, {}, {"timestamp is not an ISO 8601 time"}},
      {"provenance type unknown",
       "/provenance/type",
       "whim",
       false,
       {"provenance.type must be one of ['spec', 'ticket', 'bug-fix', 'ad-hoc']"},
       {}},
      {"provenance without ref",
       "/provenance/ref",
       nullptr,
       true,
       {},
       {"provenance has no ref: name the spec, ticket or bug the change answers"}},
      {"task type unknown",
       "/task_type",
       "whim",
       false,
       {"task_type must be one of feature, fix, refactor, perf, test, docs, chore"},
       {}},
      {"rules unchecked",
       "/rules/checked",
       false,
       false,
       {},
       {"rules.checked is false: the staged changes were not reviewed against the rules"}},
      {"rules as a list",
       "/rules",
       Value::array(),
       false,
       {},
       {"rules should be a mapping with a boolean 'checked' and an 'applicable' list"}},
      {"element change unknown",
       "/changes/architecture/elements/0/change",
       "renamed",
       false,
       {"changes.architecture.elements[0].change must be one of added, modified, removed"},
       {}},
      {"element without a name",
       "/changes/architecture/elements/0/name",
       nullptr,
       true,
       {"changes.architecture.elements[0].name is required"},
       {}},
      {"fact changes not lists",
       "/changes/architecture/elements/0/fact_changes/add",
       "x",
       false,
       {"changes.architecture.elements[0].fact_changes must be a mapping of add, update and remove lists"},
       {}},
      {"elements not a list",
       "/changes/architecture/elements",
       Value::object(),
       false,
       {"changes.architecture.elements must be a list"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that no fault carries over into the next one.
    Value attestation = complete_attestation();
    const Value::json_pointer at(c.path);
    if (c.remove) {
      // Erasing goes through the parent: for "/provenance/ref" the object at "/provenance" loses
      // its key "ref". Assigning null instead would leave the key in place.
      attestation[at.parent_pointer()].erase(at.back());
    } else {
      // The assignment replaces whatever the path names, a whole object included: "/rules" becomes
      // an empty array.
      attestation[at] = c.value;
    }
    const auto [errors, warnings] = validate_attestation_fields(attestation);
    // Both lists are compared in full, so a fault that also raises an unexpected message, or lands
    // in the wrong list, fails the case.
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(warnings, c.warnings);
  }
}

}  // namespace
}  // namespace tolvek::services::attestation_fields
