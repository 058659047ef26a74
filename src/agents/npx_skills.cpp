/*
 * Turns the platform skills installed in a repository into records. npx_skill_dirs joins two
 * sources, the lock's keys and the folders on disk, and keeps a folder only when both agree. The
 * slug set and the skill records are both built from its result, so they share one filter. Nothing
 * is cached: each call reads the lock again.
 */
#include "agents/npx_skills.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "agents/skill_files.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tolvek::agents::npx_skills {

namespace {

using skill_files::SKILL_PREFIX;
using skill_files::text_or;

// The lock's "skills" keys; empty for a missing or malformed lock. Never throws.
std::set<std::string> npx_lock_keys(const fs::path& repo_root) {
  const auto bytes = core::read_file(repo_root / NPX_LOCK_FILE, core::RECORD_READ_LIMIT);
  if (!bytes || !core::is_valid_utf8(*bytes)) return {};
  const auto doc = core::try_parse_json(*bytes);
  if (!doc) return {};
  const Value* skills = core::find(*doc, "skills");
  if (!skills || !skills->is_object()) return {};
  std::set<std::string> keys;
  for (const auto& [key, value] : skills->items()) keys.insert(key);
  return keys;
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> npx_skill_dirs(const fs::path& repo_root) {
  const std::set<std::string> keys = npx_lock_keys(repo_root);
  if (keys.empty()) return {};

  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(repo_root / NPX_SKILLS_DIR, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(SKILL_PREFIX)) entries.push_back(it->path());
  }
  // Also reached when the folder cannot be opened. An error midway drops the names already
  // gathered, so no partial list gets out.
  if (ec) return {};
  // The directory iterator promises no order; sorting makes the results repeatable.
  std::sort(entries.begin(), entries.end());

  std::vector<std::pair<std::string, fs::path>> dirs;
  for (const fs::path& entry : entries) {
    std::error_code st_ec;
    // symlink_status does not follow links, so a link to a folder is skipped even when the lock
    // lists it.
    const auto status = fs::symlink_status(entry, st_ec);
    if (st_ec || fs::is_symlink(status) || !fs::is_directory(status)) continue;
    const std::string name = entry.filename().string();
    // The lock holds full folder names, so "tolvek-a" is looked up before the prefix is cut to
    // give "a".
    if (keys.count(name)) dirs.emplace_back(name.substr(SKILL_PREFIX.size()), entry);
  }
  return dirs;
}

std::set<std::string> installed_platform_slugs(const fs::path& repo_root) {
  std::set<std::string> slugs;
  for (const auto& [slug, dir] : npx_skill_dirs(repo_root)) slugs.insert(slug);
  return slugs;
}

Value read_platform_skills_from_npx(const fs::path& repo_root) {
  Value records = Value::array();
  for (const auto& [slug, dir] : npx_skill_dirs(repo_root)) {
    std::optional<std::string> text;
    try {
      text = core::read_text_strict(dir / "SKILL.md");
    } catch (const std::runtime_error&) {
      continue;  // not UTF-8: skipped like an unreadable file
    }
    // The limit counts code points, not bytes: 100000 pass, 100001 are skipped.
    if (!text || core::strip(*text).empty() || core::cp_length(*text) > NPX_SKILL_MAX_CHARS) continue;
    const Value fm = skill_files::parse_frontmatter(*text).meta;
    Value record = Value::object();
    record["contextType"] = "skill:" + slug;
    // The whole file, front matter and outer blanks included.
    record["content"] = *text;
    record["source"] = "platform";
    record["metadata"] = Value::object();
    record["metadata"]["name"] = text_or(fm, "name", slug);
    record["metadata"]["description"] = text_or(fm, "description", "");
    record["metadata"]["category"] = text_or(fm, "type", "skill");
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace tolvek::agents::npx_skills
