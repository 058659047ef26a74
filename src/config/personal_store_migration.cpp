#include "config/personal_store_migration.hpp"

#include <unistd.h>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "config/settings.hpp"
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/regex.hpp"
#include "utils/dir_lock.hpp"

namespace tolvek::config::personal_store_migration {

namespace {

using detail::Manifest;
using detail::MoveableEntry;

detail::StepHook g_step_hook = nullptr;
WarningSink g_warning_sink = nullptr;

constexpr std::string_view BACKUP_DIRNAME = ".backup";
constexpr std::string_view TRASH_DIRNAME = ".trash";

// Legacy first segment -> its name in the user folder.
constexpr std::pair<std::string_view, std::string_view> RENAMES[] = {{"memories", "memory"}};

void step(std::string_view name) {
  if (g_step_hook) g_step_hook(name);
}

void warn(const std::string& text) {
  if (g_warning_sink) g_warning_sink(text);
}

std::string timestamp() { return core::format_utc(core::now(), "%Y%m%d-%H%M%S"); }
std::string date_str() { return core::format_utc(core::now(), "%Y%m%d"); }

bool exists_any(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Moved entries: regular files, and links taken as links (never followed).
bool is_moveable(const fs::path& path) {
  const auto status = fs::symlink_status(path);
  return fs::is_regular_file(status) || fs::is_symlink(status);
}

// Every entry under root at every depth, hidden ones included, sorted before anything moves.
std::vector<fs::path> sorted_listing(const fs::path& root) {
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::size_t segment_count(const fs::path& relative) {
  return static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
}

fs::path map_first_segment(const fs::path& relative, bool reverse) {
  fs::path out;
  bool first = true;
  for (const auto& part : relative) {
    fs::path segment = part;
    if (first) {
      for (const auto& [legacy, current] : RENAMES) {
        if (part == (reverse ? current : legacy)) segment = reverse ? legacy : current;
      }
      first = false;
    }
    out /= segment;
  }
  return out;
}

std::string digest(const fs::path& path) {
  if (fs::is_symlink(fs::symlink_status(path))) {
    return core::sha256_hex("symlink:" + fs::read_symlink(path).string());
  }
  auto hex = core::sha256_file_hex(path);
  if (!hex) throw std::runtime_error("could not read " + path.string());
  return *hex;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void trash_residue(const fs::path& base, const fs::path& path, const fs::path& relative) {
  const fs::path trash_dir = base / TRASH_DIRNAME / date_str();
  core::ensure_dir(trash_dir, 0700);
  const fs::path name = relative.filename();
  fs::path dest = trash_dir / name;
  if (exists_any(dest)) {
    dest = trash_dir / (name.stem().string() + "." + std::to_string(::getpid()) + name.extension().string());
  }
  fs::rename(path, dest);
}

// The backup of the legacy tree as it stands; nullopt when there is no legacy folder.
std::optional<fs::path> backup(const fs::path& base, const fs::path& legacy) {
  if (!fs::is_directory(legacy)) return std::nullopt;
  const fs::path root = base / BACKUP_DIRNAME;
  core::ensure_dir(root, 0700);
  fs::path dest = root / ("context-" + timestamp());
  for (int n = 1; exists_any(dest); ++n) dest = root / ("context-" + timestamp() + "-" + std::to_string(n));
  copy_tree(legacy, dest);
  return dest;
}

// Returns the files an interrupted run had staged to the legacy tree; a legacy file of the same
// path is the newer copy and wins (the staged one goes with the staging folder).
void salvage_staging(const fs::path& staging, const fs::path& legacy) {
  if (!fs::is_directory(fs::symlink_status(staging))) return;
  for (const fs::path& path : sorted_listing(staging)) {
    if (!is_moveable(path)) continue;
    const fs::path target = legacy / map_first_segment(path.lexically_relative(staging), true);
    if (exists_any(target)) continue;
    core::ensure_dir(target.parent_path(), 0700);
    fs::rename(path, target);
  }
}

[[noreturn]] void throw_collision(const fs::path& first, const fs::path& second, const fs::path& target) {
  throw std::runtime_error("legacy files '" + first.string() + "' and '" + second.string() + "' both need '" +
                           target.string() + "' in the user folder — merge them by hand");
}

// Two legacy files bound for one path (memories/x.md and memory/x.md), or a file bound for a
// path that another needs as a folder: moving both would let one silently replace the other.
void refuse_collisions(const std::vector<MoveableEntry>& entries) {
  std::map<fs::path, fs::path> sources;
  for (const auto& entry : entries) {
    if (entry.residue) continue;
    const fs::path target = detail::remap_first_segment(entry.relative);
    const auto [it, inserted] = sources.emplace(target, entry.relative);
    if (!inserted) {
      throw_collision(it->second, entry.relative, target);
    }
  }
  for (const auto& [target, source] : sources) {
    for (fs::path folder = target.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      if (auto it = sources.find(folder); it != sources.end()) {
        throw_collision(it->second, source, folder);
      }
    }
  }
}

// The legacy side of the comparison: residue left out, first segments mapped, as staged.
Manifest legacy_manifest(const std::vector<MoveableEntry>& entries) {
  Manifest out;
  for (const auto& entry : entries) {
    if (!entry.residue) out[detail::remap_first_segment(entry.relative).string()] = digest(entry.path);
  }
  return out;
}

fs::path migrate_locked(const fs::path& base, const fs::path& legacy, const fs::path& user) {
  // Another process finished between our resolution and our lock.
  if (exists_any(user)) return user;
  if (!fs::is_directory(legacy)) return user;

  // The salvage comes before the backup so that the backup, and a restore from it, hold the
  // whole tree; the interrupted run's own backup still holds it as that run found it.
  const fs::path staging = base / STAGING_DIRNAME;
  if (exists_any(staging)) {
    salvage_staging(staging, legacy);
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    step("salvaged");
  }

  // One listing serves the check, the manifest and the moves, and it is taken before the backup:
  // every file that moves is in the backup, and a file that appears later stays in the legacy
  // tree (for the drain) instead of being staged with no backup behind it. Collisions are
  // refused before the backup, so a tree that cannot migrate does not gain one on every access.
  const auto entries = detail::iter_moveable(legacy);
  refuse_collisions(entries);

  const auto backup_dest = backup(base, legacy);
  step("backed-up");

  if (!fs::create_directory(staging)) {
    throw fs::filesystem_error("staging folder still exists", staging, std::make_error_code(std::errc::file_exists));
  }
  fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace);
  step("staging-created");

  const Manifest pre_manifest = legacy_manifest(entries);
  for (const auto& entry : entries) {
    if (entry.residue) {
      trash_residue(base, entry.path, entry.relative);
      continue;
    }
    const fs::path target = staging / detail::remap_first_segment(entry.relative);
    core::ensure_dir(target.parent_path(), 0700);
    fs::rename(entry.path, target);
    step("moved");
  }
  step("staged");

  const Manifest staged_manifest = detail::manifest(staging, false, false);
  if (pre_manifest != staged_manifest) {
    warn(
        "tolvek: personal-tree migration manifest mismatch — restoring from backup and keeping the legacy tree. "
        "Investigate ~/.tolvek/.backup/ before retrying.");
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    // The backup is copied over the legacy tree rather than replacing it, so that a file written
    // there after the backup was taken survives the restore.
    if (backup_dest) {
      fs::copy(*backup_dest, legacy,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing);
    }
    return legacy;
  }

  fs::rename(staging, user);
  step("swapped");
  detail::remove_empty_dirs(legacy);
  return user;
}

fs::path migrate(const fs::path& base, const fs::path& legacy, const fs::path& user) {
  std::optional<utils::DirLock> lock;
  try {
    lock = utils::DirLock::acquire(base / LOCK_DIRNAME);
  } catch (const std::exception& e) {
    warn(std::string("tolvek: could not acquire personal-tree migration lock: ") + e.what() + "; using legacy path");
    return legacy;
  }
  if (!lock) return legacy;
  try {
    step("locked");
    return migrate_locked(base, legacy, user);
  } catch (const std::exception& e) {
    warn(std::string("tolvek: personal-tree migration failed (") + e.what() + "); using legacy path");
    return legacy;
  }
}

// Absorbs a legacy tree that an older client re-created after the migration. The user folder
// wins every collision; the legacy copy stays and is reported again on each resolution.
void drain_legacy(const fs::path& base, const fs::path& legacy, const fs::path& user) {
  if (!fs::is_directory(legacy)) return;
  for (const auto& entry : detail::iter_moveable(legacy)) {
    if (entry.residue) {
      trash_residue(base, entry.path, entry.relative);
      continue;
    }
    const fs::path target = user / detail::remap_first_segment(entry.relative);
    if (exists_any(target)) {
      warn("tolvek: legacy file '" + entry.path.string() + "' collides with '" + target.string() +
           "' — keeping the legacy copy in place (drain skipped for this file).");
      continue;
    }
    core::ensure_dir(target.parent_path(), 0700);
    fs::rename(entry.path, target);
  }
  detail::remove_empty_dirs(legacy);
}

fs::path resolve() {
  const fs::path base = config::get_config_dir();
  const fs::path user = base / USER_DIRNAME;
  const fs::path legacy = base / LEGACY_DIRNAME;
  if (fs::is_directory(user)) {
    if (fs::is_directory(legacy)) drain_legacy(base, legacy, user);
    return user;
  }
  if (fs::is_directory(legacy)) return migrate(base, legacy, user);
  return user;
}

}  // namespace

fs::path resolve_user_dir() {
  try {
    return resolve();
  } catch (const std::exception& e) {
    warn(std::string("tolvek: personal-tree resolution failed (") + e.what() + "); using legacy path");
  }
  return config::get_config_dir() / LEGACY_DIRNAME;
}

void set_warning_sink(WarningSink sink) { g_warning_sink = sink; }

namespace detail {

bool is_residue(std::string_view file_name) {
  static const core::Regex residue_re(R"(^\d+(?:_tree\.txt|\.json)$)");
  return residue_re.full_match(file_name);
}

fs::path remap_first_segment(const fs::path& relative) { return map_first_segment(relative, false); }

std::vector<MoveableEntry> iter_moveable(const fs::path& legacy) {
  std::vector<MoveableEntry> entries;
  for (const fs::path& path : sorted_listing(legacy)) {
    if (!is_moveable(path)) continue;
    fs::path relative = path.lexically_relative(legacy);
    const bool residue = segment_count(relative) == 1 && is_residue(relative.filename().string());
    entries.push_back({path, std::move(relative), residue});
  }
  return entries;
}

Manifest manifest(const fs::path& root, bool remap, bool exclude_residue) {
  Manifest out;
  if (!fs::is_directory(root)) return out;
  for (const fs::path& path : sorted_listing(root)) {
    if (!is_moveable(path)) continue;
    const fs::path relative = path.lexically_relative(root);
    if (exclude_residue && segment_count(relative) == 1 && is_residue(relative.filename().string())) continue;
    out[(remap ? remap_first_segment(relative) : relative).string()] = digest(path);
  }
  return out;
}

void remove_empty_dirs(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  std::vector<fs::path> folders;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  }
  // Reverse order puts every folder after its sub-folders; the removal refuses a folder that is
  // not empty, and that refusal is the emptiness test.
  std::sort(folders.rbegin(), folders.rend());
  folders.push_back(root);
  for (const fs::path& folder : folders) fs::remove(folder, ec);
}

void set_step_hook(StepHook hook) { g_step_hook = hook; }

}  // namespace detail

}  // namespace tolvek::config::personal_store_migration
