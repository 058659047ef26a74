#pragma once
// The rollout discovery, the rollout walk and the patch readers of the Codex CLI adapter, for its
// views and their tests.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
// many are held: the order is a list and the ids are indexed (by views of the list's own keys).
template <typename T>
class PendingCalls {
 public:
  PendingCalls() { index_.reserve(MAX_PENDING_CALLS + 1); }
  PendingCalls(const PendingCalls& other) : PendingCalls() { *this = other; }
  PendingCalls(PendingCalls&&) noexcept = default;  // list nodes, and so the indexed keys, stay
  PendingCalls& operator=(const PendingCalls& other) {
    if (this == &other) return *this;
    order_ = other.order_;
    index_.clear();
    for (auto it = order_.begin(); it != order_.end(); ++it) index_.emplace(it->first, it);
    return *this;
  }
  PendingCalls& operator=(PendingCalls&&) noexcept = default;
  ~PendingCalls() = default;

  // Puts `value` under `call_id`: a held id keeps its place; a new one evicts the oldest when full.
  void remember(const std::string& call_id, T value) {
    if (const auto held = index_.find(call_id); held != index_.end()) {
      held->second->second = std::move(value);
      return;
    }
    if (order_.size() >= MAX_PENDING_CALLS) {
      index_.erase(order_.front().first);
      order_.pop_front();
    }
    order_.emplace_back(call_id, std::move(value));
    index_.emplace(order_.back().first, std::prev(order_.end()));
  }
  // Takes the entry of `call_id` out, or nullopt.
  [[nodiscard]] std::optional<T> take(std::string_view call_id) {
    const auto held = index_.find(call_id);
    if (held == index_.end()) return std::nullopt;
    const auto entry = held->second;
    std::optional<T> value(std::move(entry->second));
    index_.erase(held);
    order_.erase(entry);
    return value;
  }
  T* find(std::string_view call_id) {
    const auto held = index_.find(call_id);
    return held == index_.end() ? nullptr : &held->second->second;
  }
  bool contains(std::string_view call_id) const { return index_.contains(call_id); }
  // The entries in their order, copied.
  std::vector<std::pair<std::string, T>> entries() const { return {order_.begin(), order_.end()}; }

 private:
  using Order = std::list<std::pair<std::string, T>>;
  Order order_;
  std::unordered_map<std::string_view, typename Order::iterator> index_;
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
// The changes a patch text proposes, at most MAX_WRITTEN_FILES, as raw_patch_changes lists them.
[[nodiscard]] ProposedChanges proposed_changes(std::string_view patch_text);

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
