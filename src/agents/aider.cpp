#include "agents/aider.hpp"

#include <exception>

#include "core/env.hpp"

namespace tolvek::agents {

namespace fs = std::filesystem;

bool AiderAdapter::detect() const {
  try {
    if (core::get_env_nonempty("AIDER_MODEL") || core::get_env_nonempty("AIDER_ANALYTICS_LOG")) return true;
    return _find_history().has_value();
  } catch (const std::exception&) {
    return false;
  }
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
