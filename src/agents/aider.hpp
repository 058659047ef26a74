#pragma once
// The adapter for Aider. Aider keeps no session the tool can read: no session id, no digest; its
// own work is detection. Every other operation is the base's.
#include <filesystem>
#include <optional>
#include <string_view>

#include "agents/agent_table.hpp"
#include "agents/base.hpp"

namespace tolvek::agents {

class AiderAdapter : public AgentAdapter {
 public:
  static constexpr std::string_view NAME = adapter_agent(Adapter::Aider).name;

  std::string_view name() const override { return NAME; }
  std::string_view provider() const override;

 protected:
  // Aider's environment variables, else its chat history in the working folder or above.
  bool detect_impl() const override;
};

namespace detail {
// The nearest chat history (".aider.chat.history.md", a regular file, links followed) from the
// real working folder up to the root. Errors reach the caller.
std::optional<std::filesystem::path> find_aider_history();
}  // namespace detail

}  // namespace tolvek::agents
