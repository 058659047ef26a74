#pragma once
// Which folder is the personal store's home for this call, and the one-time move of the legacy
// personal tree (~/.tolvek/context/) into it (~/.tolvek/user/). Once the user folder exists a
// resolution costs two folder tests; legacy files that older clients re-create are drained into it.
// The move is crash-safe: a full backup first, files moved by rename only, a SHA-256 manifest
// comparison before one rename swaps the staged tree into place, a restore from the backup on a
// mismatch, a salvage of an interrupted run's staging folder, and a lock folder against a second
// process. Failures never reach the caller: they become one warning line beginning "tolvek: ",
// handed to the warning sink that the command layer installs, and the legacy location is returned.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::config::personal_store_migration {

namespace fs = std::filesystem;

inline constexpr std::string_view LEGACY_DIRNAME = "context";
inline constexpr std::string_view USER_DIRNAME = "user";
inline constexpr std::string_view STAGING_DIRNAME = "user.migrating";
inline constexpr std::string_view LOCK_DIRNAME = "user.migrating.lock";

// The store's home for this call: the user folder (not created here), or the legacy tree when
// the migration is held by another process, did not complete, or the resolution failed. Throws
// only when the tool folder cannot be found while that fallback is computed.
fs::path resolve_user_dir();

// Receives each warning line as it arises; the command layer shows it on standard error. Without
// a sink the warnings are dropped. Nothing here prints.
using WarningSink = void (*)(std::string_view line);
void set_warning_sink(WarningSink sink);

namespace detail {

// A regular file (or a symbolic link, moved as the link itself) found in the legacy tree.
struct MoveableEntry {
  fs::path path;      // absolute
  fs::path relative;  // to the legacy root
  bool residue = false;
};

using Manifest = std::map<std::string, std::string>;  // relative path -> SHA-256 hex

bool is_residue(std::string_view file_name);
// "memories/..." becomes "memory/..."; only the first segment is ever mapped.
fs::path remap_first_segment(const fs::path& relative);
std::vector<MoveableEntry> iter_moveable(const fs::path& legacy);
Manifest manifest(const fs::path& root, bool remap, bool exclude_residue);
// Removes every empty folder under root, bottom-up, root included, in one pass.
void remove_empty_dirs(const fs::path& root);

// Tests observe or interrupt the migration between its steps: "locked", "salvaged",
// "backed-up", "staging-created", "moved" (after each file), "staged", "swapped".
using StepHook = void (*)(std::string_view step);
void set_step_hook(StepHook hook);

}  // namespace detail

}  // namespace tolvek::config::personal_store_migration
