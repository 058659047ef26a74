/*
 * Recognises Aider from its table row, trying the environment signs before walking up the folders
 * for a chat history.
 */
#include "agents/aider.hpp"

#include "agents/agent_table.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;

namespace {

constexpr const AgentRow& kAiderRow = adapter_agent(Adapter::Aider);

}  // namespace

std::string_view AiderAdapter::provider() const { return kAiderRow.provider; }

bool AiderAdapter::detect_impl() const {
  // A running session is recognised from the environment without touching the disk.
  if (env_signals_agent(kAiderRow)) return true;
  return detail::find_aider_history().has_value();
}

std::optional<fs::path> detail::find_aider_history() {
  fs::path folder = fs::canonical(fs::current_path());
  for (;;) {
    const fs::path candidate = folder / kAiderRow.workspace_artifact;
    if (fs::is_regular_file(candidate)) return candidate;
    // The candidate check comes first, so the root itself is searched too; parent_path of the root
    // is the root, so without this stop the loop would never end.
    if (folder == folder.root_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
}

}  // namespace tolvek::agents
