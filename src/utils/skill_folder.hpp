#pragma once
// Installing skill records into an agent's skill folder as managed "tolvek-" entries, and the
// Cursor and Windsurf installers. Only files whose text changed are rewritten; stale managed
// entries are swept when the npx platform skills are installed. Nothing here prints: a record
// with an unsafe slug is logged and skipped, every other failure reaches the caller.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace tolvek::utils::skill_folder {

namespace fs = std::filesystem;
using core::Value;

struct SkillDirOptions {
  bool use_subdirs = true;  // "tolvek-<slug>/SKILL.<ext>"; false: "tolvek-<slug>.<ext>"
  std::string file_ext = "md";
  std::size_t max_size = 100000;  // characters; a longer file is not written
  bool prune = true;  // sweep stale managed entries when the platform skills are installed
};

// Writes each record into `target_dir` (which must exist; its shape is <root>/<agent>/skills),
// leaving files whose text would not change untouched, then sweeps stale "tolvek-" entries.
// Throws core::OutsideWorkspaceError when a link on the way leads out of <root>.
void _write_skill_files_to_dir(const fs::path& target_dir, const Value& skills, std::string_view fmt = "skill_md",
                               const SkillDirOptions& options = {});

// Skills into .cursor/skills and .windsurf/skills, only where .cursor / .windsurf exist.
void write_cursor_skills(const fs::path& repo_root, const Value& skills);
void write_windsurf_skills(const fs::path& repo_root, const Value& skills);

// Deletes the flat "tolvek-*.<file_ext>" files of an older layout from `legacy_dir`.
void _cleanup_legacy_tolvek_skill_files(const fs::path& legacy_dir, std::string_view file_ext);

// Deletes the managed "tolvek-" entries that are not links from the skill folder `relative` below
// `root` (resolved there, see core::resolve_in_workspace), then the folders that leaves empty, up to
// `root`. Returns the entries deleted, relative to `root`.
std::vector<std::string> remove_managed_skills(const fs::path& root, const fs::path& relative);

// `root`/`relative` resolved inside `root` (core::resolve_in_workspace) and created with its
// parents; for the adapters' skill folders.
fs::path ensure_skill_dir(const fs::path& root, const fs::path& relative);

}  // namespace tolvek::utils::skill_folder
