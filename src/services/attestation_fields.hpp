#pragma once
// What a commit attestation may hold and how it is checked: the staged-diff hash the pre-commit
// hook compares, the allowed provenance and task types, the architecture change primitives, and
// the field checks `attest` runs before it writes.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/git_diff.hpp"
#include "core/value.hpp"

namespace tolvek::services::attestation_fields {

// Where the request came from.
inline constexpr std::array<std::string_view, 4> VALID_PROVENANCE_TYPES = {"spec", "ticket", "bug-fix", "ad-hoc"};
// What kind of change it is.
inline constexpr std::array<std::string_view, 7> VALID_TASK_TYPES = {"feature", "fix",  "refactor", "perf",
                                                                     "test",    "docs", "chore"};
// The architecture change primitives an attestation's "changes" may hold, in writing order.
inline constexpr std::array<std::string_view, 3> V2_PRIMITIVES = {"architecture", "specs", "docs"};
// The change an architecture element may have gone through.
inline constexpr std::array<std::string_view, 3> ELEMENT_CHANGES = {"added", "modified", "removed"};

bool is_provenance_type(const core::Value& type);
bool is_task_type(std::string_view type);
// The provenance types in their text form: ['spec', 'ticket', 'bug-fix', 'ad-hoc'].
std::string provenance_types_text();

// The SHA-256 of the raw bytes `git diff --staged` writes in `repo_root`, run exactly as the
// pre-commit hook script runs it, or why git gave no diff (core::diff::staged_diff_hash).
using StagedDiffHash = core::diff::DiffHash;
StagedDiffHash get_staged_diff_hash(const std::filesystem::path& repo_root);

// The checks of a complete attestation mapping as it will be written: (errors, warnings), each
// a list of plain-text messages in the order of the mapping's keys.
std::pair<std::vector<std::string>, std::vector<std::string>> validate_attestation_fields(
    const core::Value& attestation);

}  // namespace tolvek::services::attestation_fields
