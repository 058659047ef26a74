#pragma once
// The change ledger: one append-only JSON-lines file per change slug (paths::ledger_jsonl), each
// record chained to the one before it. A record is
//   {"seq", "ts", "type", "agent", "session_id", <payload keys>, "prev", "hash"}
// where "seq" counts from 1, "prev" is the "hash" of the record before (GENESIS_HASH for the
// first) and "hash" is the SHA-256 of the record's canonical form: compact JSON, keys sorted at
// every level, non-ASCII escaped, of the record without its own "hash". A milestone record has
// the type "milestone" and the payload keys "kind", "ref" (when given), "round" (when given) and
// "evidence" (a map of texts).
//
// Crediting rule: a milestone entry counts (is credited) only when all of these hold:
//   1. the ledger's chain holds up to and including it (an entry at or after the first break is
//      handed out by `milestones` marked "untrusted" and never counts);
//   2. its own "hash" matches its content (an entry edited after it was written never counts);
//   3. its kind is one of MILESTONE_KINDS;
//   4. the kind's evidence is there: "tests-run" needs evidence "exit" equal to 0 (a failing run
//      proves nothing); "review-round" needs a "round" of 1 or more; "wave-verified" needs a
//      non-empty evidence "wave". Every other kind counts as recorded.
// The ledger is tamper-evident, not proof: the chain shows edits, it cannot stop a forger.
//
// A change is in flight while its ledger file exists and holds no credited "sealed" milestone.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/regex.hpp"
#include "core/value.hpp"

namespace tolvek::services::ledger_service {

namespace fs = std::filesystem;
using core::Value;

inline constexpr std::array<std::string_view, 8> MILESTONE_KINDS = {
    "spec-approved", "wave-verified", "review-round", "review-clean", "tests-run", "dod-checked", "released", "sealed",
};
bool is_milestone_kind(std::string_view kind);

inline constexpr std::string_view GENESIS_HASH = "0000000000000000000000000000000000000000000000000000000000000000";

// An acceptable change slug: lower-case letters, digits, ".", "_" and "-", starting with a letter
// or digit, at most 100 characters. `match` is true only for the whole slug, so every accepted
// slug is one safe file name.
const core::Regex& SLUG_RE();
bool is_valid_slug(std::string_view slug);

// The slugs with an open (unsealed) ledger, sorted.
std::vector<std::string> in_flight_slugs(const fs::path& repo_root);

// The slug's records, oldest first; empty when there is no ledger (or the slug is not
// acceptable). A line that is not a JSON object becomes {"type": "unreadable", "line": N}, so it
// breaks the chain instead of vanishing. Throws when the file exists but cannot be read.
[[nodiscard]] Value read(const fs::path& repo_root, std::string_view slug);

struct ChainCheck {
  bool ok = true;
  std::optional<long long> break_seq{};  // 1-based position of the first record that fails
};
ChainCheck verify_chain(const Value& records);

// Canonical form and chain hash of a record (its "hash" key left out).
std::string canonical_json(const Value& value);
std::string record_hash(const Value& record);

// The milestone entries, in ledger order; entries at or after a chain break are copies carrying
// "untrusted" with the reason.
Value milestones(const Value& records);
bool is_credited(const Value& entry);
// Why an entry does not count; the empty text when it does.
std::string why_uncredited(const Value& entry);
// The distinct credited kinds, in the order they were first credited.
std::vector<std::string> credited_kinds(const Value& entries);
// The entries of `kind` that were recorded but do not count, in order.
Value uncredited(const Value& entries, std::string_view kind);

struct Attribution {
  std::optional<std::string> agent{};
  std::optional<std::string> session_id{};
};

// Appends one record of `record_type` (lower-case letters and "_") carrying the payload's keys;
// returns it. The payload may not use the record's own keys. Throws core::InvalidInput for a bad slug,
// type or payload, core::Failure when the ledger's lock can't be had, a link lies on the way to it
// or the new record does not read back in its place, std::system_error on a failed write (which leaves the file as it
// was).
Value append(const fs::path& repo_root, std::string_view slug, std::string_view record_type, const Value& payload,
             const Attribution& by = {});

struct Milestone {
  std::optional<std::string> ref{};
  std::optional<long long> round{};
  Value evidence = Value::object();  // key to text
  std::optional<std::string> agent{};
  std::optional<std::string> session_id{};
};

// Appends a milestone of a known kind (core::InvalidInput otherwise). Marking "sealed" also drops the
// change's session pointers.
Value mark_milestone(const fs::path& repo_root, std::string_view slug, std::string_view kind,
                     const Milestone& milestone = {});

}  // namespace tolvek::services::ledger_service
