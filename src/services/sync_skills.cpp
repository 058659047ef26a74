#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "agents/npx_skills.hpp"
#include "agents/skill_files.hpp"
#include "config/settings.hpp"
#include "core/env.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "services/sync_service.hpp"

namespace tolvek::services::sync_service {

namespace {

// npx may first download the `skills` tool itself; past this the install is abandoned.
constexpr std::chrono::seconds kSkillsInstallTimeout{180};

// Credentials the installer has no use for, beside the tool's own TOLVEK_* variables.
constexpr const char* kCredentialVariables[] = {
    "GITHUB_TOKEN",      "GH_TOKEN",
    "GITLAB_TOKEN",      "NPM_TOKEN",
    "NODE_AUTH_TOKEN",   "ANTHROPIC_API_KEY",
    "OPENAI_API_KEY",    "GEMINI_API_KEY",
    "GOOGLE_API_KEY",    "GOOGLE_APPLICATION_CREDENTIALS",
    "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
    "AWS_SESSION_TOKEN", "AZURE_OPENAI_API_KEY",
    "HF_TOKEN",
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
    path_ = core::make_private_dir(real_base, "skills-install-");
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
};

std::vector<std::string> credential_variables() {
  std::vector<std::string> names = core::env_names_with_prefix("TOLVEK_");
  names.insert(names.end(), std::begin(kCredentialVariables), std::end(kCredentialVariables));
  return names;
}

// The regular files and folders of `from` into `to`, a real folder inside the repository; links
// in `from` are passed over, links in `to` replaced, never written through.
void copy_tree(const fs::path& from, const fs::path& to) {
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::file_status status = entry.symlink_status();
    const fs::path target = core::safe_join(to, entry.path().filename().string());
    if (fs::is_symlink(status)) continue;
    if (fs::is_symlink(fs::symlink_status(target))) fs::remove(target);
    if (fs::is_directory(status)) {
      fs::create_directory(target);
      copy_tree(entry.path(), target);
    } else if (fs::is_regular_file(status)) {
      const auto bytes = core::read_file(entry.path());
      if (!bytes) continue;
      const unsigned mode = static_cast<unsigned>(status.permissions() & fs::perms::mask) & 0755u;
      core::atomic_write(target, *bytes, {.mode = mode | 0644u, .keep_existing_mode = false});
    }
  }
}

// The installer's entries for agents that do not read the shared folder ("<agent
// folder>/skills/<key>", a link into the shared folder or a copy), made alike in the repository:
// a link there points at the repository's own shared folder. An entry the repository already has
// that is no link is left as it is.
void bring_agent_entries(const fs::path& installed, const fs::path& repo_path, const fs::path& skills_dir,
                         const std::set<std::string>& keys) {
  for (const fs::directory_entry& top : fs::directory_iterator(installed)) {
    const std::string name = top.path().filename().string();
    if (name == ".agents" || !top.is_directory() || top.is_symlink()) continue;
    for (auto it = fs::recursive_directory_iterator(top.path()); it != fs::recursive_directory_iterator(); ++it) {
      if (it.depth() > 3) {
        it.disable_recursion_pending();
        continue;
      }
      const fs::path& entry = it->path();
      const std::string key = entry.filename().string();
      if (!keys.count(key) || entry.parent_path().filename() != "skills") continue;
      it.disable_recursion_pending();
      const fs::path relative = entry.lexically_relative(installed);
      const fs::path parent = core::resolve_in_workspace(repo_path, relative.parent_path());
      core::ensure_dir(parent);
      const fs::path target = core::safe_join(parent, key);
      const fs::file_status existing = fs::symlink_status(target);
      if (fs::exists(existing) && !fs::is_symlink(existing)) continue;
      if (fs::is_symlink(existing)) fs::remove(target);
      if (it->is_symlink()) {
        fs::create_directory_symlink(fs::relative(skills_dir / key, parent), target);
      } else if (it->is_directory()) {
        fs::create_directory(target);
        copy_tree(entry, target);
      }
    }
  }
}

// What the installer left in `installed` brought into the repository: each platform skill folder
// its lock lists, the agents' entries for them, then the lock's entries merged into the
// repository's lock (other entries kept; a lock that is not a JSON object is left alone, and the
// skills do not count).
void bring_into_repository(const fs::path& installed, const fs::path& repo_path) {
  const auto dirs = agents::npx_skills::npx_skill_dirs(installed);
  if (dirs.empty()) return;
  const auto new_lock = core::try_parse_json(
      core::read_file(installed / agents::npx_skills::NPX_LOCK_FILE, core::RECORD_READ_LIMIT).value_or(""));
  if (!new_lock) return;

  const fs::path skills_dir = core::resolve_in_workspace(repo_path, agents::npx_skills::NPX_SKILLS_DIR);
  core::ensure_dir(skills_dir);
  for (const auto& [slug, dir] : dirs) {
    const fs::path target = core::safe_join(skills_dir, std::string(agents::skill_files::SKILL_PREFIX) + slug);
    if (fs::is_symlink(fs::symlink_status(target))) fs::remove(target);
    fs::create_directory(target);
    copy_tree(dir, target);
  }
  std::set<std::string> keys;
  for (const auto& [slug, dir] : dirs) keys.insert(std::string(agents::skill_files::SKILL_PREFIX) + slug);
  bring_agent_entries(installed, repo_path, skills_dir, keys);

  const fs::path lock_path = core::resolve_in_workspace(repo_path, std::string(agents::npx_skills::NPX_LOCK_FILE));
  core::Value lock = core::Value::object();
  const core::FileRead current = core::read_regular(lock_path, core::RECORD_READ_LIMIT);
  if (current.ok()) {
    auto parsed = core::try_parse_json(current.bytes);
    if (!parsed || !parsed->is_object()) return;
    lock = std::move(*parsed);
  } else if (!current.missing()) {
    return;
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
    options.env_unset = credential_variables();
    // Standard input stays /dev/null, so a question the tool might still ask ends at once. The
    // prefix makes the empty private folder npm's project (its bin folder and .npmrc), and the
    // package is named so that npx never looks for a `skills` program in folders above it. The
    // skills tool installs into its working folder; the result is brought over afterwards.
    const core::RunResult run =
        core::run_process({"npx", "--yes", "--prefix=" + work.path().string(), "--package=skills", "--", "skills",
                           "add", std::string(SKILLS_PACKAGE), "--yes"},
                          options);
    bring_into_repository(work.path(), repo_path);
    if (run.ok()) return {};
    return run_failure(run);
  } catch (const std::exception& e) {
    // Best effort: the caller reports what is on disk afterwards.
    return e.what();
  } catch (...) {
    return "failed";
  }
}

}  // namespace tolvek::services::sync_service
