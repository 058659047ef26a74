#pragma once
// The adapter for Aider. Aider keeps no session the tool can read; its own work is detection.
#include <filesystem>
#include <optional>
#include <string_view>

#include "agents/base.hpp"

namespace tolvek::agents {

class AiderAdapter : public AgentAdapter {
 public:
  static constexpr std::string_view NAME = "aider";

  std::string_view name() const override { return NAME; }
  // Aider's environment variables, else its chat history in the working folder or above.
  bool detect() const override;

 private:
  // The nearest chat history (".aider.chat.history.md") from the real working folder up to the root.
  std::optional<std::filesystem::path> _find_history() const;
};

}  // namespace tolvek::agents
