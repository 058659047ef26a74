#include "agents/registry.hpp"

#include <utility>

#include "agents/agent_table.hpp"
#include "agents/aider.hpp"
#include "agents/claude_agent.hpp"
#include "agents/codex_agent.hpp"
#include "core/text.hpp"

namespace tolvek::agents::registry {

std::string normalize_agent_name(std::string_view raw) {
  std::string name = core::lower(core::strip(raw));
  for (char& c : name) {
    if (c == '_' || c == ' ') c = '-';
  }
  for (const AgentRow& row : agent_table()) {
    if (row.name == name) return name;
    for (std::string_view alias : row.aliases) {
      if (!alias.empty() && alias == name) return std::string(row.name);
    }
  }
  return name;
}

std::unique_ptr<AgentAdapter> get_adapter_by_name(std::string_view name) {
  const AgentRow* row = find_agent(normalize_agent_name(name));
  switch (row ? row->adapter : Adapter::None) {
    case Adapter::ClaudeCode:
      return std::make_unique<ClaudeAgentAdapter>();
    case Adapter::CodexCli:
      return std::make_unique<CodexAgentAdapter>();
    case Adapter::Aider:
      return std::make_unique<AiderAdapter>();
    case Adapter::None:
      break;
  }
  return nullptr;
}

std::unique_ptr<AgentAdapter> detect_active_agent() {
  // Claude Code looks at its own environment only; Aider's and Codex CLI's detection also
  // accept traces in the working folder or the home folder, so they come after it, and Codex
  // CLI (whose traces are machine-wide) last.
  std::unique_ptr<AgentAdapter> candidates[] = {
      std::make_unique<ClaudeAgentAdapter>(),
      std::make_unique<AiderAdapter>(),
      std::make_unique<CodexAgentAdapter>(),
  };
  for (auto& adapter : candidates) {
    if (adapter->detect()) return std::move(adapter);
  }
  return nullptr;
}

}  // namespace tolvek::agents::registry
