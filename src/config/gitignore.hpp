#pragma once
// Upkeep of the workspace's git ignore file.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::config {

// The synced documents and the loop folder (loop state, session pointers, release marker) are
// per machine; the local configuration beside them names no secret and may be committed, so it
// is taken back out of the ignored folder's contents (the folder itself must stay unignored for
// that to work).
inline constexpr std::string_view TOLVEK_GITIGNORE_ENTRIES[] = {
    ".tolvek/.platform/*",   "!.tolvek/.platform/config.yaml",   ".tolvek/state/",
    ".tolvek/attestations/", ".tolvek/.commit-attestation.yaml",
};
// Adds the missing entries to <workspace>/.gitignore; returns the lines it added (none when the
// file stayed as it was).
[[nodiscard]] std::vector<std::string> ensure_gitignore(const std::filesystem::path& workspace,
                                                        std::span<const std::string_view> entries);
// Takes out of <workspace>/.gitignore the last line that is exactly each of `lines` (the lines
// ensure_gitignore added, which it appended); every other byte stays, a user's own equal line
// above among them. A file left with nothing but white space is deleted when `delete_when_empty`
// (the entries' writer created it), else kept with what is left. True when the file changed.
[[nodiscard]] bool remove_gitignore_entries(const std::filesystem::path& workspace,
                                            const std::vector<std::string>& lines, bool delete_when_empty = true);

}  // namespace tolvek::config
