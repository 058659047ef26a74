#pragma once
// The adapter for Codex CLI. Its rollouts (one JSON-lines log per session, filed by date under
// $CODEX_HOME/sessions) have no size limit, so every read of one streams with bounded memory.
#include <string_view>

#include "agents/agent_table.hpp"
#include "agents/base.hpp"

namespace tolvek::agents {

class CodexAgentAdapter : public AgentAdapter {
 public:
  static constexpr std::string_view NAME = adapter_agent(Adapter::CodexCli).name;

  std::string_view name() const override { return NAME; }
  std::string_view provider() const override;
  // Every part but the context breakdown.
  core::Value session_context_capabilities() const override;

  // True when the npx `skills` tool installed platform skills into .agents/skills, where Codex
  // finds them.
  [[nodiscard]] bool npx_covers_skills(const std::filesystem::path& repo_root) const override;
  // The six "codex-hook" rows: rules at session start, the two git gates and the enforcement call
  // on every shell command, the loop status at session start, the stop gate.
  core::Value get_hook_configs() const override;
  // "store-missing" without a sessions folder, "session-missing" when no rollout resolves,
  // else "parse-error".
  std::string session_digest_failure_reason(const std::filesystem::path& repo_root,
                                            const std::optional<std::string>& session_id) const override;

 protected:
  FailureTexts failure_texts() const override;
  // Needs ~/.codex/config.toml; then a session variable, a .codex folder in the working folder or
  // any rollout log under ~/.codex/sessions.
  bool detect_impl() const override;
  // The id recorded in the newest rollout launched in `repo_root`.
  [[nodiscard]] std::optional<std::string> session_id_impl(const std::filesystem::path& repo_root) const override;
  [[nodiscard]] std::optional<session_digest::SessionDigest> build_session_digest(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id) const override;
  [[nodiscard]] std::optional<AgentTelemetry> extract_session_telemetry(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id) const override;
  // Into .agents/skills, which the npx `skills` tool shares: nothing there is swept.
  void write_skills_impl(const std::filesystem::path& repo_root, const core::Value& skills) const override;
};

}  // namespace tolvek::agents
