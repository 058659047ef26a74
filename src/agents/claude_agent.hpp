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

struct ClaudeSessionWalk;
class ClaudeResponseTally;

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
  [[nodiscard]] std::optional<std::filesystem::path> resolve_session_file(const std::filesystem::path& repo_root,
                                                            const std::optional<std::string>& session_id) const override;
  std::string session_digest_failure_reason(const std::filesystem::path& repo_root,
                                            const std::optional<std::string>& session_id) const override;

  // Every character but an ASCII letter or digit as "-", one each.
  static std::string _project_key(std::string_view text);
  // Folders of ~/.claude/projects whose key is the repository's or extends it with "-", inside
  // the projects folder. Empty on Windows, where the naming does not carry over.
  static std::vector<std::filesystem::path> _candidate_project_dirs(const std::filesystem::path& repo_root);
  // The first non-empty "cwd" among the transcript's first lines (bounded in lines and bytes).
  [[nodiscard]] static std::optional<std::string> _session_cwd(const std::filesystem::path& path);
  [[nodiscard]] bool _session_belongs(const std::filesystem::path& jsonl, const std::string& real_repo, bool exact_dir) const;
  // A ".git" entry in a folder from `real_cwd` up to (not including) `real_repo`.
  [[nodiscard]] static bool _crosses_nested_checkout(const std::filesystem::path& real_cwd, const std::filesystem::path& real_repo);

  // One streaming pass over one transcript, or nullopt when it is over the size cap or cannot be
  // read. Rows of one API response are counted once through `tally`, shared by the walks of one
  // view; without one the walk counts on its own.
  [[nodiscard]] static std::optional<ClaudeSessionWalk> _walk_session(const std::filesystem::path& path,
                                                        std::optional<std::set<std::string>> memory_keys = std::nullopt,
                                                        ClaudeResponseTally* tally = nullptr, int owner = 0);

 protected:
  FailureTexts failure_texts() const override;
  // From Claude Code's own environment variables only; no file is read.
  bool _detect_impl() const override;
  [[nodiscard]] std::optional<std::string> _session_id_impl(const std::filesystem::path& repo_root) const override;
  [[nodiscard]] std::optional<session_digest::SessionDigest> _build_session_digest(
      const std::filesystem::path& repo_root, const std::optional<std::string>& session_id) const override;
  [[nodiscard]] std::optional<AgentTelemetry> _extract_session_telemetry(const std::filesystem::path& repo_root,
                                                           const std::optional<std::string>& session_id) const override;
  // Into .claude/skills, one "tolvek-<slug>" folder per skill, stale entries swept.
  void _write_skills_impl(const std::filesystem::path& repo_root, const core::Value& skills) const override;
};

}  // namespace tolvek::agents
