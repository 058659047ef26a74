#pragma once
// The interface every agent adapter offers. Adapters hold no state: every operation reads what
// it needs from the environment and the file system anew, so instances may be shared freely.
// An operation an adapter does not override gets the answer given here.
#include <filesystem>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::agents {

class AgentAdapter {
 public:
  virtual ~AgentAdapter();

  // The canonical agent id ("claude-code", "codex-cli", "aider").
  virtual std::string_view name() const = 0;

  // True when this agent runs the current process (or, for weaker signals, has been used
  // here). Never throws.
  virtual bool detect() const;

  // Installs `skills` (a list of skill records) into the agent's own skill folder below
  // `repo_root`. Best effort: never throws. The base installs nothing.
  virtual void write_skills(const std::filesystem::path& repo_root, const core::Value& skills) const;
};

}  // namespace tolvek::agents
