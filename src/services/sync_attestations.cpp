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
#include "services/attestation_store.hpp"
#include "services/sync_service.hpp"
#include "utils/filelock.hpp"

namespace tolvek::services::sync_service {

namespace {

using core::Value;

namespace store = attestation_store;

constexpr std::size_t kNoticeReadLimit = 4096;
constexpr const char* kNoticeExtension = ".notice";
constexpr std::chrono::milliseconds kUploadLockTimeout{200};
constexpr int kConflict = 409;
constexpr const char* kUnproven =
    "nothing shows that your tolvek attest made it (a tolvek older than this one kept it, or the repository's git "
    "folder came with it)";
constexpr const char* kOlderQueue =
    "nothing shows that your tolvek attest made it (a tolvek older than this one filed it in the working tree, where "
    "an archive places files as well)";
constexpr const char* kCommitElsewhere = "its commit is not in this repository";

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

// The paths git tracks in the tool's folder of the working tree (root-relative, as git names
// them; a submodule is its one path); nullopt when git cannot say, and then nothing there counts
// as this machine's own.
std::optional<std::set<fs::path>> tracked_in_tool_folder(const fs::path& root) {
  const fs::path folder = paths::repo_dir(root).lexically_relative(root);
  const core::RunResult run =
      core::run_git(root, {"--literal-pathspecs", "ls-files", "-z", "--full-name", "--", folder.string()},
                    std::chrono::milliseconds(10000));
  if (!run.ok()) return std::nullopt;
  std::set<fs::path> tracked;
  for (const std::string& item : core::diff::nul_items(run.out)) tracked.insert(fs::path(item));
  return tracked;
}

// A file in the working tree that this machine made: a regular file, no link on the way or as
// itself, neither it nor a folder above it tracked by git (a submodule is tracked as its folder),
// and no folder on the way holding a repository of its own. A clone brings only tracked files,
// its submodules' among them.
bool made_here(const fs::path& root, const fs::path& path, const std::set<fs::path>& tracked) {
  std::error_code ec;
  if (core::crosses_symlink(root, path) || !fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  if (tracked.contains(path.lexically_relative(root))) return false;
  for (fs::path folder = path.parent_path(); folder != root && core::is_within(root, folder);
       folder = folder.parent_path()) {
    if (tracked.contains(folder.lexically_relative(root))) return false;
    if (fs::exists(fs::symlink_status(folder / ".git", ec))) return false;
  }
  return true;
}

// Keeps an attestation out of the upload, in the held folder with a notice for the user (told
// once, by the next sync that shows its messages): never sent, never lost.
void hold_attestation(const fs::path& git_dir, const std::string& commit, const std::string& text,
                      const std::string& reason) {
  const fs::path dir = core::unlinked_in_workspace(git_dir, paths::held_attestations_dir(git_dir));
  core::ensure_dir(dir);
  core::atomic_write(core::unlinked_in_workspace(git_dir, core::safe_join(dir, commit + ".yaml")), text);
  core::atomic_write(core::unlinked_in_workspace(git_dir, core::safe_join(dir, commit + kNoticeExtension)),
                     reason + "\n");
}

// Files an attestation under `commit` for upload only when it was made for exactly that commit's
// changes. Any other (staged more after attesting, then committed past the pre-commit check) is
// held.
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
  if (reason.empty()) {
    store::file_for_upload(root, git_dir, commit, attestation_yaml_text(attestation));
  } else {
    hold_attestation(git_dir, commit, attestation_yaml_text(attestation), reason);
  }
}

// The commits recorded and not filed yet: those in the git folder, then the record an older
// script kept in the working tree when this machine wrote it.
std::vector<store::RecordFile> recorded_commits(const fs::path& root, const fs::path& git_dir) {
  std::vector<store::RecordFile> found = store::recorded_commits(git_dir);
  const fs::path legacy = paths::legacy_commit_attestation_marker(root);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(legacy, ec))) {
    const auto tracked = tracked_in_tool_folder(root);
    if (tracked && made_here(root, legacy, *tracked)) {
      if (auto record = store::read_commit_record(legacy)) found.push_back({legacy, std::move(*record)});
    }
  }
  return found;
}

bool same_record(const std::optional<store::CommitRecord>& now, const store::CommitRecord& then) {
  return now && now->commit == then.commit && now->digest == then.digest;
}

// Files the attestation a recorded commit was made with: only the one `attest` wrote on this
// machine (kept in the git folder under its digest), whatever lies in the working tree. The lock
// is held only to read and to clear, not while the commit facts are gathered (git, the session
// log), so `attest` never waits on them. The filed copy is written before anything goes, so a
// crash in between only repeats the filing.
void file_recorded_commit(const fs::path& root, const fs::path& git_dir, const store::RecordFile& found) {
  const fs::path lock_path = core::unlinked_in_workspace(git_dir, paths::commit_attestation_lock(git_dir));
  // The record lies in the git folder, or an older script's in the working tree.
  const fs::path& base = core::is_within(git_dir, found.path) ? git_dir : root;
  std::error_code ec;
  std::error_code unknown_time;
  const fs::file_time_type recorded = fs::last_write_time(found.path, unknown_time);
  Value attestation;
  {
    auto lock = utils::FileLock::acquire(lock_path, utils::FileLock::DEFAULT_TIMEOUT);
    if (!lock || !same_record(store::read_commit_record(found.path), found.record)) return;
    const std::optional<store::KeptCopy> copy = store::kept_copy(root, git_dir, found.record.digest);
    std::optional<Value> loaded;
    if (copy) loaded = core::try_load_yaml(copy->bytes);
    if (!loaded || !loaded->is_object()) {
      // Nothing `attest` wrote here was committed: a commit made past the check, or with a file
      // someone else wrote.
      store::remove_below(base, found.path);
      return;
    }
    if (!copy->proven) {
      // Kept as it is, never sent, and the user told once; the commit took the pending file.
      hold_attestation(git_dir, found.record.commit, copy->bytes, kUnproven);
      if (store::pending_digest(root) == found.record.digest) fs::remove(paths::commit_attestation(root), ec);
      store::remove_below(base, found.path);
      store::drop_unnamed_copy(root, git_dir, found.record.digest);
      return;
    }
    attestation = std::move(*loaded);
  }
  add_commit_facts(root, found.record.commit, attestation);
  file_attestation(root, git_dir, found.record.commit, attestation);

  auto lock = utils::FileLock::acquire(lock_path, utils::FileLock::DEFAULT_TIMEOUT);
  if (!lock) return;
  if (store::pending_digest(root) == found.record.digest) fs::remove(paths::commit_attestation(root), ec);
  if (same_record(store::read_commit_record(found.path), found.record)) store::remove_below(base, found.path);
  store::drop_unnamed_copy(root, git_dir, found.record.digest);
  if (!unknown_time) store::drop_retired_copies(root, git_dir, recorded);
}

// Older versions filed attestations in the working tree, where an archive places files as well:
// nothing tells one an older tolvek made here from one a tarball brought, so none is ever given a
// proof. Those git does not track (a clone brings only tracked files) are held and told once,
// and leave the working tree; anything else is left as it is and never sent.
void hold_older_attestations(const fs::path& root) {
  const fs::path old_dir = paths::attestations_dir(root);
  std::error_code ec;
  if (core::crosses_symlink(root, old_dir) || !fs::is_directory(old_dir, ec)) return;
  const std::vector<fs::path> files = store::commit_files(old_dir);
  if (files.empty()) return;
  const auto tracked = tracked_in_tool_folder(root);
  const auto git_dir = core::find_git_dir(root);
  if (!tracked || !git_dir) return;
  for (const fs::path& path : files) {
    if (!made_here(root, path, *tracked)) continue;
    const core::FileRead file = core::read_regular(path, core::RECORD_READ_LIMIT);
    if (!file.ok()) continue;
    hold_attestation(*git_dir, path.stem().string(), file.bytes, kOlderQueue);
    fs::remove(path, ec);
  }
}

enum class CommitFound { yes, no, unknown };

// Whether git finds `commit` in the repository at `root`, without fetching it from anywhere.
CommitFound commit_in_repository(const fs::path& root, const std::string& commit) {
  core::RunOptions options;
  options.cwd = root;
  options.timeout = std::chrono::milliseconds(10000);
  options.env_set["GIT_NO_LAZY_FETCH"] = "1";
  const core::RunResult run = core::run_process({"git", "cat-file", "-e", commit + "^{commit}"}, options);
  if (run.ok()) return CommitFound::yes;
  // Killed, or git not run at all: the next sync asks again.
  if (!run.started || run.timed_out || run.exit_code < 0) return CommitFound::unknown;
  return CommitFound::no;
}

}  // namespace

fs::path attestation_queue(const fs::path& repo_root) {
  const std::optional<fs::path> git_dir = core::find_git_dir(repo_root);
  return git_dir ? paths::pending_attestations_dir(*git_dir) : fs::path();
}

void upload_attestations(const std::string& api_key, const std::string& api_url, const fs::path& repo_root,
                         const fs::path& attestations_dir, const core::Value& project_id) {
  try {
    hold_older_attestations(repo_root);
  } catch (const std::exception& failed) {
    core::debug("sync", "older attestations not held: " + std::string(failed.what()));
  }
  if (api_key.empty() || api_url.empty() || project_id.is_null() || attestations_dir.empty()) return;
  const std::optional<fs::path> git_dir = core::find_git_dir(repo_root);
  if (!git_dir || attestations_dir != paths::pending_attestations_dir(*git_dir)) return;
  std::error_code ec;
  if (core::crosses_symlink(*git_dir, attestations_dir) || !fs::is_directory(attestations_dir, ec)) return;
  // One uploader at a time; a sync that finds another one at work leaves the files to it.
  auto lock = utils::FileLock::for_file(attestations_dir / ".upload", kUploadLockTimeout);
  if (!lock) return;

  for (const fs::path& path : store::commit_files(attestations_dir)) {
    const std::string commit = path.stem().string();
    const std::optional<std::string> bytes = store::filed_for_upload(repo_root, *git_dir, path);
    if (!bytes) {
      // Filed by no sync of this user in this repository: an older version's, or one the git
      // folder came with.
      const core::FileRead file = core::read_workspace_file(*git_dir, path, core::RECORD_READ_LIMIT);
      if (file.ok()) {
        hold_attestation(*git_dir, commit, file.bytes, kUnproven);
        store::drop_filed(*git_dir, path);
      }
      continue;
    }
    const CommitFound found = commit_in_repository(repo_root, commit);
    if (found == CommitFound::unknown) continue;
    if (found == CommitFound::no) {
      hold_attestation(*git_dir, commit, *bytes, kCommitElsewhere);
      store::drop_filed(*git_dir, path);
      continue;
    }
    const std::optional<Value> attestation = core::try_load_yaml(*bytes);
    if (!attestation || !attestation->is_object()) continue;
    try {
      protocol::upload_attestation(api_key, api_url, project_id, commit, *attestation);
    } catch (const protocol::PlatformError& refused) {
      if (refused.status == kConflict) {
        store::drop_filed(*git_dir, path);
        continue;
      }
      core::debug("sync", "attestation upload failed: " + std::string(refused.what()));
      // Unreachable or refusing every request: the rest waits for the next sync.
      if (refused.status == 0 || refused.status == 401 || refused.status == 403 || refused.status >= 500) return;
      continue;
    }
    store::drop_filed(*git_dir, path);
  }
}

void process_pending_attestations(const std::string& api_key, const std::string& api_url, const fs::path& repo_root,
                                  const core::Value& project_id) noexcept {
  std::optional<fs::path> git_dir;
  try {
    git_dir = core::find_git_dir(repo_root);
    for (const store::RecordFile& found :
         git_dir ? recorded_commits(repo_root, *git_dir) : std::vector<store::RecordFile>()) {
      // One commit that cannot be filed now keeps none of the others waiting.
      try {
        file_recorded_commit(repo_root, *git_dir, found);
      } catch (const std::exception& failed) {
        core::debug("sync", "attestation of " + found.record.commit + " not filed: " + failed.what());
      }
    }
  } catch (const std::exception& failed) {
    core::debug("sync", "commit attestations not filed: " + std::string(failed.what()));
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
    // Removing a notice claims it; none is removed through a link.
    if (core::crosses_symlink(*git_dir, held)) return notices;
    std::error_code ec;
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(held, ec)) {
      const fs::path& path = entry.path();
      if (path.extension() == kNoticeExtension && store::is_commit_name(path.stem().string())) found.push_back(path);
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
