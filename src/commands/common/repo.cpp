/*
 * Turns a failed search for the repository root into a command error, so callers always receive a
 * path.
 */
#include "commands/common/repo.hpp"

#include "cli/cli.hpp"
#include "core/repo_root.hpp"

namespace tolvek::commands {

std::filesystem::path get_repo_root() {
  if (auto root = core::find_repo_root()) return *root;
  throw cli::CommandError("Not inside a git repository. Run this command from a git working tree.");
}

}  // namespace tolvek::commands
