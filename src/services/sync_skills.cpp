#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_table.hpp"
#include "agents/npx_skills.hpp"
#include "agents/skill_files.hpp"
#include "config/settings.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "services/sync_service.hpp"

namespace tolvek::services::sync_service {

namespace {

// npx may first download the `skills` tool itself; past this the install is abandoned.
constexpr std::chrono::seconds kSkillsInstallTimeout{180};
// A private folder this old whose run no longer holds it was left by a run that was stopped.
constexpr std::chrono::seconds kAbandonedAfter{60};
constexpr std::string_view kPrivateFolderPrefix = "skills-install-";

// The only variables the installer sees: what npx needs to find node and run (PATH, HOME for
// npm's own configuration and cache, the user's names, a temporary folder, the locale and time
// zone), the user's npm cache, registry mirror and offline choice, and the proxy and certificate
// settings without which npm cannot reach the registry on some networks. Every token, key and
// socket of the user's environment stays out: the package is code from the registry.
constexpr const char* kInstallerVariables[] = {
    "PATH",
    "HOME",
    "USER",
    "LOGNAME",
    "TMPDIR",
    "LANG",
    "LANGUAGE",
    "LC_ALL",
    "LC_CTYPE",
    "LC_MESSAGES",
    "TZ",
    "HTTP_PROXY",
    "HTTPS_PROXY",
    "NO_PROXY",
    "http_proxy",
    "https_proxy",
    "no_proxy",
    "NODE_EXTRA_CA_CERTS",
    "npm_config_cache",
    "NPM_CONFIG_CACHE",
    "npm_config_registry",
    "NPM_CONFIG_REGISTRY",
    "npm_config_offline",
    "NPM_CONFIG_OFFLINE",
    "npm_config_prefer_offline",
    "NPM_CONFIG_PREFER_OFFLINE",
};

// A fresh owner-only folder below the user's tool folder, removed when the holder goes. npx runs
// there, not in the repository: in the repository it would run a `skills` the repository ships
// in node_modules/.bin, honour its .npmrc, and put the repository's node_modules/.bin folders on
// the installer's search path. The tool folder's parents are the user's or the system's.
class PrivateFolder {
 public:
  explicit PrivateFolder(const fs::path& repo_path) {
    const fs::path base = config::get_config_dir();
    core::ensure_dir(base, 0700);
    std::error_code ec;
    const fs::path real_base = fs::weakly_canonical(base, ec);
    const fs::path real_repo = fs::weakly_canonical(repo_path, ec);
    if (ec || core::is_within(real_repo, real_base)) return;  // the repository's folders would be its parents
    // Folders of runs that were stopped (Ctrl+C, a kill) go first; those of runs still going
    // are locked.
    core::remove_abandoned_private_dirs(real_base, kPrivateFolderPrefix, kAbandonedAfter);
    const fs::path made = core::make_private_dir(real_base, kPrivateFolderPrefix);
    held_ = core::lock_private_dir(made);
    path_ = made;
  }
  ~PrivateFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  core::UniqueFd held_;
};

// The regular files and folders of `from` into `to`, a real folder inside the repository; links
// in `from` are passed over, links in `to` replaced, never written through.
void copy_tree(const fs::path& from, const fs::path& to, core::AtomicWriteBatch& batch) {
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::file_status status = entry.symlink_status();
    const fs::path target = core::safe_join(to, entry.path().filename().string());
    if (fs::is_symlink(status)) continue;
    if (fs::is_symlink(fs::symlink_status(target))) fs::remove(target);
    if (fs::is_directory(status)) {
      fs::create_directory(target);
      copy_tree(entry.path(), target, batch);
    } else if (fs::is_regular_file(status)) {
      const auto bytes = core::read_file(entry.path());
      if (!bytes) continue;
      const unsigned mode = static_cast<unsigned>(status.permissions() & fs::perms::mask) & 0755u;
      batch.write(target, *bytes, {.mode = mode | 0644u, .keep_existing_mode = false});
    }
  }
}

// The skills folders of the agent table other than the shared one: the only places the
// installer's agent entries are brought from, whatever else its output holds.
std::vector<fs::path> agent_skills_folders() {
  std::vector<fs::path> folders;
  for (const agents::AgentRow& row : agents::agent_table()) {
    if (row.skills_layout != agents::SkillLayout::Folders || row.skills_dir.empty() ||
        row.skills_dir == agents::npx_skills::NPX_SKILLS_DIR) {
      continue;
    }
    const fs::path folder(row.skills_dir);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

// The installer's entries for agents that do not read the shared folder ("<agent skills
// folder>/<key>", a link into the shared folder or a copy), made alike in the repository: a link
// there points at the repository's own shared folder. An entry the repository already has that is
// no link is left as it is.
void bring_agent_entries(const fs::path& installed, const fs::path& repo_path, const fs::path& skills_dir,
                         const std::set<std::string>& keys, core::AtomicWriteBatch& batch) {
  for (const fs::path& folder : agent_skills_folders()) {
    if (core::crosses_symlink(installed, installed / folder)) continue;
    for (const std::string& key : keys) {
      const fs::path entry = installed / folder / key;
      const fs::file_status status = fs::symlink_status(entry);
      if (!fs::is_symlink(status) && !fs::is_directory(status)) continue;
      const fs::path parent = core::resolve_in_workspace(repo_path, folder);
      core::ensure_dir(parent);
      const fs::path target = core::safe_join(parent, key);
      const fs::file_status existing = fs::symlink_status(target);
      if (fs::exists(existing) && !fs::is_symlink(existing)) continue;
      if (fs::is_symlink(existing)) fs::remove(target);
      if (fs::is_symlink(status)) {
        fs::create_directory_symlink(fs::relative(skills_dir / key, parent), target);
      } else {
        fs::create_directory(target);
        copy_tree(entry, target, batch);
      }
    }
  }
}

// What the installer left in `installed` brought into the repository: each platform skill folder
// its lock lists, the agents' entries for them, then the lock's entries merged into the
// repository's lock (other entries kept). Nothing is brought in when the repository's lock cannot
// be merged into: a link (to an agent's settings, say) would have the merge land in its target,
// and a lock that is no regular file or no JSON object is left alone. Returns why nothing was
// brought in; empty when it was.
std::string bring_into_repository(const fs::path& installed, const fs::path& repo_path) {
  const std::string lock_name(agents::npx_skills::NPX_LOCK_FILE);
  const auto dirs = agents::npx_skills::npx_skill_dirs(installed);
  if (dirs.empty()) return "npx ran but installed no platform skill";
  const auto new_lock =
      core::try_parse_json(core::read_file(installed / lock_name, core::RECORD_READ_LIMIT).value_or(""));
  if (!new_lock) return "npx ran but left no readable " + lock_name;
  const fs::path lock_path = repo_path / lock_name;
  const core::FileRead current = core::read_workspace_file(repo_path, lock_path, core::RECORD_READ_LIMIT);
  const std::string not_brought(LOCK_NOT_MERGED);
  const std::string left_out = ": they were not brought in";
  std::optional<core::Value> kept;
  if (current.ok()) {
    kept = core::try_parse_json(current.bytes);
    if (!kept || !kept->is_object()) return not_brought + "is not a JSON object" + left_out;
  } else if (current.fault == core::ReadFault::linked) {
    return not_brought + "is a symbolic link" + left_out;
  } else if (!current.missing()) {
    return not_brought + current.reason + left_out;
  }

  const fs::path skills_dir = core::resolve_in_workspace(repo_path, agents::npx_skills::NPX_SKILLS_DIR);
  core::ensure_dir(skills_dir);
  core::AtomicWriteBatch batch;
  for (const auto& [slug, dir] : dirs) {
    const fs::path target = core::safe_join(skills_dir, std::string(agents::skill_files::SKILL_PREFIX) + slug);
    if (fs::is_symlink(fs::symlink_status(target))) fs::remove(target);
    fs::create_directory(target);
    copy_tree(dir, target, batch);
  }
  std::set<std::string> keys;
  for (const auto& [slug, dir] : dirs) keys.insert(std::string(agents::skill_files::SKILL_PREFIX) + slug);
  bring_agent_entries(installed, repo_path, skills_dir, keys, batch);
  batch.flush();

  core::Value lock;
  if (kept) {
    lock = std::move(*kept);
  } else {
    lock = *new_lock;
    lock["skills"] = core::Value::object();
  }
  if (!lock.contains("skills") || !lock["skills"].is_object()) lock["skills"] = core::Value::object();
  for (const auto& [slug, dir] : dirs) {
    const std::string key = std::string(agents::skill_files::SKILL_PREFIX) + slug;
    lock["skills"][key] = new_lock->at("skills").at(key);
  }
  core::atomic_write(lock_path, core::dump_json(lock, core::JsonStyle::Indent2) + "\n");
  return {};
}

// Why the installer did not end well: how it ended and the last line it wrote.
std::string run_failure(const core::RunResult& run) {
  std::string how = !run.started    ? "npx could not be started"
                    : run.timed_out ? "npx did not finish in time"
                                    : "npx exited with status " + std::to_string(run.exit_code);
  for (const std::string* stream : {&run.err, &run.out}) {
    const std::vector<std::string> lines = core::splitlines(core::strip(*stream));
    if (!lines.empty()) return how + ": " + core::strip(lines.back());
  }
  return how;
}

}  // namespace

std::string ensure_platform_skills(const fs::path& repo_path) noexcept {
  try {
    if (!agents::npx_skills::installed_platform_slugs(repo_path).empty()) return {};
    if (!core::which("npx")) return std::string(NPX_MISSING);
    const PrivateFolder work(repo_path);
    if (work.path().empty()) return "no private folder to install into";
    core::RunOptions options;
    options.cwd = work.path();
    options.timeout = kSkillsInstallTimeout;
    options.env_allow.emplace(std::begin(kInstallerVariables), std::end(kInstallerVariables));
    // Standard input stays /dev/null, so a question the tool might still ask ends at once. The
    // prefix makes the empty private folder npm's project (its bin folder and .npmrc), and the
    // package is named so that npx never looks for a `skills` program in folders above it. The
    // skills tool installs into its working folder; the result is brought over afterwards.
    const core::RunResult run =
        core::run_process({"npx", "--yes", "--prefix=" + work.path().string(), "--package=skills", "--", "skills",
                           "add", std::string(SKILLS_PACKAGE), "--yes"},
                          options);
    const std::string not_brought = bring_into_repository(work.path(), repo_path);
    return run.ok() ? not_brought : run_failure(run);
  } catch (const std::exception& e) {
    // Best effort: the caller reports what is on disk afterwards.
    return e.what();
  } catch (...) {
    return "failed";
  }
}

}  // namespace tolvek::services::sync_service
