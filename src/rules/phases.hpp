#pragma once
// Hook phases: which phases guard a git operation, whether a shell command opens such a gate, and
// which flattened rules apply at a phase.
#include <string>
#include <string_view>

#include "core/value.hpp"
#include "utils/git_remotes.hpp"

namespace tolvek::rules::phases {

// Canonical phase name: trimmed, lower-cased, "-" and " " as "_", with the short aliases
// "commit" -> "pre_commit", "push" -> "pre_push", "start"/"sessionstart" -> "session_start".
std::string fold_phase(std::string_view phase);

// True for the phases that guard a git operation: "pre_commit" and "pre_push".
bool is_gate_phase(std::string_view phase);

// True when the shell command runs the git operation the phase guards (`git commit` for
// "pre_commit", `git push` for "pre_push"), anywhere in the command line.
[[nodiscard]] bool command_matches_gate(std::string_view command, std::string_view phase);

// True only when the whole command runs nothing but git's own commit (for "pre_commit") or push
// (for "pre_push"); only such a command may skip the agent's permission prompt. Decided from an
// allowlist, never from what is refused: plain words after the shell's quoting (no chaining,
// redirection, substitution or expansion), the first word "git", the second the subcommand (no
// git option before it), then only options of that subcommand that can name neither a program nor
// another repository, and for push a plain remote name and refspecs that neither force nor delete.
bool is_plain_gate_command(std::string_view command, std::string_view phase);

// Where a push may go without a prompt (read from the repository's git config).
using PushTargets = utils::git_remotes::PushTargets;

// is_plain_gate_command, and for push the remote a configured one: a word that names no
// configured remote is a path or URL to git (a repository the working tree ships runs its own
// hooks on the push). `targets` nullptr (unknown) gives a push no allow.
bool is_plain_gate_command(std::string_view command, std::string_view phase, const PushTargets* targets);

// The records (maps with an "applies_at" list) whose folded "applies_at" entries hold `phase`.
core::Value filter_by_phase(const core::Value& rules, std::string_view phase);

}  // namespace tolvek::rules::phases
