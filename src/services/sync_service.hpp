#pragma once
// Synchronisation of a repository with the platform: the synced cache folder, the platform
// skills package, and the upload of pending commit attestations.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace tolvek::services::sync_service {

namespace fs = std::filesystem;

// Refreshes the repository's synced cache folder for the project. True on success.
bool refresh_context_cache(const std::string& api_key, const std::string& api_url, const fs::path& repo_path,
                           const core::Value& project_id);

// The platform's skills package, as the npx `skills` tool names it.
inline constexpr std::string_view SKILLS_PACKAGE = "tolvek/skills";

// Installs the platform skills package into the workspace with the npx `skills` tool when it is
// not installed yet. Never throws.
void ensure_platform_skills(const fs::path& repo_path) noexcept;

// Uploads the pending attestations of the attestations folder.
void upload_attestations(const std::string& api_key, const std::string& api_url, const fs::path& repo_root,
                         const fs::path& attestations_dir, const core::Value& project_id);

// What every sync run does with commit attestations: a pending commit attestation of a commit
// that has been made is moved into the attestations folder, then the folder's pending
// attestations are uploaded when a key and a project are given (empty key: nothing is sent).
// Never throws.
void process_pending_attestations(const std::string& api_key, const std::string& api_url, const fs::path& repo_root,
                                  const core::Value& project_id) noexcept;

}  // namespace tolvek::services::sync_service
