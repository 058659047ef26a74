#pragma once
// Upkeep of the workspace's git ignore file.
#include <filesystem>
#include <span>
#include <string_view>

namespace tolvek::config {

inline constexpr std::string_view TOLVEK_GITIGNORE_ENTRIES[] = {
    ".tolvek/.platform/",
    ".tolvek/state/",
    ".tolvek/attestations/",
    ".tolvek/.commit-attestation.yaml",
};
// Adds the missing entries to <workspace>/.gitignore; true when the file changed.
bool ensure_gitignore(const std::filesystem::path& workspace, std::span<const std::string_view> entries);

}  // namespace tolvek::config
