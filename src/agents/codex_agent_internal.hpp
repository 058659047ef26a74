#pragma once
// The rollout discovery, the rollout walk and the patch readers of the Codex CLI adapter, for its
// views and their tests.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/session_digest.hpp"
#include "agents/tool_histogram.hpp"
#include "core/line_sieve.hpp"
#include "core/value.hpp"

namespace tolvek::agents::codex_agent {

namespace fs = std::filesystem;

inline constexpr std::string_view UUID_RE = "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";
// How many of the newest rollouts are opened to compare their recorded working folder.
inline constexpr std::size_t MAX_SCAN_FILES = 300;
inline constexpr std::size_t MAX_PENDING_CALLS = 200;
// Longer rollout lines are passed over unread: memory stays bounded whatever a record holds.
inline constexpr std::size_t MAX_ROLLOUT_LINE_BYTES = 16u << 20;

// Discovery reads no further into a rollout: a file of lines that are not JSON is not read to its
// end (and up to MAX_SCAN_FILES of them are opened per search).
inline constexpr std::size_t MAX_ROLLOUT_HEAD_BYTES = 2u << 20;

// ---- Discovery
// CODEX_HOME when set (empty: the current folder), else ~/.codex; then "sessions".
fs::path sessions_dir();
[[nodiscard]] std::optional<fs::path> find_session_file_by_id(const core::Value& session_id);
[[nodiscard]] std::optional<fs::path> find_most_recent_session_file(
    const std::optional<std::string>& cwd = std::nullopt);
[[nodiscard]] std::optional<std::string> rollout_cwd(const fs::path& path);
[[nodiscard]] std::optional<std::string> extract_session_id_from_file(const fs::path& path);
[[nodiscard]] std::optional<fs::path> resolve_session_file(const fs::path& repo_root,
                                                           const std::optional<std::string>& session_id);

// ---- Patch changes and pending calls

// Calls parked until their output arrives, oldest first, at most MAX_PENDING_CALLS. A session can
// park hundreds of calls a turn whose outputs never come, so every step costs the same however
// many are held, and nothing is allocated once the calls fill it: the entries live in a fixed set
// of slots, chained oldest to newest, and are found by id through an open-addressed table.
template <typename T>
class PendingCalls {
 public:
  PendingCalls() { table_.fill(kNone); }
  PendingCalls(const PendingCalls&) = default;
  PendingCalls& operator=(const PendingCalls&) = default;
  // The moved-from map is left empty (its table would name slots it no longer has).
  PendingCalls(PendingCalls&& other) noexcept { *this = std::move(other); }
  PendingCalls& operator=(PendingCalls&& other) noexcept {
    if (this == &other) return *this;
    slots_ = std::move(other.slots_);
    free_ = std::move(other.free_);
    table_ = other.table_;
    oldest_ = std::exchange(other.oldest_, kNone);
    newest_ = std::exchange(other.newest_, kNone);
    size_ = std::exchange(other.size_, 0);
    other.slots_.clear();
    other.free_.clear();
    other.table_.fill(kNone);
    return *this;
  }
  ~PendingCalls() = default;

  // Puts `value` under `call_id`: a held id keeps its place; a new one evicts the oldest when full.
  void remember(const std::string& call_id, T value) { put(call_id) = std::move(value); }
  // The same, for a value the caller writes in place: the value held under `call_id` (a new id's is
  // whatever its slot last held, so that its storage is reused), which the caller must overwrite.
  T& put(const std::string& call_id) {
    const std::size_t hash = std::hash<std::string_view>{}(call_id);
    std::size_t at = locate(call_id, hash);
    if (table_[at] != kNone) return slots_[table_[at]].value;
    if (size_ >= MAX_PENDING_CALLS) {
      remove(oldest_);
      at = locate(call_id, hash);  // the removal may have moved the place
    }
    std::uint16_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
      slots_[slot].id.assign(call_id);
    } else {
      slot = static_cast<std::uint16_t>(slots_.size());
      slots_.push_back({call_id, T(), 0, kNone, kNone});
    }
    Slot& entry = slots_[slot];
    entry.hash = hash;
    entry.newer = kNone;
    entry.older = newest_;
    if (newest_ != kNone) slots_[newest_].newer = slot;
    newest_ = slot;
    if (oldest_ == kNone) oldest_ = slot;
    table_[at] = slot;
    ++size_;
    return entry.value;
  }
  // Takes the entry of `call_id` out, or nullopt.
  [[nodiscard]] std::optional<T> take(std::string_view call_id) {
    const std::uint16_t slot = table_[locate(call_id, std::hash<std::string_view>{}(call_id))];
    if (slot == kNone) return std::nullopt;
    std::optional<T> value(std::move(slots_[slot].value));
    remove(slot);
    return value;
  }
  T* find(std::string_view call_id) {
    const std::uint16_t slot = table_[locate(call_id, std::hash<std::string_view>{}(call_id))];
    return slot == kNone ? nullptr : &slots_[slot].value;
  }
  bool contains(std::string_view call_id) const {
    return table_[locate(call_id, std::hash<std::string_view>{}(call_id))] != kNone;
  }
  // The entries in their order, copied.
  std::vector<std::pair<std::string, T>> entries() const {
    std::vector<std::pair<std::string, T>> out;
    for (std::uint16_t slot = oldest_; slot != kNone; slot = slots_[slot].newer) {
      out.emplace_back(slots_[slot].id, slots_[slot].value);
    }
    return out;
  }

 private:
  static constexpr std::uint16_t kNone = 0xFFFF;
  static constexpr std::size_t kTableSize = 512;  // a power of two, over twice the entries held
  static_assert(kTableSize >= 2 * MAX_PENDING_CALLS && kTableSize < kNone);

  struct Slot {
    std::string id;
    T value;
    std::size_t hash;
    std::uint16_t older;
    std::uint16_t newer;
  };

  // The place in the table that holds `call_id`, or the empty one where it would go.
  std::size_t locate(std::string_view call_id, std::size_t hash) const {
    for (std::size_t at = hash & (kTableSize - 1);; at = (at + 1) & (kTableSize - 1)) {
      const std::uint16_t slot = table_[at];
      if (slot == kNone || (slots_[slot].hash == hash && slots_[slot].id == call_id)) return at;
    }
  }

  // Unchains the entry of `slot`, frees it and closes the gap it leaves in the table (entries after
  // it that it displaced move back), so that a search never stops early.
  void remove(std::uint16_t slot) {
    Slot& entry = slots_[slot];
    (entry.older != kNone ? slots_[entry.older].newer : oldest_) = entry.newer;
    (entry.newer != kNone ? slots_[entry.newer].older : newest_) = entry.older;
    // Found by its slot from its home, without comparing ids.
    std::size_t gap = entry.hash & (kTableSize - 1);
    while (table_[gap] != slot) gap = (gap + 1) & (kTableSize - 1);
    for (std::size_t at = (gap + 1) & (kTableSize - 1); table_[at] != kNone; at = (at + 1) & (kTableSize - 1)) {
      const std::size_t home = slots_[table_[at]].hash & (kTableSize - 1);
      // The entry at `at` may fill the gap unless its home lies after the gap, up to `at`.
      const bool stays = gap <= at ? (home > gap && home <= at) : (home > gap || home <= at);
      if (!stays) {
        table_[gap] = table_[at];
        gap = at;
      }
    }
    table_[gap] = kNone;
    free_.push_back(slot);
    --size_;
  }

  std::vector<Slot> slots_;
  std::vector<std::uint16_t> free_;
  std::array<std::uint16_t, kTableSize> table_;
  std::uint16_t oldest_ = kNone;
  std::uint16_t newest_ = kNone;
  std::size_t size_ = 0;
};

template <typename T>
void remember_pending(PendingCalls<T>& state_map, const std::string& call_id, T value) {
  state_map.remember(call_id, std::move(value));
}

// A change a patch text proposes: a path and its WrittenFile "change" ("added", "modified" or
// "deleted"). The walk parks these rather than WrittenFile maps: a session can propose hundreds a
// turn, and most are never confirmed.
struct ProposedChange {
  std::string path;
  std::string_view change;
};
using ProposedChanges = std::vector<ProposedChange>;
// The changes a patch text proposes, at most MAX_WRITTEN_FILES, as raw_patch_changes lists them;
// the second form into `out`, reusing what it holds.
[[nodiscard]] ProposedChanges proposed_changes(std::string_view patch_text);
void read_proposed_changes(std::string_view patch_text, ProposedChanges& out);

// WrittenFile lists (at most MAX_WRITTEN_FILES): proposed by a patch text, applied by a
// "patch_apply_end" payload.
core::Value raw_patch_changes(const core::Value& patch_input);
core::Value structured_patch_changes(const core::Value& payload);

// ---- The walk
struct PendingMilestone {
  std::string category;
  std::int64_t sequence = 0;
};

struct CodexSessionWalk {
  core::Value last_total_token_usage{};  // null: absent
  std::int64_t token_count_entries = 0;
  core::Value last_turn_usage{};
  core::Value last_context_window{};  // a number, or null
  std::optional<std::int64_t> context_instruction_tokens{};
  std::optional<std::int64_t> context_skill_tokens{};
  tool_histogram::ToolHistogram histogram{};
  session_digest::TraceAgg trace_agg{};
  bool saw_tool_event = false;
  core::Value written = core::Value::object();  // path -> WrittenFile
  PendingCalls<PendingMilestone> pending_milestones{};
  core::Value milestone_summary = core::Value::object();
  std::int64_t milestone_sequence = 0;
  PendingCalls<ProposedChanges> pending_patch_changes{};
  // The folder of the rollout's first "session_meta" record: current Codex names changed files
  // by absolute path, the model's patches relative to it.
  std::string session_cwd{};
};

// One streaming pass; nullopt when the file cannot be opened or read. A long rollout's lines are
// classified ahead of the walk as `sieve` says.
[[nodiscard]] std::optional<CodexSessionWalk> walk_session(const fs::path& path,
                                                           const core::LineSieve::Options& sieve = {});

// ---- Views
core::Value codex_token_totals(const core::Value& usage);
core::Value codex_context_window(const CodexSessionWalk& walk);
core::Value codex_context_sources(const CodexSessionWalk& walk);

}  // namespace tolvek::agents::codex_agent
