#pragma once
// Installs or refreshes a repository's git commit hooks, their attestation scripts and the
// agent guidance, without asking anything.
#include <filesystem>

namespace tolvek::commands::setup {

namespace fs = std::filesystem;

// With `hooks`: the two scripts (a refresh, `yes`, rewrites them with this version's texts; a first
// install keeps scripts already there), the ignore entries and the git hooks. Always: for each
// agent of the repository (instruction files present, else the recorded "agents", else the agents
// found on this machine) its hook rows and its instruction block (connected when the local
// configuration links a project, else local). Asks nothing. Throws on the first failure, except
// that an agent's unusable hook settings file is reported (core::Failure) after the rest is done.
// Returns what the git hooks were left without and what to add by hand (empty when installed).
std::string install_guardrails(const fs::path& repo_path, bool hooks, bool yes);

}  // namespace tolvek::commands::setup
