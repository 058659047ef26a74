#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "agents/registry.hpp"
#include "config/paths.hpp"
#include "core/crypto.hpp"
#include "core/env.hpp"
#include "core/files.hpp"
#include "core/git_diff.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "protocol/http_client.hpp"
#include "services/sync_service.hpp"
#include "utils/filelock.hpp"

namespace tolvek::services::sync_service {

namespace {

using core::Value;

// The post-commit script's marker holds "<commit sha> <sha256 of the attestation's bytes>". The
// digest ties it to the attestation that was pending when the commit was made, so an attestation
// written later for the next commit is never filed under this one.
constexpr std::size_t kMarkerReadLimit = 4096;
constexpr std::size_t kNoticeReadLimit = 4096;
constexpr const char* kNoticeExtension = ".notice";
constexpr std::chrono::milliseconds kUploadLockTimeout{200};
constexpr int kConflict = 409;

struct CommitMarker {
  std::string commit;
  std::string digest;
};

bool attestation_hex(std::string_view text, std::size_t min_len, std::size_t max_len) {
  if (text.size() < min_len || text.size() > max_len) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool attestation_commit_sha(std::string_view text) { return attestation_hex(text, 40, 64); }

std::optional<CommitMarker> read_commit_marker(const fs::path& path) {
  const core::FileRead file = core::read_regular(path, kMarkerReadLimit);
  if (!file.ok()) return std::nullopt;
  const std::vector<std::string> fields = core::split_whitespace(file.bytes);
  if (fields.size() != 2 || !attestation_commit_sha(fields[0]) || !attestation_hex(fields[1], 64, 64)) {
    return std::nullopt;
  }
  return CommitMarker{fields[0], fields[1]};
}

std::string attestation_yaml_text(const Value& attestation) {
  core::YamlDumpOptions options;
  options.allow_unicode = false;
  return "---\n" + core::dump_yaml(attestation, options) + "---\n";
}

std::optional<std::string> attestation_git_line(const fs::path& root, const std::vector<std::string>& args) {
  const core::RunResult run = core::run_git(root, args, std::chrono::milliseconds(10000));
  if (!run.ok()) return std::nullopt;
  std::string line = core::strip(run.out);
  if (line.empty()) return std::nullopt;
  return line;
}

// What only the commit's own moment knows: who made it, from which agent session, at what cost.
void add_commit_facts(const fs::path& root, const std::string& commit, Value& attestation) {
  attestation["commit_sha"] = commit;
  Value developer = Value::object();
  if (auto name = attestation_git_line(root, {"log", "-1", "--format=%an", commit})) developer["name"] = *name;
  if (auto email = attestation_git_line(root, {"log", "-1", "--format=%ae", commit})) developer["email"] = *email;
  if (!developer.empty()) attestation["developer"] = std::move(developer);

  std::unique_ptr<agents::AgentAdapter> adapter;
  const std::string named = core::get_string(attestation, "agent");
  adapter = named.empty() ? agents::registry::detect_active_agent() : agents::registry::get_adapter_by_name(named);
  if (!adapter) return;
  if (named.empty()) attestation["agent"] = std::string(adapter->name());
  if (core::get_string(attestation, "agent_provider").empty())
    attestation["agent_provider"] = std::string(adapter->provider());

  std::optional<std::string> session_id = core::get_env_nonempty("TOLVEK_SESSION_ID");
  if (!session_id) session_id = adapter->get_session_id(root);
  if (!session_id) return;
  attestation["agent_session_id"] = *session_id;
  if (const auto telemetry = adapter->get_telemetry_for_session(root, session_id)) {
    attestation["telemetry"] = telemetry->to_dict();
  }
}

// The files named "<commit>.yaml" directly in `dir` (no link, nothing else), sorted.
std::vector<fs::path> commit_files(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".yaml" || entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    if (!attestation_commit_sha(path.stem().string())) continue;
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The paths git tracks at or under `relative` (root-relative, as git names them); nullopt when
// git cannot say, and then nothing there counts as this machine's own.
std::optional<std::set<fs::path>> tracked_paths(const fs::path& root, const fs::path& relative) {
  const core::RunResult run =
      core::run_git(root, {"--literal-pathspecs", "ls-files", "-z", "--full-name", "--", relative.string()},
                    std::chrono::milliseconds(10000));
  if (!run.ok()) return std::nullopt;
  std::set<fs::path> tracked;
  for (const std::string& item : core::diff::nul_items(run.out)) tracked.insert(fs::path(item));
  return tracked;
}

// A file in the working tree that this machine made: a regular file, no link on the way or as
// itself, and not one git tracks (a clone brings only tracked files).
bool made_here(const fs::path& root, const fs::path& path, const std::set<fs::path>& tracked) {
  std::error_code ec;
  if (core::crosses_symlink(root, path) || !fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  return !tracked.contains(path.lexically_relative(root));
}

// Files an attestation under `commit` for upload only when it was made for exactly that commit's
// changes. Any other (staged more after attesting, then committed past the pre-commit check) is
// kept in the held folder with a notice for the user: never sent, never lost.
void file_attestation(const fs::path& root, const fs::path& git_dir, const std::string& commit,
                      const Value& attestation) {
  const core::diff::DiffHash made = core::diff::commit_diff_hash(root, commit);
  const Value* attested = core::find(attestation, "staged_diff_hash");
  std::string reason;
  if (!made.hash) {
    reason = "it could not be checked against the commit (" + made.error + ")";
  } else if (!attested || !attested->is_string() || attested->get<std::string>() != *made.hash) {
    reason = "it was made for other changes than the commit holds";
  }
  const fs::path dir =
      reason.empty() ? paths::pending_attestations_dir(git_dir) : paths::held_attestations_dir(git_dir);
  core::ensure_dir(dir);
  core::atomic_write(core::safe_join(dir, commit + ".yaml"), attestation_yaml_text(attestation));
  if (!reason.empty()) core::atomic_write(core::safe_join(dir, commit + kNoticeExtension), reason + "\n");
}

// Files the pending attestation of the commit the post-commit step recorded. The lock is held
// only to read and to clear, not while the commit facts are gathered (git, the session log), so
// `attest` never waits on them; a pending file replaced meanwhile is a new one and stays. The
// filed copy is written before anything goes, so a crash in between only repeats the filing.
void archive_committed_attestation(const fs::path& root, const fs::path& git_dir) {
  const fs::path pending = paths::commit_attestation(root);
  const fs::path lock_path = paths::commit_attestation_lock(root);
  for (const fs::path& path : {pending, lock_path}) {
    if (core::crosses_symlink(root, path)) return;
  }
  std::error_code ec;
  fs::path marker_path = paths::commit_attestation_marker(git_dir);
  if (!fs::exists(fs::symlink_status(marker_path, ec))) {
    // An older post-commit script recorded the commit in the working tree; a clone's file there
    // names no commit of this machine.
    marker_path = paths::legacy_commit_attestation_marker(root);
    if (!fs::exists(fs::symlink_status(marker_path, ec))) return;
    const auto tracked = tracked_paths(root, marker_path.lexically_relative(root));
    if (!tracked || !made_here(root, marker_path, *tracked)) return;
  }

  std::optional<CommitMarker> marker;
  Value attestation;
  {
    auto lock = utils::FileLock::acquire(lock_path, utils::FileLock::DEFAULT_TIMEOUT);
    if (!lock) return;
    marker = read_commit_marker(marker_path);
    if (!marker) return;
    const core::FileRead file = core::read_regular(pending, core::RECORD_READ_LIMIT);
    if (!file.ok() || core::sha256_hex(file.bytes) != marker->digest) {
      // Nothing pending, or an attestation for a commit not made yet: the marker is stale.
      if (file.missing() || file.ok()) fs::remove(marker_path, ec);
      return;
    }
    std::optional<Value> loaded = core::try_load_yaml(file.bytes);
    if (!loaded || !loaded->is_object()) return;
    attestation = std::move(*loaded);
  }
  add_commit_facts(root, marker->commit, attestation);
  file_attestation(root, git_dir, marker->commit, attestation);

  auto lock = utils::FileLock::acquire(lock_path, utils::FileLock::DEFAULT_TIMEOUT);
  if (!lock) return;
  const core::FileRead now = core::read_regular(pending, core::RECORD_READ_LIMIT);
  if (now.ok() && core::sha256_hex(now.bytes) == marker->digest) fs::remove(pending, ec);
  const std::optional<CommitMarker> current = read_commit_marker(marker_path);
  if (current && current->commit == marker->commit) fs::remove(marker_path, ec);
}

// Older versions filed attestations in the working tree, where a clone can place files as well.
// Only those this machine made there are taken over, each checked against its commit like a new
// one, and then removed; anything else is left as it is and never sent.
void adopt_older_attestations(const fs::path& root) {
  const fs::path old_dir = paths::attestations_dir(root);
  std::error_code ec;
  if (core::crosses_symlink(root, old_dir) || !fs::is_directory(old_dir, ec)) return;
  const std::vector<fs::path> files = commit_files(old_dir);
  if (files.empty()) return;
  const auto tracked = tracked_paths(root, old_dir.lexically_relative(root));
  const auto git_dir = core::find_git_dir(root);
  if (!tracked || !git_dir) return;
  for (const fs::path& path : files) {
    if (!made_here(root, path, *tracked)) continue;
    const core::FileRead file = core::read_regular(path, core::RECORD_READ_LIMIT);
    if (!file.ok()) continue;
    const std::optional<Value> attestation = core::try_load_yaml(file.bytes);
    if (!attestation || !attestation->is_object()) continue;
    file_attestation(root, *git_dir, path.stem().string(), *attestation);
    fs::remove(path, ec);
  }
}

}  // namespace

fs::path attestation_queue(const fs::path& repo_root) {
  const std::optional<fs::path> git_dir = core::find_git_dir(repo_root);
  return git_dir ? paths::pending_attestations_dir(*git_dir) : fs::path();
}

void upload_attestations(const std::string& api_key, const std::string& api_url, const fs::path& repo_root,
                         const fs::path& attestations_dir, const core::Value& project_id) {
  try {
    adopt_older_attestations(repo_root);
  } catch (const std::exception& failed) {
    core::debug("sync", "older attestations not taken over: " + std::string(failed.what()));
  }
  if (api_key.empty() || api_url.empty() || project_id.is_null() || attestations_dir.empty()) return;
  std::error_code ec;
  if (fs::is_symlink(attestations_dir, ec) || !fs::is_directory(attestations_dir, ec)) return;
  // One uploader at a time; a sync that finds another one at work leaves the files to it.
  auto lock = utils::FileLock::for_file(attestations_dir / ".upload", kUploadLockTimeout);
  if (!lock) return;

  for (const fs::path& path : commit_files(attestations_dir)) {
    const core::FileRead file = core::read_regular(path, core::RECORD_READ_LIMIT);
    if (!file.ok()) continue;
    const std::optional<Value> attestation = core::try_load_yaml(file.bytes);
    if (!attestation || !attestation->is_object()) continue;
    try {
      protocol::upload_attestation(api_key, api_url, project_id, path.stem().string(), *attestation);
    } catch (const protocol::PlatformError& refused) {
      if (refused.status == kConflict) {
        fs::remove(path, ec);
        continue;
      }
      core::debug("sync", "attestation upload failed: " + std::string(refused.what()));
      // Unreachable or refusing every request: the rest waits for the next sync.
      if (refused.status == 0 || refused.status == 401 || refused.status == 403 || refused.status >= 500) return;
      continue;
    }
    fs::remove(path, ec);
  }
}

void process_pending_attestations(const std::string& api_key, const std::string& api_url, const fs::path& repo_root,
                                  const core::Value& project_id) noexcept {
  std::optional<fs::path> git_dir;
  try {
    git_dir = core::find_git_dir(repo_root);
    if (git_dir) archive_committed_attestation(repo_root, *git_dir);
  } catch (const std::exception& failed) {
    core::debug("sync", "commit attestation not filed: " + std::string(failed.what()));
  }
  try {
    upload_attestations(api_key, api_url, repo_root, git_dir ? paths::pending_attestations_dir(*git_dir) : fs::path(),
                        project_id);
  } catch (const std::exception& failed) {
    core::debug("sync", "attestation upload stopped: " + std::string(failed.what()));
  }
}

std::vector<HeldAttestation> take_held_notices(const fs::path& repo_root) noexcept {
  std::vector<HeldAttestation> notices;
  try {
    const std::optional<fs::path> git_dir = core::find_git_dir(repo_root);
    if (!git_dir) return notices;
    const fs::path held = paths::held_attestations_dir(*git_dir);
    std::error_code ec;
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(held, ec)) {
      const fs::path& path = entry.path();
      if (path.extension() == kNoticeExtension && attestation_commit_sha(path.stem().string())) found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
      const core::FileRead file = core::read_regular(path, kNoticeReadLimit);
      // Removing the notice is what claims it: a sync running meanwhile does not tell it again.
      if (!fs::remove(path, ec)) continue;
      std::string reason = file.ok() ? core::strip(file.bytes) : std::string();
      if (reason.empty()) reason = "it was kept out of the upload";
      const std::string commit = path.stem().string();
      notices.push_back({commit, std::move(reason), held / (commit + ".yaml")});
    }
  } catch (const std::exception& failed) {
    core::debug("sync", "held attestations not read: " + std::string(failed.what()));
  }
  return notices;
}

}  // namespace tolvek::services::sync_service
