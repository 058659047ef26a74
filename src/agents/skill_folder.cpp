/*
 * Writes the tool's skill files into agent folders and takes them away again. Both writers go
 * through ensure_skill_dir, which resolves the path against the workspace and creates the folder,
 * and then write_skill_files_to_dir, which builds each text and writes what has changed; the
 * folder must exist before that call. The name prefix marks which entries belong to the tool:
 * sweeping and removal leave other names and symbolic links alone.
 */
#include "agents/skill_folder.hpp"

#include <set>
#include <system_error>

#include "agents/npx_skills.hpp"
#include "agents/skill_files.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace tolvek::agents::skill_folder {

namespace {

using skill_files::SKILL_PREFIX;

bool is_skill_link(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link with a missing target counts too; on an
  // error the answer is no.
  return fs::is_symlink(fs::symlink_status(path, ec));
}

void remove_skill_link(const fs::path& path) {
  if (is_skill_link(path)) fs::remove(path);
}

// The folder a skill folder belongs to: <root>/<agent>/skills.
fs::path skill_workspace_of(const fs::path& target_dir) {
  // "repo/.claude/skills" gives "repo"; for the relative ".claude/skills" nothing is left, and "."
  // stands for the current folder.
  fs::path root = target_dir.parent_path().parent_path();
  return root.empty() ? fs::path(".") : root;
}

void sweep_stale_skills(const fs::path& dir, const std::set<std::string>& incoming, bool use_subdirs) {
  // Paths are collected first and deleted after the loop, because changing a folder while
  // iterating over it leaves open which entries are seen.
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_symlink()) continue;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(SKILL_PREFIX)) continue;
    if (use_subdirs) {
      if (entry.is_directory() && !incoming.count(name.substr(SKILL_PREFIX.size()))) stale.push_back(entry.path());
    } else if (entry.is_regular_file()) {
      // "tolvek-old.mdc" has the stem "tolvek-old" and so the slug "old", which is stale unless it
      // was among the incoming records.
      const std::string stem = entry.path().stem().string();
      const std::string slug = stem.starts_with(SKILL_PREFIX) ? stem.substr(SKILL_PREFIX.size()) : stem;
      if (!incoming.count(slug)) stale.push_back(entry.path());
    }
  }
  for (const fs::path& path : stale) fs::remove_all(path);
}

// Deletes the flat "tolvek-*.<file_ext>" files of an older layout from `legacy_dir`.
void cleanup_legacy_tolvek_skill_files(const fs::path& legacy_dir, std::string_view file_ext) {
  // Filesystem errors go into codes and are dropped, so a legacy file that cannot be deleted stays
  // and does not stop the new skills from being written.
  std::error_code ec;
  if (!fs::is_directory(legacy_dir, ec)) return;
  const std::string suffix = "." + std::string(file_ext);
  std::vector<fs::path> legacy;
  for (fs::directory_iterator it(legacy_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    // A link is not reported as a regular file here and is left in place.
    const auto status = it->symlink_status(st_ec);
    if (st_ec || !fs::is_regular_file(status)) continue;
    const fs::path& path = it->path();
    if (path.filename().string().starts_with(SKILL_PREFIX) && path.extension().string() == suffix)
      legacy.push_back(path);
  }
  for (const fs::path& path : legacy) {
    std::error_code rm_ec;
    fs::remove(path, rm_ec);
  }
}

}  // namespace

void detail::write_skill_files_to_dir(const fs::path& target_dir, const Value& skills, std::string_view fmt,
                                      const SkillDirOptions& options) {
  detail::write_skill_files_to_dir(target_dir, skills, agents::skill_format_named(fmt), options);
}

void detail::write_skill_files_to_dir(const fs::path& target_dir, const Value& skills, agents::SkillFormat fmt,
                                      const SkillDirOptions& options) {
  fs::path target = target_dir.lexically_normal();
  // A path with a trailing slash has an empty filename. Without this step its parent would be the
  // skill folder itself and the root would come out one level too deep.
  if (target.filename().empty()) target = target.parent_path();
  const fs::path root = skill_workspace_of(target);
  const fs::path dir = core::resolve_in_workspace(root, target.lexically_relative(root));

  // Null stands for no records; any other value that is not a list is refused before anything is
  // written.
  if (!skills.is_null() && !skills.is_array()) throw core::InvalidInput("skill records are not a list");
  std::set<std::string> incoming;
  for (const Value& skill : skills.is_array() ? skills : Value::array()) {
    std::string slug;
    try {
      slug = skill_files::extract_slug(skill);
    } catch (const core::UnsafePathError& e) {
      core::warning(skill_files::LOG_MODULE,
                    std::string("Skipping skill with unsafe slug during sync write: ") + e.what());
      continue;
    }
    incoming.insert(slug);  // wanted even when too large to write
    const std::string text = skill_files::build_skill_file(skill, fmt);
    // An oversized skill is not written, but a file from an earlier run stays, since its slug is
    // already in `incoming`.
    if (core::cp_length(text) > options.max_size) continue;

    fs::path file;
    if (options.use_subdirs) {
      const fs::path skill_dir = core::safe_join(dir, std::string(SKILL_PREFIX) + slug);
      // A link is removed before the folder is made; create_directory accepts a link to an
      // existing folder, and the file could then land in the link's target.
      remove_skill_link(skill_dir);
      fs::create_directory(skill_dir);
      file = core::safe_join(skill_dir, "SKILL." + options.file_ext);
    } else {
      file = core::safe_join(dir, std::string(SKILL_PREFIX) + slug + "." + options.file_ext);
    }
    // The entry belongs to the tool; a link there is replaced, never written through.
    remove_skill_link(file);

    std::error_code ec;
    if (fs::exists(file, ec)) {
      // A file that exists but cannot be read is an error and is not overwritten; one with the
      // same text is left untouched, which keeps its modification time.
      const auto current = core::read_text_strict(file);
      if (!current) throw core::Failure("cannot read " + file.string());
      if (*current == text) continue;
    }
    core::atomic_write(file, text);
  }

  // Sweeping needs both the prune option and at least one slug from installed_platform_slugs. Once
  // it runs, an empty record list makes every prefixed folder, or every prefixed file in the flat
  // layout, stale.
  if (!options.prune || npx_skills::installed_platform_slugs(root).empty()) return;
  sweep_stale_skills(dir, incoming, options.use_subdirs);
}

std::vector<std::string> remove_managed_skills(const fs::path& root, const fs::path& relative) {
  const fs::path dir = core::resolve_in_workspace(root, relative);
  std::vector<std::string> removed;
  std::error_code ec;
  // A missing folder, or one that is itself a link, gives an empty list.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return removed;
  std::vector<fs::path> managed;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_symlink() && entry.path().filename().string().starts_with(SKILL_PREFIX))
      managed.push_back(entry.path());
  }
  for (const fs::path& path : managed) {
    fs::remove_all(path);
    removed.push_back((relative / path.filename()).generic_string());
  }
  // Folders are tidied up only after something was removed, so one that was empty before stays.
  // The parents follow only if the folder itself could be removed.
  if (!removed.empty() && fs::is_empty(dir, ec) && fs::remove(dir, ec)) core::remove_emptied_folders(dir, root);
  return removed;
}

fs::path ensure_skill_dir(const fs::path& root, const fs::path& relative) {
  // The path is resolved before anything is created, so if resolving throws, no folder is left
  // behind.
  const fs::path real = core::resolve_in_workspace(root, relative);
  core::ensure_dir(real);
  return real;
}

SkillDirOptions skill_dir_options(const agents::AgentRow& row) {
  // Any layout but Flat gets one folder per skill; the file extension and the size limit keep
  // their defaults.
  return {.use_subdirs = row.skills_layout != agents::SkillLayout::Flat, .prune = row.skills_swept};
}

void write_agent_skill_files(const fs::path& repo_root, const agents::AgentRow& row, const Value& skills) {
  const fs::path dir = ensure_skill_dir(repo_root, fs::path(row.skills_dir));
  detail::write_skill_files_to_dir(dir, skills, row.skills_format, skill_dir_options(row));
}

void write_mirrored_skills(const fs::path& repo_root, const Value& skills) {
  for (const agents::AgentRow& row : agents::agent_table()) {
    if (!row.skills_mirrored) continue;
    const fs::path agent_relative = fs::path(row.skills_dir).parent_path();
    std::error_code ec;
    // Mirrors go just to agents whose folder is already there: for ".x/skills" that is ".x".
    if (!fs::is_directory(repo_root / agent_relative, ec)) continue;
    fs::path legacy;
    fs::path dir;
    // A Failure while resolving or creating the folders skips this agent and the loop goes on. The
    // write below is outside the try, so its errors end the loop and reach the caller.
    try {
      if (!row.skills_legacy_dir.empty())
        legacy = core::resolve_in_workspace(repo_root, fs::path(row.skills_legacy_dir));
      dir = ensure_skill_dir(repo_root, fs::path(row.skills_dir));
    } catch (const core::Failure& e) {
      core::debug(skill_files::LOG_MODULE, std::string("Skipping skill mirror: ") + e.what());
      continue;
    }
    // Old files go only once the new folder is ready, so a failure above leaves them in place.
    if (!legacy.empty()) cleanup_legacy_tolvek_skill_files(legacy, row.skills_legacy_ext);
    detail::write_skill_files_to_dir(dir, skills, row.skills_format, skill_dir_options(row));
  }
}

}  // namespace tolvek::agents::skill_folder
