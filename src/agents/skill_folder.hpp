#pragma once
// Installing skill records into an agent's skill folder as managed "tolvek-" entries, and the
// mirrors into the folders of the agents whose skills are mirrored. Only files whose text changed are rewritten; stale
// managed entries are swept when the npx platform skills are installed. Nothing here prints: a record with an unsafe
// slug is logged and skipped, every other failure reaches the caller.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_table.hpp"
#include "core/value.hpp"

namespace tolvek::agents::skill_folder {

namespace fs = std::filesystem;
using core::Value;

struct SkillDirOptions {
  bool use_subdirs = true;  // "tolvek-<slug>/SKILL.<ext>"; false: "tolvek-<slug>.<ext>"
  std::string file_ext = "md";
  std::size_t max_size = 100000;  // characters; a longer file is not written
  bool prune = true;              // sweep stale managed entries when the platform skills are installed
};

// The options the row's skills folder is written with: its layout, and whether it is swept.
SkillDirOptions skill_dir_options(const agents::AgentRow& row);

// The records into the row's skills folder (created when missing), in the row's layout and format.
void write_agent_skill_files(const fs::path& repo_root, const agents::AgentRow& row, const Value& skills);

// The records into the skills folder of each agent whose skills are mirrored, only where that
// agent's folder exists; the flat skill files of the older layout are removed from its legacy
// folder. An agent folder linked out of the workspace is left alone.
void write_mirrored_skills(const fs::path& repo_root, const Value& skills);

// Deletes the managed "tolvek-" entries that are not links from the skill folder `relative` below
// `root` (resolved there, see core::resolve_in_workspace), then the folders that leaves empty, up to
// `root`. Returns the entries deleted, relative to `root`.
[[nodiscard]] std::vector<std::string> remove_managed_skills(const fs::path& root, const fs::path& relative);

// `root`/`relative` resolved inside `root` (core::resolve_in_workspace) and created with its
// parents; for the adapters' skill folders.
[[nodiscard]] fs::path ensure_skill_dir(const fs::path& root, const fs::path& relative);

namespace detail {
// Writes each record into `target_dir` (which must exist; its shape is <root>/<agent>/skills),
// leaving files whose text would not change untouched, then sweeps stale "tolvek-" entries.
// Throws core::Failure when a link on the way leads out of <root>.
void write_skill_files_to_dir(const fs::path& target_dir, const Value& skills, agents::SkillFormat fmt,
                              const SkillDirOptions& options = {});
void write_skill_files_to_dir(const fs::path& target_dir, const Value& skills, std::string_view fmt = "skill_md",
                              const SkillDirOptions& options = {});
}  // namespace detail

}  // namespace tolvek::agents::skill_folder
