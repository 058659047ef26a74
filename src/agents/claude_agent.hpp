#pragma once
// The adapter for Claude Code.
#include <string_view>

#include "agents/base.hpp"

namespace tolvek::agents {

class ClaudeAgentAdapter : public AgentAdapter {
 public:
  static constexpr std::string_view NAME = "claude-code";

  std::string_view name() const override { return NAME; }
  std::string_view provider() const override;
  core::Value session_context_capabilities() const override;

 protected:
  FailureTexts failure_texts() const override;
  // From Claude Code's own environment variables only; no file is read.
  bool _detect_impl() const override;
  // Into .claude/skills, one "tolvek-<slug>" folder per skill, stale entries swept.
  void _write_skills_impl(const std::filesystem::path& repo_root, const core::Value& skills) const override;
};

}  // namespace tolvek::agents
