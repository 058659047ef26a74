#pragma once
// The tool's own folder in a repository's git folder (paths::git_tool_dir), where pending commit
// attestations are kept until filed, and the filed ones wait for upload. A cloned repository
// ships nothing there, but an archive's `.git` can ship anything, so what lies there counts only
// with its proof.
//
//   attested/<digest>.yaml   each attestation `tolvek attest` wrote, named by the SHA-256 of its
//                            bytes; the pending file in the working tree
//                            (.tolvek/.commit-attestation.yaml) counts only while its bytes are
//                            kept here with their proof, whoever committed or linked it
//   commits/<commit>         one record per commit made with a pending attestation:
//                            "<commit> <digest>", written by the post-commit script
//   commit-attestation.commit  the one record the previous post-commit script kept
//   attestations/<commit>.yaml, attestations/held/   filed for upload, and kept out of it
//   proofs/<digest>.attested, proofs/<commit>.filed   the proof, under the user's attestation
//                            key (config::attestation_key), that `attest` wrote the copy in this
//                            repository and that a sync of this repository filed the attestation
//
// A proof is an HMAC-SHA256 under the key over what it is for (a copy's bytes; a commit and the
// bytes filed for it) and over the repository it was made in: the working tree and the git folder,
// each as the absolute path where it really lies (links resolved). Nothing else tells one
// repository of the user from another: whatever lies in a git folder (an id, a record) is copied
// with it, but two repositories never lie at one place at once, and a copied folder or a `.git`
// naming another repository's git folder does not bring that place along. An id kept in the
// user's tool folder would be found by that same place, so it adds nothing; a folder's inode
// number would follow a move but is reused after a removal and changes on some file systems
// between mounts, so it is not taken. So a proof made in one
// repository does not count in another: a copy of its git folder, an archive holding it, a tree
// whose `.git` names its git folder, a worktree or a submodule of it (each has a git folder of its
// own). A sync also uploads a filed attestation only for a commit that git finds in the
// repository. What a proof does not count for is held and told, never sent nor lost.
//
// A repository the user moves or renames takes its proofs with it nowhere: its pending
// attestation no longer passes the pre-commit check (`tolvek attest` makes it anew), and what
// waited for filing or upload is held and told by the next sync; everything attested after the
// move counts as before. Only the same two places make a proof count again, so a repository
// put where one of the user's lay before, with that one's git folder, is the one case the paths
// cannot tell apart; its commits must then be in it too.
//
// Nothing here is written or removed through a link: every folder on the way down from the git
// folder is checked.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::services::attestation_store {

namespace fs = std::filesystem;

// A commit record: the commit made and the digest of the pending attestation it was made with.
struct CommitRecord {
  std::string commit;
  std::string digest;
};
// The record in the file at `path`; nullopt when it is missing or not one.
[[nodiscard]] std::optional<CommitRecord> read_commit_record(const fs::path& path);
// A record and the file that holds it.
struct RecordFile {
  fs::path path;
  CommitRecord record;
};
// The commits recorded in the git folder and not filed yet: one record per commit (by commit
// name), then the one record the previous post-commit script kept.
[[nodiscard]] std::vector<RecordFile> recorded_commits(const fs::path& git_dir);
// True for a commit name as git gives it (40 or 64 lower-case hex digits).
[[nodiscard]] bool is_commit_name(std::string_view text);
// The files named "<commit>.yaml" directly in `dir` (regular files, no link), sorted.
[[nodiscard]] std::vector<fs::path> commit_files(const fs::path& dir);

// Writes `text` as the repository's pending commit attestation: its proof and its copy in the git
// folder first (which is what makes it count), then the file in the working tree, all atomically
// and under the attestation lock. The copy it replaces is kept, its time set to now: a commit may
// have been made with it whose post-commit script has not recorded it yet (drop_retired_copies).
// Throws core::Failure when git names no git folder or a link lies on the way to the
// working-tree file (inside the workspace or out of it) or down from the git folder,
// std::system_error when a write fails.
void write_pending(const fs::path& root, const std::string& text);

// A copy kept under a digest, and whether it carries the proof that this user's `attest` wrote
// it (a copy an older version kept has none, and neither has one an archive's `.git` ships).
struct KeptCopy {
  std::string bytes;
  bool proven = false;
};
// `proven` holds only for the proof made for the repository of working tree `root` and `git_dir`.
[[nodiscard]] std::optional<KeptCopy> kept_copy(const fs::path& root, const fs::path& git_dir, std::string_view digest);
// The bytes of the attestation `attest` wrote with this digest in this repository, proven;
// nullopt otherwise.
[[nodiscard]] std::optional<std::string> own_attestation(const fs::path& root, const fs::path& git_dir,
                                                         std::string_view digest);

// The SHA-256 of the working-tree pending file's bytes; nullopt when it is missing, unreadable or
// reached through a link.
[[nodiscard]] std::optional<std::string> pending_digest(const fs::path& root);
// The pending attestation as it counts: the bytes `attest` kept for the working-tree file's
// digest; nullopt when no copy has them (a file a clone ships, one written by hand, one behind
// a link).
[[nodiscard]] std::optional<std::string> own_pending(const fs::path& root, const fs::path& git_dir);
// Where that copy lies, for the pre-commit script, which cannot check a proof itself; nullopt
// whenever own_pending gives nullopt.
[[nodiscard]] std::optional<fs::path> own_pending_copy(const fs::path& root, const fs::path& git_dir);

// Drops the copy with this digest when no commit record names it any more and the working-tree
// file is not it. The caller holds the attestation lock.
void drop_unnamed_copy(const fs::path& root, const fs::path& git_dir, std::string_view digest);
// Drops the copies no record names and the working-tree file is not, whose time (when `attest`
// wrote them, or replaced them with another) lies a day or more before `recorded`, the time a
// commit made later was recorded: any commit made with them was recorded by then, even by a
// post-commit script still running when a later commit's filed its own. The caller holds the lock.
void drop_retired_copies(const fs::path& root, const fs::path& git_dir, fs::file_time_type recorded);

// Files `text` under `commit` for upload, with its proof for this repository (the key is made when
// there is none). Throws core::Failure when a link lies on the way, std::system_error when a write
// fails.
void file_for_upload(const fs::path& root, const fs::path& git_dir, std::string_view commit, const std::string& text);
// The bytes of a filed attestation (`path` in the upload queue) when its proof holds for this
// repository; nullopt otherwise: one this user's sync did not file here is never sent.
[[nodiscard]] std::optional<std::string> filed_for_upload(const fs::path& root, const fs::path& git_dir,
                                                          const fs::path& path);
// Removes a filed attestation and its proof.
void drop_filed(const fs::path& git_dir, const fs::path& path);
// Removes the file at `path` unless a folder on the way down from `base` is a link.
void remove_below(const fs::path& base, const fs::path& path);

// The attestations that have not reached the platform: filed and waiting, held, and recorded
// with a commit but not filed yet.
struct Unsent {
  std::size_t queued = 0;
  std::size_t held = 0;
  std::size_t unfiled = 0;
  std::size_t total() const { return queued + held + unfiled; }
};
[[nodiscard]] Unsent unsent_attestations(const fs::path& git_dir);

}  // namespace tolvek::services::attestation_store
