#pragma once
// The top-level `sync` command: refreshes the synced context of the linked project. With
// `--session-start` it is Claude Code's session-start hook: silent, bounded in time, status 0.
#include <filesystem>

#include "cli/cli.hpp"

namespace tolvek::commands::sync {

[[nodiscard]] cli::Command sync_command();

// Tells the user, once, of each commit whose attestation was kept out of the upload (`sync` and
// `connect` call it). A run whose messages go to the null device (the post-commit hook's own
// detached sync) leaves the telling to the next one.
void tell_held_attestations(const std::filesystem::path& repo_root);

}  // namespace tolvek::commands::sync
