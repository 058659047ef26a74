#pragma once
// The adapter for Claude Code: its hook rows, detection, notifications, skill folder, and its
// session transcripts (one JSON-lines file per session under ~/.claude/projects/<launch folder
// key>/), found for a repository and walked once into the uploaded telemetry or the local digest.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_table.hpp"
#include "agents/base.hpp"

namespace tolvek::agents {

class ClaudeAgentAdapter : public AgentAdapter {
 public:
  static constexpr std::string_view NAME = adapter_agent(Adapter::ClaudeCode).name;

  std::string_view name() const override { return NAME; }
  std::string_view provider() const override;
  core::Value session_context_capabilities() const override;

  [[nodiscard]] bool npx_covers_skills(const std::filesystem::path& repo_root) const override;
  core::Value get_session_start_config() const override;
  core::Value get_hook_configs() const override;
  core::Value map_attention_event(const core::Value& payload) const override;

  // Transcript discovery: the one place a repository (and session id) maps to a transcript.
  [[nodiscard]] std::optional<std::filesystem::path> resolve_session_file(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id) const override;
  std::string session_digest_failure_reason(const std::filesystem::path& repo_root,
                                            const std::optional<std::string>& session_id) const override;

 protected:
  FailureTexts failure_texts() const override;
  // From Claude Code's own environment variables only; no file is read.
  bool detect_impl() const override;
  [[nodiscard]] std::optional<std::string> session_id_impl(const std::filesystem::path& repo_root) const override;
  [[nodiscard]] std::optional<session_digest::SessionDigest> build_session_digest(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id) const override;
  [[nodiscard]] std::optional<AgentTelemetry> extract_session_telemetry(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id) const override;
  // Into .claude/skills, one "tolvek-<slug>" folder per skill, stale entries swept.
  void write_skills_impl(const std::filesystem::path& repo_root, const core::Value& skills) const override;
};

}  // namespace tolvek::agents
