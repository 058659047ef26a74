#include "services/attestation_store.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "config/attestation_key.hpp"
#include "config/paths.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "utils/filelock.hpp"

namespace tolvek::services::attestation_store {

namespace {

constexpr std::size_t kRecordReadLimit = 4096;
constexpr std::size_t kProofReadLimit = 4096;
constexpr const char* kCopyExtension = ".yaml";
constexpr const char* kCopyProofExtension = ".attested";
constexpr const char* kFiledProofExtension = ".filed";

bool lower_hex(std::string_view text, std::size_t min_len, std::size_t max_len) {
  return text.size() >= min_len && text.size() <= max_len && core::is_lower_hex(text);
}

bool is_digest(std::string_view text) { return lower_hex(text, 64, 64); }

fs::path copy_path(const fs::path& git_dir, std::string_view digest) {
  return core::safe_join(paths::own_attestations_dir(git_dir), std::string(digest) + kCopyExtension);
}

fs::path copy_proof_path(const fs::path& git_dir, std::string_view digest) {
  return core::safe_join(paths::attestation_proofs_dir(git_dir), std::string(digest) + kCopyProofExtension);
}

fs::path filed_proof_path(const fs::path& git_dir, std::string_view commit) {
  return core::safe_join(paths::attestation_proofs_dir(git_dir), std::string(commit) + kFiledProofExtension);
}

// The repository a proof is made for: its working tree and its git folder, each where it really
// lies on this machine (links resolved), each with its length so that no pair of paths reads as
// another. No two repositories lie there at once, and no copied folder brings the place along.
std::string repository_binding(const fs::path& root, const fs::path& git_dir) {
  const std::string tree = core::canonical_or_normal(fs::absolute(root)).string();
  const std::string git = core::canonical_or_normal(fs::absolute(git_dir)).string();
  return "tree " + std::to_string(tree.size()) + " " + tree + "\ngit " + std::to_string(git.size()) + " " + git + "\n";
}

// What the key says of a copy's bytes, and of an attestation filed under a commit, each in one
// repository: each proof names what it is for and where, so that neither stands in for the other
// nor counts anywhere else.
std::string copy_proof(const std::string& key, std::string_view binding, std::string_view bytes) {
  return core::hmac_sha256_hex(key, "tolvek attested\n" + std::string(binding) + std::string(bytes));
}

std::string filed_proof(const std::string& key, std::string_view binding, std::string_view commit,
                        std::string_view bytes) {
  return core::hmac_sha256_hex(
      key, "tolvek filed " + std::string(commit) + "\n" + std::string(binding) + std::string(bytes));
}

// The bytes kept under a digest, when they are the ones it names.
std::optional<std::string> copy_bytes(const fs::path& git_dir, std::string_view digest) {
  if (!is_digest(digest)) return std::nullopt;
  const core::FileRead file = core::read_workspace_file(git_dir, copy_path(git_dir, digest), core::RECORD_READ_LIMIT);
  // The name is the digest of what `attest` wrote; anything else is not that attestation.
  if (!file.ok() || core::sha256_hex(file.bytes) != digest) return std::nullopt;
  return file.bytes;
}

// True when the proof at `path` (under the git folder, reached through no link) is `expected`.
bool proof_holds(const fs::path& git_dir, const fs::path& path, const std::string& expected) {
  const core::FileRead file = core::read_workspace_file(git_dir, path, kProofReadLimit);
  return file.ok() && core::equal_in_constant_time(core::strip(file.bytes), expected);
}

void write_proof(const fs::path& git_dir, const fs::path& path, const std::string& proof) {
  core::ensure_dir(core::unlinked_in_workspace(git_dir, path.parent_path()));
  core::atomic_write(core::unlinked_in_workspace(git_dir, path), proof + "\n");
}

void remove_copy(const fs::path& git_dir, std::string_view digest) {
  remove_below(git_dir, copy_path(git_dir, digest));
  remove_below(git_dir, copy_proof_path(git_dir, digest));
}

std::set<std::string> named_digests(const fs::path& git_dir) {
  std::set<std::string> named;
  for (const RecordFile& found : recorded_commits(git_dir)) named.insert(found.record.digest);
  return named;
}

}  // namespace

std::optional<CommitRecord> read_commit_record(const fs::path& path) {
  const core::FileRead file = core::read_regular(path, kRecordReadLimit);
  if (!file.ok()) return std::nullopt;
  const std::vector<std::string> fields = core::split_whitespace(file.bytes);
  if (fields.size() != 2 || !is_commit_name(fields[0]) || !is_digest(fields[1])) return std::nullopt;
  return CommitRecord{fields[0], fields[1]};
}

std::vector<RecordFile> recorded_commits(const fs::path& git_dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // Records reached through a link are not the post-commit script's.
  if (!core::crosses_symlink(git_dir, paths::commit_records_dir(git_dir))) {
    for (const fs::directory_entry& entry : fs::directory_iterator(paths::commit_records_dir(git_dir), ec)) {
      if (is_commit_name(entry.path().filename().string())) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  if (!core::crosses_symlink(git_dir, paths::commit_attestation_marker(git_dir))) {
    files.push_back(paths::commit_attestation_marker(git_dir));
  }
  std::vector<RecordFile> found;
  for (const fs::path& path : files) {
    std::optional<CommitRecord> record = read_commit_record(path);
    // A per-commit record is named for its commit.
    if (!record || (path.parent_path() == paths::commit_records_dir(git_dir) && record->commit != path.filename())) {
      continue;
    }
    found.push_back({path, std::move(*record)});
  }
  return found;
}

bool is_commit_name(std::string_view text) { return lower_hex(text, 40, 64); }

std::vector<fs::path> commit_files(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const fs::path& path = entry.path();
    if (path.extension() != kCopyExtension || entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    if (!is_commit_name(path.stem().string())) continue;
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

void write_pending(const fs::path& root, const std::string& text) {
  const std::optional<fs::path> git_dir = core::find_git_dir(root);
  if (!git_dir) throw core::Failure("git names no git folder for " + root.string());
  const fs::path view = paths::commit_attestation(root);
  // Not even a link that stays inside: the pre-commit check counts only the plain file.
  if (core::crosses_symlink(root, view)) {
    throw core::Failure("a link lies on the way to it; tolvek writes its attestation only as a plain file");
  }
  // Nor anything in the git folder through a link an archive's `.git` may hold.
  const fs::path copies = core::unlinked_in_workspace(*git_dir, paths::own_attestations_dir(*git_dir));
  const fs::path lock_path = core::unlinked_in_workspace(*git_dir, paths::commit_attestation_lock(*git_dir));
  const std::string key = config::attestation_key();
  core::ensure_dir(copies);
  const std::optional<utils::FileLock> lock = utils::FileLock::acquire(lock_path, utils::FileLock::DEFAULT_TIMEOUT);
  if (!lock) throw core::Failure("another tolvek is filing an attestation of this repository; try again");

  const std::optional<std::string> replaced = pending_digest(root);
  const std::string digest = core::sha256_hex(text);
  write_proof(*git_dir, copy_proof_path(*git_dir, digest), copy_proof(key, repository_binding(root, *git_dir), text));
  core::atomic_write(core::unlinked_in_workspace(*git_dir, copy_path(*git_dir, digest)), text);
  core::ensure_dir(view.parent_path());
  core::atomic_write(view, text);

  // The copy this one replaces stays: a commit may have been made with it whose post-commit
  // script has read the pending file and not recorded the commit yet. Its time says from when it
  // was no longer pending (drop_retired_copies).
  if (replaced && *replaced != digest) {
    const fs::path previous = copy_path(*git_dir, *replaced);
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(previous, ec))) {
      fs::last_write_time(previous, fs::file_time_type::clock::now(), ec);
    }
  }
}

void remove_below(const fs::path& base, const fs::path& path) {
  if (core::crosses_symlink(base, path.parent_path())) return;
  std::error_code ec;
  fs::remove(path, ec);
}

std::optional<KeptCopy> kept_copy(const fs::path& root, const fs::path& git_dir, std::string_view digest) {
  std::optional<std::string> bytes = copy_bytes(git_dir, digest);
  if (!bytes) return std::nullopt;
  const std::optional<std::string> key = config::existing_attestation_key();
  const bool proven = key && proof_holds(git_dir, copy_proof_path(git_dir, digest),
                                         copy_proof(*key, repository_binding(root, git_dir), *bytes));
  return KeptCopy{std::move(*bytes), proven};
}

std::optional<std::string> own_attestation(const fs::path& root, const fs::path& git_dir, std::string_view digest) {
  std::optional<KeptCopy> copy = kept_copy(root, git_dir, digest);
  if (!copy || !copy->proven) return std::nullopt;
  return std::move(copy->bytes);
}

std::optional<std::string> pending_digest(const fs::path& root) {
  const core::FileRead file = core::read_workspace_file(root, paths::commit_attestation(root), core::RECORD_READ_LIMIT);
  if (!file.ok()) return std::nullopt;
  return core::sha256_hex(file.bytes);
}

std::optional<std::string> own_pending(const fs::path& root, const fs::path& git_dir) {
  const std::optional<std::string> digest = pending_digest(root);
  return digest ? own_attestation(root, git_dir, *digest) : std::nullopt;
}

std::optional<fs::path> own_pending_copy(const fs::path& root, const fs::path& git_dir) {
  const std::optional<std::string> digest = pending_digest(root);
  if (!digest || !own_attestation(root, git_dir, *digest)) return std::nullopt;
  return copy_path(git_dir, *digest);
}

void drop_unnamed_copy(const fs::path& root, const fs::path& git_dir, std::string_view digest) {
  if (!is_digest(digest) || named_digests(git_dir).contains(std::string(digest))) return;
  if (pending_digest(root) == std::string(digest)) return;
  remove_copy(git_dir, digest);
}

// How long a copy `attest` replaced stays after a later commit was recorded: a post-commit script
// that read it before it was replaced may still be hashing its commit when that later commit's
// script files its own, and no script takes this long.
constexpr auto kRetiredGrace = std::chrono::hours(24);

void drop_retired_copies(const fs::path& root, const fs::path& git_dir, fs::file_time_type recorded) {
  const fs::path copies = paths::own_attestations_dir(git_dir);
  if (core::crosses_symlink(git_dir, copies)) return;
  const std::set<std::string> named = named_digests(git_dir);
  const std::optional<std::string> pending = pending_digest(root);
  std::error_code ec;
  std::vector<std::string> retired;
  for (const fs::directory_entry& entry : fs::directory_iterator(copies, ec)) {
    const fs::path& path = entry.path();
    const std::string stem = path.stem().string();
    if (path.extension() != kCopyExtension || !is_digest(stem) || named.contains(stem) || pending == stem) continue;
    std::error_code time_ec;
    const fs::file_time_type retired_at = entry.last_write_time(time_ec);
    if (!time_ec && retired_at + kRetiredGrace < recorded) retired.push_back(stem);
  }
  for (const std::string& digest : retired) remove_copy(git_dir, digest);
}

void file_for_upload(const fs::path& root, const fs::path& git_dir, std::string_view commit, const std::string& text) {
  if (!is_commit_name(commit)) throw core::Failure("not a commit name: " + std::string(commit));
  const std::string key = config::attestation_key();
  const fs::path queue = core::unlinked_in_workspace(git_dir, paths::pending_attestations_dir(git_dir));
  write_proof(git_dir, filed_proof_path(git_dir, commit),
              filed_proof(key, repository_binding(root, git_dir), commit, text));
  core::ensure_dir(queue);
  core::atomic_write(core::unlinked_in_workspace(git_dir, core::safe_join(queue, std::string(commit) + kCopyExtension)),
                     text);
}

std::optional<std::string> filed_for_upload(const fs::path& root, const fs::path& git_dir, const fs::path& path) {
  const std::string commit = path.stem().string();
  if (!is_commit_name(commit) || path.extension() != kCopyExtension) return std::nullopt;
  const core::FileRead file = core::read_workspace_file(git_dir, path, core::RECORD_READ_LIMIT);
  const std::optional<std::string> key = config::existing_attestation_key();
  if (!file.ok() || !key ||
      !proof_holds(git_dir, filed_proof_path(git_dir, commit),
                   filed_proof(*key, repository_binding(root, git_dir), commit, file.bytes))) {
    return std::nullopt;
  }
  return file.bytes;
}

void drop_filed(const fs::path& git_dir, const fs::path& path) {
  remove_below(git_dir, path);
  const std::string commit = path.stem().string();
  if (is_commit_name(commit)) remove_below(git_dir, filed_proof_path(git_dir, commit));
}

Unsent unsent_attestations(const fs::path& git_dir) {
  Unsent unsent;
  unsent.queued = commit_files(paths::pending_attestations_dir(git_dir)).size();
  unsent.held = commit_files(paths::held_attestations_dir(git_dir)).size();
  std::set<std::string> commits;
  for (const RecordFile& found : recorded_commits(git_dir)) {
    if (copy_bytes(git_dir, found.record.digest)) commits.insert(found.record.commit);
  }
  unsent.unfiled = commits.size();
  return unsent;
}

}  // namespace tolvek::services::attestation_store
