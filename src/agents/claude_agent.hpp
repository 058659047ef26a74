#pragma once
// The adapter for Claude Code.
#include <string_view>

#include "agents/base.hpp"

namespace tolvek::agents {

class ClaudeAgentAdapter : public AgentAdapter {
 public:
  static constexpr std::string_view NAME = "claude-code";

  std::string_view name() const override { return NAME; }
  // From Claude Code's own environment variables only; no file is read.
  bool detect() const override;
  // Into .claude/skills, one "tolvek-<slug>" folder per skill, stale entries swept.
  void write_skills(const std::filesystem::path& repo_root, const core::Value& skills) const override;
};

}  // namespace tolvek::agents
