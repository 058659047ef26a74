#include "agents/aider.hpp"

#include <exception>

#include "agents/agent_table.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;

namespace {

constexpr const AgentRow& kAiderRow = *find_agent(AiderAdapter::NAME);

}  // namespace

bool AiderAdapter::detect() const {
  try {
    if (env_signals_agent(kAiderRow)) return true;
    return _find_history().has_value();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<fs::path> AiderAdapter::_find_history() const {
  fs::path folder = fs::canonical(fs::current_path());
  for (;;) {
    const fs::path candidate = folder / kAiderRow.workspace_artifact;
    if (fs::is_regular_file(candidate)) return candidate;
    if (folder == folder.root_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
}

}  // namespace tolvek::agents
