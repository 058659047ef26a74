#pragma once
// Deterministic constraint checks on the staged changes of a repository, done locally.
//
// A constraint entry is a map with "name" (the slug), "status" and "invariantCondition". The
// condition is a map, or a text holding a YAML or JSON map, that names a `check_type` and its
// parameters, either in a `params` map or beside `check_type`:
//
//   forbidden_pattern   pattern: a regular expression that must not occur in any added line of
//                       the staged diff; paths (optional): globs that limit the files looked at;
//                       ignore_case (optional, default false).
//   forbidden_paths     paths: globs (a list, or one text) that no staged file may match.
//   file_name_pattern   pattern: a regular expression that the base name of every staged file
//                       must match in full; paths (optional): globs that limit the files.
//
// `severity` ("error", the default, or "warning"), beside `check_type` or in `params`, says how
// a failure counts. Staged files are those added, modified, copied or renamed (deletions are not
// listed by the caller). Globs: "*" any run of characters within one path segment, "**" any run
// across segments, "?" one character other than "/", "[...]" a character class; a glob without
// "/" is matched against the base name at any depth, a glob ending in "/" matches everything
// under that folder, any other glob against the whole path from the repository root.
//
// Anything else (no condition, an unknown check_type, a missing or malformed parameter, a bad
// regular expression, a rule whose status retires it) gives a result marked unevaluated with the
// reason in its message: it is never reported as passed.
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tolvek::rules::guardrail_evaluator {

using core::Value;

// One result map per entry, in order: "slug", "passed", "unevaluated", "severity", "message".
// `diff` is the unified staged diff as git printed it (paths on its "+++ " lines, quoted or not);
// `staged_files` are real paths relative to `repo_root`. `rules` (constraint_rules) are the rules
// as written, by slug: only read to say, when a condition names no check_type, that the rule sets
// one beside its condition, where it is not read. Never throws for a bad entry.
Value evaluate_guardrails(const Value& entries, std::string_view diff, const std::vector<std::string>& staged_files,
                          std::string_view repo_root, const Value& rules = Value::object());

// The constraint rules of a rules section map as written, slug to rule: "guardrails" then
// "constraints" (a slug in both keeps the guardrail's place and takes the constraint's entry).
Value constraint_rules(const Value& sections);

// The constraints of a rules section map as the entries evaluate_guardrails reads, in the order
// of constraint_rules, the condition taken from "condition", "config" or "check_type", in that order.
Value constraint_entries(const Value& sections);

// True when `path` (relative, "/"-separated) matches `glob` by the rules above.
[[nodiscard]] bool glob_matches(std::string_view glob, std::string_view path);

}  // namespace tolvek::rules::guardrail_evaluator
