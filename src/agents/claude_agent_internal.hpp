#pragma once
// What the Claude Code adapter's parts share, and its tests see: the limits, the walk record and
// the tally that counts each API response once.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agents/claude_agent.hpp"
#include "agents/session_digest.hpp"
#include "agents/tool_histogram.hpp"
#include "core/string_index.hpp"
#include "core/value.hpp"

namespace tolvek::agents {

inline constexpr std::uintmax_t MAX_SESSION_BYTES = 52428800;  // 50 MiB
inline constexpr std::size_t MAX_SESSIONS_VERIFIED = 25;
inline constexpr std::size_t CWD_SCAN_LINES = 50;
inline constexpr std::size_t CWD_SCAN_BYTES = 4u << 20;
// A longer transcript line is skipped unread (and counted as malformed): images pasted as base64
// are the only lines near this size.
inline constexpr std::size_t MAX_TRANSCRIPT_LINE_BYTES = 8u << 20;
inline constexpr std::string_view UUID_PATTERN = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

// Token sums over assistant rows. Claude Code writes one row per content block of a response,
// each with a copy of the response's usage (equal or growing), so rows with the same message id
// (and request id, where the row has one) are one API call, counted with the usage of its last
// row. Rows without a message id count one call each. A response belongs to the owner (main
// transcript 0, sub-agents 1) whose walk saw it first.
class ClaudeResponseTally {
 public:
  struct Counts {
    std::int64_t input_uncached = 0, cache_creation = 0, cache_read = 0, output = 0;
  };
  // A response is known by the pair of its message id and request id (which a row may lack).
  struct Key {
    std::string_view message_id;
    std::optional<std::string_view> request_id;
  };
  ClaudeResponseTally() = default;
  ClaudeResponseTally(const ClaudeResponseTally&) = delete;
  ClaudeResponseTally& operator=(const ClaudeResponseTally&) = delete;

  void add(const std::optional<Key>& key, const Counts& counts, int owner);
  // {"input_uncached", "cache_creation", "cache_read", "output", "api_calls"} of `owner`.
  core::Value totals(int owner) const;

 private:
  struct Response {
    int owner = 0;
    Counts counts;
  };
  struct Unkeyed {
    Counts counts;
    std::int64_t calls = 0;
  };
  // A transcript holds one response per few lines: numbered by key, kept in one list. A key is
  // indexed as one text that tells the pair apart whatever the ids hold: both ids, then the
  // message id's length and whether there is a request id.
  core::StringIndex keys_;
  std::string key_text_;             // the key being added, built in place
  std::vector<Response> responses_;  // by the number of their key
  std::unordered_map<int, Unkeyed> unkeyed_;
  std::size_t last_ = core::StringIndex::npos;  // the number of the response added last
};

// One transcript walked. Only `totals`, `histogram` and `first_stable_tokens` may reach the
// uploaded telemetry; the rest carries paths and commands and stays on the machine.
struct ClaudeSessionWalk {
  core::Value totals;  // as ClaudeResponseTally::totals
  tool_histogram::ToolHistogram histogram;
  session_digest::TraceAgg trace_agg;
  core::Value written = core::Value::object();  // path -> WrittenFile, first sighting first
  // The shell calls' commands as the activity steps read them, by the number of their tool-use id
  // in command_index (the order the ids were first recorded). Each is classified once, as it is
  // recorded; only a milestone's text is kept, since the steps pass over every other command.
  struct Command {
    std::optional<std::string> milestone;  // classify_milestone_command of the command
    std::string text;                      // the command, when it is a milestone
    std::optional<bool> failed;            // from its result's "is_error"
  };
  std::vector<Command> commands;
  core::StringIndex command_index;
  // The CommandRecord list the steps read: the milestones', in order.
  core::Value command_records() const;
  std::optional<core::Value> latest_usage;
  std::optional<std::string> latest_model;
  std::optional<std::int64_t> first_stable_tokens;
  std::int64_t valid_entries = 0;
  std::int64_t invalid_entries = 0;

  explicit ClaudeSessionWalk(std::optional<std::set<std::string>> memory_keys) : histogram(std::move(memory_keys)) {}
};

// ---- Transcript discovery and the walk

// Every character but an ASCII letter or digit as "-", one each.
std::string claude_project_key(std::string_view text);
// Folders of ~/.claude/projects whose key is the repository's or extends it with "-", inside
// the projects folder. Empty on Windows, where the naming does not carry over.
std::vector<std::filesystem::path> claude_candidate_project_dirs(const std::filesystem::path& repo_root);
// The first non-empty "cwd" among the transcript's first lines (bounded in lines and bytes).
[[nodiscard]] std::optional<std::string> claude_session_cwd(const std::filesystem::path& path);

// One streaming pass over one transcript, or nullopt when it is over the size cap or cannot be
// read. Rows of one API response are counted once through `tally`, shared by the walks of one
// view; without one the walk counts on its own.
[[nodiscard]] std::optional<ClaudeSessionWalk> claude_walk_session(
    const std::filesystem::path& path, std::optional<std::set<std::string>> memory_keys = std::nullopt,
    ClaudeResponseTally* tally = nullptr, int owner = 0);

// TokenTotals from a walk's five sums: "input" is uncached input, cache creation and cache read.
core::Value claude_token_totals(const core::Value& totals);

}  // namespace tolvek::agents
