#include "agents/aider.hpp"

#include "core/env.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;

bool AiderAdapter::_detect_impl() const {
  // A running session is recognised from the environment without touching the disk.
  if (core::get_env_nonempty("AIDER_MODEL") || core::get_env_nonempty("AIDER_ANALYTICS_LOG")) return true;
  return _find_history().has_value();
}

std::optional<fs::path> AiderAdapter::_find_history() const {
  fs::path folder = fs::canonical(fs::current_path());
  for (;;) {
    const fs::path candidate = folder / ".aider.chat.history.md";
    if (fs::is_regular_file(candidate)) return candidate;
    if (folder == folder.root_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
}

}  // namespace tolvek::agents
