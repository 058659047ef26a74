#pragma once
// The remotes a repository's own git configuration names, and whether it makes a commit or push
// run a program, read from its files without running git (hook commands start no child process).
// For the commit and push gates, so the reading is cautious: any doubt gives no answer.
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
// counts when git reads it), less those whose push would run a program the configuration names or
// the working tree ships: one that sets "receivepack", "uploadpack" or "vcs", or whose push URL
// (its "pushurl", else its "url", also as the config's "insteadOf"/"pushInsteadOf" rules rewrite
// it) names a remote helper ("ext::...") or a folder inside the working tree, decoded as git
// decodes it (percent-encoding, "file://" forms, local paths). Rules only the user's global
// configuration or environment sets are not seen: no clone can write those. And whether a push
// naming no remote goes to one of them ("origin" is configured and every branch's remote and push
// remote, and remote.pushDefault, name configured remotes). nullopt when unsure: no git folder, a
// config file that cannot be read or parsed, one that includes other files (which could add
// remotes or URLs this reading does not see), or one that makes a push run a program (see
// runs_only_git).
[[nodiscard]] std::optional<PushTargets> read_push_targets(const std::filesystem::path& repo_root);

enum class GitOperation { commit, push };

// Whether the repository's own configuration leaves `operation` running only git's own programs
// and those of the user's own setup: false while it sets a key that makes git run a program of
// its choosing on that operation (hooks inside the working tree, "core.fsmonitor", a signing
// program; for a commit an editor, diff and filter drivers, trailer commands; for a push an ssh
// command or proxy, an askpass program, a credential helper other than a plain name, a protocol
// that starts a program, a rewrite into a remote helper, a push into submodules), includes other
// files, or cannot be read. True without a git folder: there is no configuration to run anything.
[[nodiscard]] bool runs_only_git(const std::filesystem::path& repo_root, GitOperation operation);

}  // namespace tolvek::utils::git_remotes
