#pragma once
// The adapter for Codex CLI.
#include <string_view>

#include "agents/base.hpp"

namespace tolvek::agents {

class CodexAgentAdapter : public AgentAdapter {
 public:
  static constexpr std::string_view NAME = "codex-cli";

  std::string_view name() const override { return NAME; }
  std::string_view provider() const override;
  // Every part but the context breakdown.
  core::Value session_context_capabilities() const override;

 protected:
  FailureTexts failure_texts() const override;
  // Needs ~/.codex/config.toml; then a session variable, a .codex folder in the working folder or
  // any rollout log under ~/.codex/sessions.
  bool _detect_impl() const override;
  // Into .agents/skills, which the npx `skills` tool shares: nothing there is swept.
  void _write_skills_impl(const std::filesystem::path& repo_root, const core::Value& skills) const override;
};

}  // namespace tolvek::agents
