#pragma once
// The local record of one coding-agent session (SessionDigest) and what builds it: the shapes
// and limits, the Claude model window table, the tool vocabulary, the trace aggregator, the
// classifiers of tool calls, writes and commands, and the derivation of activity steps.
//
// Everything here stays on the machine: trace children carry full paths, milestones come from
// raw commands. The uploaded view of a session is the adapter's telemetry, built from the tool
// histogram alone; nothing this module gives may feed it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/string_index.hpp"
#include "core/value.hpp"

namespace tolvek::agents::session_digest {

inline constexpr std::int64_t SESSION_DIGEST_VERSION = 1;

inline constexpr std::size_t MAX_CHILDREN_PER_TOOL = 15;
inline constexpr std::size_t MAX_TRACE_ENTRIES = 50;
inline constexpr std::size_t MAX_WRITTEN_FILES = 200;

// ---------------------------------------------------------------------------------------------
// The record. Map-valued fields hold plain values: a null `tokens`, `tolvek_usage`,
// `context_breakdown` or `context_sources` is absent and prints as null.
struct SessionDigest {
  std::optional<std::string> session_id{};
  std::int64_t version = SESSION_DIGEST_VERSION;
  core::Value context_window = core::Value{{"used", nullptr}, {"window", nullptr}};  // ContextWindow
  core::Value trace = core::Value::array();                                          // TraceRow list
  bool trace_supported = false;
  core::Value written_files = core::Value::array();  // WrittenFile list
  bool writes_in_trace = false;
  std::optional<std::int64_t> first_stable_tokens{};
  core::Value steps = core::Value::array();  // ActivityStep list
  core::Value tokens{};                      // TokenTotals
  core::Value tolvek_usage{};                // the tool histogram's usage summary
  core::Value context_breakdown{};           // ContextRows (Claude Code)
  core::Value context_sources{};             // ContextRows (Codex CLI)

  // The valid, all-empty record. Never throws.
  static SessionDigest empty(std::optional<std::string> session_id = std::nullopt);
  // The map form with exactly the 13 keys "version", "session_id", "context_window", "trace",
  // "trace_supported", "written_files", "writes_in_trace", "first_stable_tokens", "steps",
  // "tokens", "tolvek_usage", "context_breakdown", "context_sources", in that order. A copy:
  // changing it leaves the record as it was.
  core::Value to_dict() const;
};

// Shapes the adapters build (keys in the order shown).
core::Value context_segment(std::string_view kind, std::string_view label, std::int64_t tokens);  // kind, label, tokens
core::Value token_totals(std::int64_t input, std::int64_t output, std::int64_t cache_read, std::int64_t cache_creation,
                         std::int64_t input_uncached);
core::Value written_file(std::string_view path, std::string_view change);  // path, change
core::Value command_record(std::string_view command);                      // command ("failed" set later)

// The context window of a Claude model id; nullopt for an absent, empty or unknown id (no
// default is assumed). Patterns are case-sensitive and anchored at the start of the id.
[[nodiscard]] std::optional<std::int64_t> claude_window_for(std::optional<std::string_view> model);

struct ModelWindow {
  std::string_view pattern;
  std::int64_t window;
};
inline constexpr std::array<ModelWindow, 4> CLAUDE_MODEL_WINDOWS = {{
    {"^claude-(?:fable|mythos|opus|sonnet)-5(?:-|$)", 1000000},
    {"^claude-sonnet-4-6(-|$)", 1000000},
    {"^claude-opus-4-[6-9](-|$)", 1000000},
    {"^claude-haiku-4-5(-|$)", 200000},
}};

// ---------------------------------------------------------------------------------------------
// Tool vocabulary: an agent's tool names for each canonical role, and the argument keys that
// role reads (first key holding a non-empty text wins). Its lists are views of constant arrays
// that outlive it; compare vocabularies with ==, where the tool sets compare as sets.
using NameList = std::span<const std::string_view>;

inline constexpr std::array<std::string_view, 3> FILE_READ_TOOLS = {"Read", "Grep", "Glob"};
inline constexpr std::array<std::string_view, 3> WRITE_TOOLS = {"Edit", "Write", "NotebookEdit"};
inline constexpr std::array<std::string_view, 2> AGENT_TOOLS = {"Task", "Agent"};
inline constexpr std::array<std::string_view, 2> WEB_TOOLS = {"WebSearch", "WebFetch"};
inline constexpr std::array<std::string_view, 1> SHELL_TOOLS = {"Bash"};
inline constexpr std::array<std::string_view, 2> READ_PATH_KEYS = {"file_path", "path"};
inline constexpr std::array<std::string_view, 1> READ_LABEL_KEYS = {"pattern"};
inline constexpr std::array<std::string_view, 2> WRITE_PATH_KEYS = {"file_path", "notebook_path"};
inline constexpr std::array<std::string_view, 1> AGENT_LABEL_KEYS = {"description"};
inline constexpr std::array<std::string_view, 2> WEB_LABEL_KEYS = {"query", "url"};
inline constexpr std::array<std::string_view, 1> COMMAND_KEYS = {"command"};

struct ToolVocabulary {
  std::string_view name;
  NameList read_tools = FILE_READ_TOOLS;
  NameList write_tools = WRITE_TOOLS;
  NameList delete_tools = {};
  NameList agent_tools = AGENT_TOOLS;
  NameList web_tools = WEB_TOOLS;
  NameList shell_tools = SHELL_TOOLS;
  NameList read_path_keys = READ_PATH_KEYS;
  NameList read_label_keys = READ_LABEL_KEYS;
  NameList write_path_keys = WRITE_PATH_KEYS;
  NameList agent_label_keys = AGENT_LABEL_KEYS;
  NameList web_label_keys = WEB_LABEL_KEYS;
  NameList command_keys = COMMAND_KEYS;
  // Drop one leading "cd <path> &&" before a shell command is read.
  bool strip_cd = false;

  friend bool operator==(const ToolVocabulary& a, const ToolVocabulary& b);
};

// Claude Code's vocabulary, the default of the classifiers.
inline constexpr ToolVocabulary CLAUDE_VOCAB{.name = "claude"};

[[nodiscard]] bool names_contain(NameList names, std::string_view name);

// ---------------------------------------------------------------------------------------------
// Aggregates one session's classified tool calls into trace rows: one row per tool display name
// in first-seen order, each with at most MAX_CHILDREN_PER_TOOL labels; at most MAX_TRACE_ENTRIES
// rows. Both caps hold while calls arrive, so memory is bounded however long the log is.
class TraceAgg {
 public:
  // Counts one call of `tool` under `child_label`. A label keeps the path of its first call.
  void add(std::string_view tool, std::string_view child_label,
           std::optional<std::string_view> full_path = std::nullopt);
  // TraceRow maps {"tool", "count", "children"} in first-seen order, children most-counted first
  // (ties in first-seen order), each {"label", "count"} plus "fullPath" when it had a non-empty
  // path. Leaves the aggregator unchanged.
  core::Value finalize() const;

 private:
  struct Child {
    std::string label;
    std::int64_t count = 0;
    std::optional<std::string> full_path;
  };
  struct Tool {
    std::string name;
    std::int64_t count = 0;
    std::vector<Child> children;
  };
  std::vector<Tool> tools_;
  core::StringIndex index_;  // a tool's name -> its place in tools_
};

// ---------------------------------------------------------------------------------------------
// Classifiers (stateless; only classify_write looks at the disk).

// The command trimmed, without one leading "cd <path> &&"; the empty text for an absent command.
std::string strip_leading_cd(std::optional<std::string_view> cmd);
// The last "/"-separated piece, or the whole label when that piece is empty.
std::string basename(std::string_view label);
// The program of a shell command ("git"), or "<pm> run <script>" for npm, pnpm and yarn scripts.
std::string bash_first_tokens(std::string_view cmd);
// Routes one tool call to a trace row, a child label and, for reads and writes, a full path.
void classify_tool(std::string_view name, const core::Value& tool_input, TraceAgg& agg,
                   const ToolVocabulary& vocab = CLAUDE_VOCAB);
// By name alone, for stores that keep no tool input.
void classify_generic_tool(std::string_view name, TraceAgg& agg);
// "added", "modified" or "deleted". A "Write" of a path that no longer exists (relative to the
// working folder) was removed later in the session: "deleted".
std::string classify_write(std::string_view name, std::string_view fp, const ToolVocabulary& vocab = CLAUDE_VOCAB);
// "test", "commit", "push", "install", "lint", or nullopt.
[[nodiscard]] std::optional<std::string> classify_milestone_command(std::string_view cmd);
// "test", "migration", or nullopt.
[[nodiscard]] std::optional<std::string> classify_written_file_kind(std::string_view path);

// ---------------------------------------------------------------------------------------------
// Activity steps ({"kind", "text"} and "failed" on a test step whose last outcome is known), in
// the order each category was first seen. `commands` is a CommandRecord list (Claude Code),
// `milestone_summary` a MilestoneSummary map (Codex CLI); null counts as empty.
core::Value derive_activity_steps(const core::Value& trace, const core::Value& written_files,
                                  const core::Value& commands = nullptr, const core::Value& milestone_summary = nullptr,
                                  const ToolVocabulary& vocab = CLAUDE_VOCAB);

namespace detail {
// The first of `keys` whose value in `tool_input` is a non-empty text (other types are skipped).
[[nodiscard]] std::optional<std::string_view> first_str(const core::Value& tool_input, NameList keys);
}  // namespace detail

}  // namespace tolvek::agents::session_digest
