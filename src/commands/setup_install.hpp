#pragma once
// Installs or refreshes a repository's git commit hooks, their attestation scripts and the
// agent guidance, without asking anything.
#include <filesystem>

namespace tolvek::commands::setup {

namespace fs = std::filesystem;

// `yes` is true on a refresh (upgrade mode).
void install_guardrails(const fs::path& repo_path, bool hooks, bool yes);

}  // namespace tolvek::commands::setup
