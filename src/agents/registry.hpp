#pragma once
// Agent names (the aliases are the agent table's) and the adapters of the agents that have one.
#include <memory>
#include <string>
#include <string_view>

#include "agents/base.hpp"

namespace tolvek::agents::registry {

// The canonical agent id for a name or alias as a user, an option or an environment variable
// gives it ("codex", "codexcli" -> "codex-cli"). Case, surrounding blanks and "_" versus "-" do
// not matter. A name outside the alias table comes back trimmed and lower-cased.
std::string normalize_agent_name(std::string_view raw);

// The adapter of the agent `name` denotes (any alias, or an instruction-file key such as
// "codex"), or nullptr when that agent has no adapter.
std::unique_ptr<AgentAdapter> get_adapter_by_name(std::string_view name);

// The adapter of the coding agent this process runs inside, or nullptr. Agents recognised from
// the environment alone are asked before those recognised from files in the working folder or
// the home folder, so a repository set up for one agent does not claim every process.
std::unique_ptr<AgentAdapter> detect_active_agent();

}  // namespace tolvek::agents::registry
