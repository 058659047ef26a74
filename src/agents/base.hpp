#pragma once
// The interface every agent adapter offers, with the answers of an agent that has no adapter of
// its own for an operation. Adapters hold no state: every operation reads what it needs from the
// environment and the file system anew, so instances may be shared freely.
//
// The public views never throw: each runs its adapter's unguarded `..._impl` (or `build_session_digest`,
// `extract_session_telemetry`, `write_skills_impl`) inside one guard, and an error gives false,
// nullopt or nothing, with one debug line in the adapter's words (`detect` logs nothing).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/session_digest.hpp"
#include "core/value.hpp"

namespace tolvek::agents {

// A whole number from a counter of any kind: an integer as it is, a finite float truncated
// towards zero (clamped to the int64 range); null, absent, booleans, texts and containers give 0.
std::int64_t safe_int(const core::Value& v);
std::int64_t safe_int(const core::Value* v);
// a + b and a - b held at the int64 limits: the counters of agents' logs are outside input.
std::int64_t add_tokens(std::int64_t a, std::int64_t b);
std::int64_t subtract_tokens(std::int64_t a, std::int64_t b);

// One session's uploaded token telemetry. Built only from token sums, the tool histogram and the
// context breakdown measured from files on disk: never a command, path or prompt text. Null
// values are absent.
struct AgentTelemetry {
  core::Value tokens{};  // TokenTotals
  std::int64_t api_call_count = 0;
  std::string completeness = "complete";  // "complete" or "partial"
  core::Value subagent_tokens{};          // TokenTotals of the sub-agents together
  core::Value tool_breakdown{};           // tool name -> calls
  core::Value tolvek_tool_usage{};        // usage summary of the tool's own tools
  core::Value skill_calls{};              // skill name -> calls
  core::Value memory_reads{};             // memory key -> reads
  core::Value context_breakdown{};        // ContextRows
  core::Value skills_used{};              // list of skill names

  core::Value to_dict() const;
};

// Why no digest could be built, tested in this order.
inline constexpr std::string_view REASON_STORE_MISSING = "store-missing";
inline constexpr std::string_view REASON_SESSION_MISSING = "session-missing";
inline constexpr std::string_view REASON_PARSE_ERROR = "parse-error";

struct SessionDigestResult {
  std::optional<session_digest::SessionDigest> facts;
  std::optional<std::string> reason;  // set only when `facts` is absent
};

// One hook row as the hook installer writes it: "type", "event", "matcher", "if" (only when
// `scope` is given), "command", "phase", in this order.
core::Value hook_config_entry(std::string_view type, std::string_view event, std::string_view matcher,
                              std::optional<std::string_view> scope, std::string_view command, std::string_view phase);

class AgentAdapter {
 public:
  virtual ~AgentAdapter();

  // The canonical agent id ("claude-code", "codex-cli", "aider").
  virtual std::string_view name() const = 0;
  // The model provider's name ("anthropic", "openai", "aider").
  virtual std::string_view provider() const = 0;
  // {"tokens", "trace", "writes", "steps", "makeup"} -> whether this adapter's digest fills that
  // part. The base map (every part false) also stands for an agent without an adapter.
  virtual core::Value session_context_capabilities() const;
  static core::Value base_session_context_capabilities();

  // True when this agent runs the current process (or, for weaker signals, has been used here).
  bool detect() const;
  // The agent's current session id for this repository, or nullopt.
  [[nodiscard]] std::optional<std::string> get_session_id(const std::filesystem::path& repo_root) const;
  // The session's local digest (never uploaded), or nullopt.
  [[nodiscard]] std::optional<session_digest::SessionDigest> get_session_digest(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id = std::nullopt) const;
  // The session's telemetry for upload, or nullopt.
  [[nodiscard]] std::optional<AgentTelemetry> get_telemetry_for_session(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id = std::nullopt) const;
  // Installs `skills` (a list of skill records) into the agent's own skill folder below
  // `repo_root`. Best effort.
  void write_skills(const std::filesystem::path& repo_root, const core::Value& skills) const;

  // After get_session_digest gave nothing: "store-missing", "session-missing" or "parse-error",
  // tested afresh. May throw; the callers guard it. The base: the agent keeps no session store
  // the tool reads.
  virtual std::string session_digest_failure_reason(const std::filesystem::path& repo_root,
                                                    const std::optional<std::string>& session_id) const;
  // The session log of this repository (and session id), or nullopt. The base knows none.
  [[nodiscard]] virtual std::optional<std::filesystem::path> resolve_session_file(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id) const;
  // True when the npx `skills` tool already makes the shared skills visible to this agent.
  [[nodiscard]] virtual bool npx_covers_skills(const std::filesystem::path& repo_root) const;
  // The hook rows for the installer, in writing order (a list; the base declares none).
  virtual core::Value get_hook_configs() const;
  // The session-start sync row, or null (the base has none).
  virtual core::Value get_session_start_config() const;
  // An AttentionItem {"kind", "text"} for a hook payload, or null (the base maps nothing).
  virtual core::Value map_attention_event(const core::Value& payload) const;

  // The digest, or the reason there is none. The reason's own errors reach the caller.
  [[nodiscard]] SessionDigestResult get_session_digest_result(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id = std::nullopt) const;
  // [{"id": <session id>}] for the current session, or an empty list.
  core::Value list_sessions(const std::filesystem::path& repo_root) const;

 protected:
  // The debug texts of the guarded views ("Claude Code session digest extraction failed", ...).
  struct FailureTexts {
    std::string_view module;
    std::string_view session_id;
    std::string_view telemetry;
    std::string_view digest;
    std::string_view skills;
  };
  virtual FailureTexts failure_texts() const;

  // The unguarded work behind the public views; errors reach the guard.
  virtual bool detect_impl() const;
  [[nodiscard]] virtual std::optional<std::string> session_id_impl(const std::filesystem::path& repo_root) const;
  [[nodiscard]] virtual std::optional<session_digest::SessionDigest> build_session_digest(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id) const;
  [[nodiscard]] virtual std::optional<AgentTelemetry> extract_session_telemetry(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id) const;
  virtual void write_skills_impl(const std::filesystem::path& repo_root, const core::Value& skills) const;
};

}  // namespace tolvek::agents
