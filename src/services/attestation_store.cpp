#include "services/attestation_store.hpp"

#include <algorithm>
#include <set>
#include <system_error>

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
constexpr const char* kCopyExtension = ".yaml";

bool lower_hex(std::string_view text, std::size_t min_len, std::size_t max_len) {
  return text.size() >= min_len && text.size() <= max_len && core::is_lower_hex(text);
}

bool is_digest(std::string_view text) { return lower_hex(text, 64, 64); }

fs::path copy_path(const fs::path& git_dir, std::string_view digest) {
  return core::safe_join(paths::own_attestations_dir(git_dir), std::string(digest) + kCopyExtension);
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
  for (const fs::directory_entry& entry : fs::directory_iterator(paths::commit_records_dir(git_dir), ec)) {
    if (is_commit_name(entry.path().filename().string())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  files.push_back(paths::commit_attestation_marker(git_dir));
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
  const fs::path copies = paths::own_attestations_dir(*git_dir);
  core::ensure_dir(copies);
  const std::optional<utils::FileLock> lock =
      utils::FileLock::acquire(paths::commit_attestation_lock(*git_dir), utils::FileLock::DEFAULT_TIMEOUT);
  if (!lock) throw core::Failure("another tolvek is filing an attestation of this repository; try again");

  const std::string digest = core::sha256_hex(text);
  core::atomic_write(copy_path(*git_dir, digest), text);
  core::ensure_dir(view.parent_path());
  core::atomic_write(view, text);

  // The attestations this one replaces go, unless a commit was made with them and they wait to
  // be filed.
  const std::set<std::string> named = named_digests(*git_dir);
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(copies, ec)) {
    const fs::path& path = entry.path();
    const std::string stem = path.stem().string();
    if (path.extension() != kCopyExtension || !is_digest(stem) || stem == digest || named.contains(stem)) continue;
    std::error_code gone;
    fs::remove(path, gone);
  }
}

std::optional<std::string> own_attestation(const fs::path& git_dir, std::string_view digest) {
  if (!is_digest(digest)) return std::nullopt;
  const fs::path path = copy_path(git_dir, digest);
  std::error_code ec;
  if (fs::is_symlink(path, ec)) return std::nullopt;
  const core::FileRead file = core::read_regular(path, core::RECORD_READ_LIMIT);
  // The name is the digest of what `attest` wrote; anything else is not that attestation.
  if (!file.ok() || core::sha256_hex(file.bytes) != digest) return std::nullopt;
  return file.bytes;
}

std::optional<std::string> pending_digest(const fs::path& root) {
  const core::FileRead file = core::read_workspace_file(root, paths::commit_attestation(root), core::RECORD_READ_LIMIT);
  if (!file.ok()) return std::nullopt;
  return core::sha256_hex(file.bytes);
}

std::optional<std::string> own_pending(const fs::path& root, const fs::path& git_dir) {
  const std::optional<std::string> digest = pending_digest(root);
  return digest ? own_attestation(git_dir, *digest) : std::nullopt;
}

void drop_unnamed_copy(const fs::path& root, const fs::path& git_dir, std::string_view digest) {
  if (!is_digest(digest) || named_digests(git_dir).contains(std::string(digest))) return;
  if (pending_digest(root) == std::string(digest)) return;
  std::error_code ec;
  fs::remove(copy_path(git_dir, digest), ec);
}

Unsent unsent_attestations(const fs::path& git_dir) {
  Unsent unsent;
  unsent.queued = commit_files(paths::pending_attestations_dir(git_dir)).size();
  unsent.held = commit_files(paths::held_attestations_dir(git_dir)).size();
  std::set<std::string> commits;
  for (const RecordFile& found : recorded_commits(git_dir)) {
    if (own_attestation(git_dir, found.record.digest)) commits.insert(found.record.commit);
  }
  unsent.unfiled = commits.size();
  return unsent;
}

}  // namespace tolvek::services::attestation_store
