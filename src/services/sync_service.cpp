#include "services/sync_service.hpp"

#include <system_error>

#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "protocol/http_client.hpp"
#include "utils/filelock.hpp"

namespace tolvek::services::sync_service {

namespace {

// The synced cache folder as a real path inside the repository (a link out of it is refused).
fs::path synced_folder(const fs::path& repo_path) {
  return core::resolve_in_workspace(repo_path, fs::relative(paths::platform_dir(repo_path), repo_path));
}

void stamp_last_sync(const fs::path& repo_path) {
  std::optional<utils::FileLock> lock = utils::FileLock::for_file(paths::local_config(repo_path));
  if (!lock) throw RuntimeError("the local configuration is locked by another tolvek process");
  core::Value config = config::load_local_config(repo_path);
  if (!config.is_object()) config = core::Value::object();
  config["last_sync"] = core::iso_utc_now();
  config::save_local_config(repo_path, config);
}

}  // namespace

std::vector<std::string> sync_context_documents(const std::string& api_key, const std::string& api_url,
                                                const fs::path& repo_path, const core::Value& project_id,
                                                std::chrono::milliseconds timeout) {
  const core::Value reply = protocol::fetch_context_documents(api_key, api_url, project_id, timeout);
  const core::Value* documents = core::find(reply, "documents");
  if (!documents || !documents->is_object()) {
    throw protocol::PlatformError("the platform's context reply holds no \"documents\" map");
  }
  std::vector<std::pair<std::string_view, const std::string*>> wanted;
  for (std::string_view name : SYNCED_DOCUMENTS) {
    const core::Value* text = core::find(*documents, name);
    if (text && text->is_string()) wanted.emplace_back(name, &text->get_ref<const std::string&>());
  }
  std::vector<std::string> written;
  if (!wanted.empty()) {
    const fs::path folder = synced_folder(repo_path);
    core::ensure_dir(folder);
    for (const auto& [name, text] : wanted) {
      core::atomic_write(core::safe_join(folder, name), *text);
      written.emplace_back(name);
    }
  }
  stamp_last_sync(repo_path);
  return written;
}

bool refresh_context_cache(const std::string& api_key, const std::string& api_url, const fs::path& repo_path,
                           const core::Value& project_id) {
  try {
    sync_context_documents(api_key, api_url, repo_path, project_id);
    return true;
  } catch (const std::exception& e) {
    core::debug("sync_service", std::string("refreshing the context cache failed: ") + e.what());
    return false;
  }
}

}  // namespace tolvek::services::sync_service
