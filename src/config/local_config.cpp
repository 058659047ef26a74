/*
 * Reads and writes the repository's configuration and the separate stamp of its last sync, and
 * moves older single-file configurations to their present place. Loading is lenient and yields an
 * empty map for content it cannot use, while saving first resolves the destination inside the
 * repository and then replaces the file atomically.
 */
#include "config/local_config.hpp"

#include <sys/stat.h>

#include <system_error>

#include "config/paths.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"

namespace tolvek::config {

namespace fs = std::filesystem;
using core::Value;

Value load_local_config(const fs::path& repo_root) {
  auto text = core::read_text(paths::local_config(repo_root), core::CONFIG_READ_LIMIT);
  if (!text) return Value::object();
  auto value = core::try_load_yaml(*text);
  if (!value || !value->is_object()) return Value::object();
  return *value;
}

void save_local_config(const fs::path& repo_root, const Value& config) {
  // A cloned repository's `.tolvek` may be a link: the configuration is never written out of it.
  const fs::path file =
      core::resolve_in_workspace(repo_root, paths::local_config(repo_root).lexically_relative(repo_root));
  core::ensure_dir(file.parent_path());
  core::atomic_write(file, core::dump_yaml(config));
}

Value linked_project(const Value& config) {
  const Value* id = core::find(config, "project_id");
  return id && core::truthy(*id) ? *id : Value();
}

bool local_config_exists(const fs::path& repo_root) {
  std::error_code ec;
  return fs::exists(paths::local_config(repo_root), ec);
}

// The stamp wins; one that is absent or only white space falls through to `last_sync` in the
// configuration, which counts only when it is a string.
std::optional<std::string> load_last_sync(const fs::path& repo_root) {
  if (auto stamp = core::read_text(paths::last_sync_stamp(repo_root), core::RECORD_READ_LIMIT)) {
    std::string when = core::strip(*stamp);
    if (!when.empty()) return when;
  }
  const Value config = load_local_config(repo_root);
  if (auto it = config.find("last_sync"); it != config.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

void save_last_sync(const fs::path& repo_root, const std::string& when) {
  const fs::path file =
      core::resolve_in_workspace(repo_root, paths::last_sync_stamp(repo_root).lexically_relative(repo_root));
  core::ensure_dir(file.parent_path());
  core::atomic_write(file, when + "\n");
}

void migrate_tolvek_file_to_dir(const fs::path& repo_root) {
  const fs::path tool_dir = paths::repo_dir(repo_root);
  const fs::path target = paths::local_config(repo_root);
  struct stat st {};

  // A single file where the folder belongs: set it aside first so that the folder can exist.
  if (::lstat(tool_dir.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The aside name lies in the same folder, so both renames normally stay on one file system,
    // and the random suffix keeps it from meeting another file.
    fs::path aside = repo_root / (".tolvek.migrating-" + core::random_hex(4));
    fs::rename(tool_dir, aside);
    try {
      core::ensure_dir(target.parent_path());
      fs::rename(aside, target);
    } catch (...) {
      // The half-made folder must go before the file can take its name back. Errors here are
      // swallowed so that the caller gets the first failure, not one from the undo.
      std::error_code ec;
      fs::remove_all(tool_dir, ec);
      fs::rename(aside, tool_dir, ec);
      throw;
    }
  }

  const fs::path legacy = paths::legacy_dir(repo_root);
  // lstat does not follow links, so a legacy name that is a link or a folder is not moved.
  if (::lstat(legacy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // exists follows links and is false for a dangling one, hence the second test: the rename below
  // would otherwise replace that link.
  std::error_code ec;
  // An existing configuration wins; the old file is then left where it is, untouched.
  if (fs::exists(target, ec) || fs::is_symlink(target, ec)) {
    core::ensure_dir(tool_dir);
    return;
  }
  core::ensure_dir(target.parent_path());
  fs::rename(legacy, target);
}

}  // namespace tolvek::config
