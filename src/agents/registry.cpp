#include "agents/registry.hpp"

#include <array>
#include <utility>

#include "agents/aider.hpp"
#include "agents/claude_agent.hpp"
#include "agents/codex_agent.hpp"
#include "core/text.hpp"

namespace tolvek::agents::registry {

namespace {

// Alias (already lower-cased, "_" and blanks as "-") -> canonical agent id.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> ALIASES = {{
    {"claude-code", "claude-code"},
    {"claude", "claude-code"},
    {"claudecode", "claude-code"},
    {"claude-cli", "claude-code"},
    {"codex-cli", "codex-cli"},
    {"codex", "codex-cli"},
    {"codexcli", "codex-cli"},
    {"cursor", "cursor"},
    {"cursor-agent", "cursor"},
    {"windsurf", "windsurf"},
    {"aider", "aider"},
    {"aider-chat", "aider"},
    {"gemini-cli", "gemini-cli"},
    {"gemini", "gemini-cli"},
    {"geminicli", "gemini-cli"},
    {"opencode", "opencode"},
    {"open-code", "opencode"},
    {"copilot", "copilot"},
    {"github-copilot", "copilot"},
    {"gh-copilot", "copilot"},
    {"copilot-cli", "copilot"},
}};

}  // namespace

std::string normalize_agent_name(std::string_view raw) {
  std::string name = core::lower(core::strip(raw));
  for (char& c : name) {
    if (c == '_' || c == ' ') c = '-';
  }
  for (const auto& [alias, canonical] : ALIASES) {
    if (alias == name) return std::string(canonical);
  }
  return name;
}

std::unique_ptr<AgentAdapter> get_adapter_by_name(std::string_view name) {
  const std::string canonical = normalize_agent_name(name);
  if (canonical == ClaudeAgentAdapter::NAME) return std::make_unique<ClaudeAgentAdapter>();
  if (canonical == CodexAgentAdapter::NAME) return std::make_unique<CodexAgentAdapter>();
  if (canonical == AiderAdapter::NAME) return std::make_unique<AiderAdapter>();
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
