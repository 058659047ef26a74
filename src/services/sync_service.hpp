#pragma once
// Synchronisation of a repository with the platform: the synced cache folder, the platform
// skills package, and the upload of pending commit attestations.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tolvek::services::sync_service {

namespace fs = std::filesystem;

// The documents of the synced cache folder (.tolvek/.platform/) that the platform fills. Only
// these names are ever written from its reply: the folder also holds the local configuration.
inline constexpr std::string_view SYNCED_DOCUMENTS[] = {"tolvekrules.yaml", "tolvekstate.yaml", "tolvekmap.yaml",
                                                        "instructions.md"};

// What one synchronisation of the synced cache folder did.
struct SyncedContext {
  std::vector<std::string> documents;     // the SYNCED_DOCUMENTS written, in that order
  std::vector<std::string> docs;          // slugs of the synced docs written, in the reply's order
  std::vector<std::string> removed_docs;  // synced docs removed because the platform lists them no more
  std::vector<std::string> refused_docs;  // doc names that are not one plain file name, none written
};

// Fetches the project's context and writes each document the platform has into the synced cache
// folder (atomically; a document the platform has none of is left as it was). When the reply
// carries its "docs" map, the synced docs folder (paths::synced_docs_dir) becomes that map: each
// doc is written as "<slug>.md", and a ".md" file there the map no longer names is removed; a name
// that is not one plain file name is refused and written nowhere. A reply without that map leaves
// the folder as it was. Then the time of the sync is recorded (config::save_last_sync). Throws
// protocol::PlatformError when the platform fails, core::Failure when a folder is
// reached through a link that leads out of the repository (for the synced docs folder, through
// any link), std::system_error when a write fails.
// Nothing is written when the reply is unusable.
[[nodiscard]] SyncedContext sync_context_documents(
    const std::string& api_key, const std::string& api_url, const fs::path& repo_path, const core::Value& project_id,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// Refreshes the repository's synced cache folder for the project. True on success; never throws.
[[nodiscard]] bool refresh_context_cache(const std::string& api_key, const std::string& api_url,
                                         const fs::path& repo_path, const core::Value& project_id);

// The platform's skills package, as the npx `skills` tool names it.
inline constexpr std::string_view SKILLS_PACKAGE = "tolvek/skills";

// Installs the platform skills package into the workspace with the npx `skills` tool when it is
// not installed yet. Never throws. Returns why the skills are not in the workspace: empty when
// they are (or were already), NPX_MISSING when there is no npx, the exit and the last line it
// wrote when npx failed, else what kept its result out (the repository's skills-lock.json a link,
// a FIFO, not a JSON object).
inline constexpr std::string_view NPX_MISSING = "no npx";
// How the answer begins when the repository's lock kept the installed skills out; what follows
// says what the lock is.
inline constexpr std::string_view LOCK_NOT_MERGED = "npx installed the skills, but the repository's skills-lock.json ";
std::string ensure_platform_skills(const fs::path& repo_path) noexcept;

// The folder of filed attestations waiting for upload (paths::pending_attestations_dir): inside
// the repository's own git folder, where a cloned repository places no file (an archive's `.git`
// may: only those filed with their proof, attestation_store, are ever sent with the user's key).
// Empty when git names no git folder.
fs::path attestation_queue(const fs::path& repo_root);

// Uploads the attestations waiting in `attestations_dir` (the folder attestation_queue gives)
// and removes each one the platform has; one without its proof for this repository, or filed for
// a commit git does not find in it, is held instead, never sent, and told once
// (take_held_notices). First, whatever the key, the attestations an older version filed in the
// working tree (paths::attestations_dir) are held and told the same way, each that git does not
// track (a regular file that neither git tracks nor lies in a tracked folder or a submodule, no
// link on the way): an archive's untracked files look no different, so none is ever sent;
// anything else there is left alone.
void upload_attestations(const std::string& api_key, const std::string& api_url, const fs::path& repo_root,
                         const fs::path& attestations_dir, const core::Value& project_id);

// What every sync run does with commit attestations: the attestation of each commit the
// post-commit script recorded is filed (the copy `attest` kept in the git folder,
// attestation_store, never the working-tree file itself), then the filed attestations are
// uploaded when a key and a project are given (empty key: nothing is sent). An attestation is
// filed for upload only when its "staged_diff_hash" is the hash of the commit's own changes
// (core::diff::commit_diff_hash) and its copy carries the proof that this user's `attest` made it
// in this repository; otherwise it is kept in the held folder with a notice for the user. Never
// throws.
void process_pending_attestations(const std::string& api_key, const std::string& api_url, const fs::path& repo_root,
                                  const core::Value& project_id) noexcept;

// An attestation kept out of the upload, to tell the user of.
struct HeldAttestation {
  std::string commit;
  std::string reason;  // why, as a clause: "it was made for other changes than the commit holds"
  fs::path kept;       // the file that keeps it
};

// The held attestations the user has not been told of yet, by commit name; each is given once,
// to one caller only. Never throws.
std::vector<HeldAttestation> take_held_notices(const fs::path& repo_root) noexcept;

}  // namespace tolvek::services::sync_service
