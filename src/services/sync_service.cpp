#include "services/sync_service.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "protocol/http_client.hpp"

namespace tolvek::services::sync_service {

namespace {

// A folder of the synced cache as a real path inside the repository (a link out of it is refused).
fs::path synced_folder(const fs::path& repo_path, const fs::path& folder) {
  return core::resolve_in_workspace(repo_path, folder.lexically_relative(repo_path));
}

// Makes the synced docs folder hold exactly the docs of the reply's "docs" map.
void sync_docs(const fs::path& repo_path, const core::Value& docs, SyncedContext& synced) {
  std::vector<std::pair<std::string, const std::string*>> wanted;
  std::set<std::string> listed;
  for (auto it = docs.begin(); it != docs.end(); ++it) {
    if (!it->is_string()) continue;
    const std::string file_name = it.key() + ".md";
    if (!core::is_safe_component(it.key()) || !core::is_safe_component(file_name)) {
      synced.refused_docs.push_back(it.key());
      continue;
    }
    if (listed.insert(file_name).second) wanted.emplace_back(it.key(), &it->get_ref<const std::string&>());
  }
  // Files are removed from this folder: a link anywhere on the way, even one that stays inside the
  // repository, could point the removal at the user's own files.
  const fs::path folder = paths::synced_docs_dir(repo_path);
  auto refuse_links = [&] {
    if (core::crosses_symlink(repo_path, folder)) {
      throw core::Failure("refusing to write the synced docs under " + folder.string() +
                          ": a folder on the way is a symbolic link");
    }
  };
  refuse_links();
  core::ensure_dir(folder);
  refuse_links();
  core::AtomicWriteBatch batch;
  for (const auto& [slug, text] : wanted) {
    batch.write(core::safe_join(folder, slug + ".md"), *text);
    synced.docs.push_back(slug);
  }
  batch.flush();
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 3 || !name.ends_with(".md") || listed.contains(name)) continue;
    std::error_code ec;
    // A link is removed itself, never what it leads to; a folder of that name is not the tool's.
    if (fs::is_directory(entry.symlink_status(ec))) continue;
    stale.push_back(entry.path());
  }
  std::sort(stale.begin(), stale.end());
  for (const fs::path& file : stale) {
    fs::remove(file);
    synced.removed_docs.push_back(file.stem().string());
  }
}

}  // namespace

SyncedContext sync_context_documents(const std::string& api_key, const std::string& api_url, const fs::path& repo_path,
                                     const core::Value& project_id, std::chrono::milliseconds timeout) {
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
  SyncedContext synced;
  if (!wanted.empty()) {
    const fs::path folder = synced_folder(repo_path, paths::platform_dir(repo_path));
    core::ensure_dir(folder);
    core::AtomicWriteBatch batch;
    for (const auto& [name, text] : wanted) {
      batch.write(core::safe_join(folder, name), *text);
      synced.documents.emplace_back(name);
    }
    batch.flush();
  }
  if (const core::Value* docs = core::find(reply, "docs"); docs && docs->is_object()) {
    sync_docs(repo_path, *docs, synced);
  }
  config::save_last_sync(repo_path, core::iso_utc_now());
  return synced;
}

bool refresh_context_cache(const std::string& api_key, const std::string& api_url, const fs::path& repo_path,
                           const core::Value& project_id) {
  try {
    // Only whether the refresh went through matters here; the cache holds what it brought.
    static_cast<void>(sync_context_documents(api_key, api_url, repo_path, project_id));
    return true;
  } catch (const std::exception& e) {
    core::debug("sync_service", std::string("refreshing the context cache failed: ") + e.what());
    return false;
  }
}

}  // namespace tolvek::services::sync_service
