#pragma once
// The remotes a repository's own git configuration names, read from its files without running
// git (hook commands start no child process). For the push gate, so the reading is cautious: any
// doubt gives no answer.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tolvek::utils::git_remotes {

// Where a push may go without a prompt: the repository's configured remotes (by name), and
// whether a push that names no remote goes to one of them.
struct PushTargets {
  std::set<std::string> remotes;
  bool default_configured = false;
};

// The push targets of the repository around `repo_root`: the remotes that have a URL in its config
// file (a linked worktree's or submodule's git folder is followed to it; a worktree's own config
// counts when git reads it), less those whose push would run a program the working tree can ship:
// one that sets "receivepack", or whose push URL (its "pushurl", else its "url", also as the
// config's "insteadOf"/"pushInsteadOf" rules rewrite it) names a folder inside the working tree.
// Rules only the user's global configuration or environment sets are not seen: no clone can
// write those. And whether a push naming no remote goes to one of them ("origin" is
// configured and every branch's remote and push remote, and remote.pushDefault, name configured
// remotes). nullopt when unsure: no git folder, a config file that cannot be read or parsed, or
// one that includes other files (which could add remotes or URLs this reading does not see).
[[nodiscard]] std::optional<PushTargets> read_push_targets(const std::filesystem::path& repo_root);

}  // namespace tolvek::utils::git_remotes
