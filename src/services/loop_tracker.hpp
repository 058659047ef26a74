#pragma once
// The process loop of each in-flight change: which change a session works on (session pointers in
// the loop folder), the change's loop state file (phase, waves, review, gate counter), the stop
// gate's verdict and block counter, and the status summary that joins the state with the ledger.
//
// Every read-modify-write of one change's state (start, advance, the gate counter, update) holds
// that change's lock file beside the state, so concurrent commands never lose an update; a plain
// save replaces the file atomically.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/value.hpp"
#include "utils/filelock.hpp"

namespace tolvek::services::loop_tracker {

namespace fs = std::filesystem;
using core::Value;

// ---- Session identity and pointers ----

inline constexpr long long POINTER_TTL_SECONDS = 21600;
// Longest pointer key in bytes; a longer one is shortened and completed by a hash of itself so
// ".active-<key>" stays within the file-name limit.
inline constexpr std::size_t POINTER_KEY_MAX_BYTES = 200;
// `key` when it fits in POINTER_KEY_MAX_BYTES; otherwise its longest prefix (whole characters)
// that fits beside "-" and a hash of the whole key, so two long keys share a name only when
// they are equal. Also names other per-session files (session-status records).
std::string fit_key_bytes(const std::string& key);

struct SessionRef {
  std::optional<std::string> agent{};
  std::optional<std::string> session_id{};
};

// "%Y-%m-%dT%H:%M:%SZ" now.
std::string utc_now();

// (canonical agent name, session id), or nullopt without a non-empty agent and session id.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> session_identity(const SessionRef& ref = {});
// "default" without an identity, else the sanitised "<agent>-<session id>" (at most 128
// characters and POINTER_KEY_MAX_BYTES bytes).
std::string resolve_pointer_key(const SessionRef& ref = {});

// The pointer's mapping, or nullopt; an expired pointer is deleted (not through a link). Writing
// one throws core::Failure when a link lies on the way.
[[nodiscard]] std::optional<Value> read_pointer(const fs::path& repo_root, std::string_view key);
[[nodiscard]] std::optional<Value> read_pointer(const fs::path& repo_root, std::string_view key, core::TimePoint now);
void write_pointer(const fs::path& repo_root, std::string_view key, std::string_view slug,
                   const std::optional<std::string>& session_id);
void clear_pointers_for_slug(const fs::path& repo_root, std::string_view slug);
std::string mint_adhoc_slug(const fs::path& repo_root);
std::string mint_adhoc_slug(const fs::path& repo_root, core::TimePoint now);

struct ResolveOptions {
  std::optional<std::string> explicit_slug{};
  std::optional<std::string> session_id{};
  std::optional<std::string> agent{};
  bool allow_mint = true;
};
// The interactive resolver: explicit, own pointer, default pointer, the one in-flight change,
// then (when allowed) a freshly minted ad-hoc slug bound to the caller.
[[nodiscard]] std::optional<std::string> resolve_slug(const fs::path& repo_root, const ResolveOptions& options = {});
// The exact resolver for hooks: explicit, or the caller's own live pointer only.
[[nodiscard]] std::optional<std::string> resolve_session_slug(const fs::path& repo_root,
                                                              const ResolveOptions& options = {});

// ---- Loop state ----

inline constexpr std::array<std::string_view, 4> LOOPS = {"spec", "implement", "review", "commit"};

// An invalid loop operation (an invalid slug, no state for it, an unknown phase, a tasks file with
// no waves) throws core::InvalidInput; a tasks file that cannot be read throws core::Failure.
[[nodiscard]] std::optional<Value> load(const fs::path& repo_root, std::string_view slug);
// Stamps "updated_at" into `state`, then replaces the file atomically. Throws core::Failure when a
// link lies on the way to it (the repository's `.tolvek` may hold links a clone placed).
void save(const fs::path& repo_root, std::string_view slug, Value& state);
Value start(const fs::path& repo_root, std::string_view slug, const SessionRef& session = {});
[[nodiscard]] Value parse_waves_from_tasks(const fs::path& tasks_md);

struct AdvanceOptions {
  std::optional<std::string> to{};
  std::optional<fs::path> waves_from{};
};
Value advance(const fs::path& repo_root, std::string_view slug, const AdvanceOptions& options = {});

// The change's state lock, held across a read-modify-write; after the lock's time-out the caller
// goes ahead unserialised rather than stalling a hook. nullopt, with no lock file made, when a
// link lies on the way to the state.
[[nodiscard]] std::optional<utils::FileLock> lock_state(const fs::path& repo_root, std::string_view slug);

// Locked read-modify-write of an existing state: `mutate` gets the loaded state and returns
// whether to save it. nullopt (nothing called) when the change has no state.
[[nodiscard]] std::optional<Value> update(const fs::path& repo_root, std::string_view slug,
                                          const std::function<bool(Value&)>& mutate);

// Marks every wave with `wave_id` verified; the number of waves changed (0: nothing written).
int mark_wave_verified(const fs::path& repo_root, std::string_view slug, std::string_view wave_id);

// ---- Gate ----

inline constexpr std::array<std::string_view, 2> DEFAULT_REQUIRED_MILESTONES = {"tests-run", "dod-checked"};
inline constexpr std::array<std::string_view, 3> DEFAULT_REQUIRED_MILESTONES_REVIEWED = {"tests-run", "dod-checked",
                                                                                         "review-clean"};
inline constexpr long long REVIEW_ROUND_CAP = 5;
inline constexpr long long GATE_BLOCK_CAP = 3;

std::vector<std::string> required_milestones(const fs::path& repo_root,
                                             const std::optional<std::string>& provenance_type = std::nullopt);
// {"loop", "unmet", "capped"}
Value evaluate_gate(const fs::path& repo_root, std::string_view slug,
                    const std::optional<std::string>& provenance_type = std::nullopt);
Value gate_counter(const fs::path& repo_root, std::string_view slug);
// A counter's "fired" taken as an integer, as record_gate_block takes it (a number, a boolean or
// decimal text; missing is 0). Throws core::Failure for anything else.
long long gate_fired(const Value& counter);
long long record_gate_block(const fs::path& repo_root, std::string_view slug, std::string_view loop_name);
void clear_gate_counter(const fs::path& repo_root, std::string_view slug);

// ---- Status ----

// The 14-key LoopStatusSummary of one change.
Value status_summary(const fs::path& repo_root, std::string_view slug);

}  // namespace tolvek::services::loop_tracker
