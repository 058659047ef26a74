#pragma once
// Repository look-up, the repository's local configuration, the credential and the hook payload
// on stdin, shared by the command modules.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace tolvek::commands::shared {

namespace fs = std::filesystem;
using core::Value;

// The working tree's root around the current folder; throws cli::CommandError outside one.
fs::path get_repo_root();
// The same, or nullopt; never throws.
std::optional<fs::path> find_repo_root();
std::optional<fs::path> find_repo_root_from(const fs::path& start);
// The hook path's look-up: the nearest folder, from the current one upwards, that holds a `.git`
// folder (with a HEAD) or a `.git` file (worktrees, submodules). Only file-system checks, no
// child process; GIT_DIR, ceiling folders and git's ownership check are not consulted. Never throws.
std::optional<fs::path> find_repo_root_fast();
std::optional<fs::path> find_repo_root_fast_from(const fs::path& start);

// The local configuration (.tolvek/config.yaml) as a map; an empty map when absent or malformed.
Value load_local_config(const fs::path& repo_root);
// Writes the whole map (insertion order kept) atomically; creates .tolvek/ when missing.
void save_local_config(const fs::path& repo_root, const Value& config);
bool local_config_exists(const fs::path& repo_root);

struct ApiContext {
  std::optional<std::string> api_key;  // nullopt or empty: not authenticated
  std::string endpoint;                // empty: no endpoint configured
  std::string withheld;                // why a key that exists is not handed out; empty otherwise
};
// The credential goes only to the endpoint the user configured globally (never one named only by
// a repository), and never over plain http except to loopback. A repository's own `api_url` that
// differs from the user's becomes the endpoint without a key. Empty endpoint: none configured.
ApiContext resolve_api_context(const std::optional<fs::path>& repo_root);

struct ContextMode {
  std::string mode;  // "local" or "connected"
  std::optional<fs::path> repo_root;
  Value project_id = nullptr;
  std::optional<std::string> api_key;
  std::string endpoint;
  std::string key_withheld;  // ApiContext::withheld
};
ContextMode resolve_context_mode(bool force_local = false);

// The JSON object on stdin; an empty object on empty, unreadable, oversized (over 16 MiB) or
// invalid input, or a TTY. Never throws.
Value read_hook_payload();
// The payload text as read_hook_payload decodes it: the object, or an empty object.
Value parse_hook_payload(std::string_view text) noexcept;

// Moves an older single-file configuration (paths::legacy_dir) into .tolvek/config.yaml.
void migrate_tolvek_file_to_dir(const fs::path& repo_root);

inline constexpr std::string_view TOLVEK_GITIGNORE_ENTRIES[] = {
    ".tolvek/.platform/",
    ".tolvek/state/",
    ".tolvek/attestations/",
    ".tolvek/.commit-attestation.yaml",
};
// Adds the missing entries to <workspace>/.gitignore; true when the file changed.
bool ensure_gitignore(const fs::path& workspace, std::span<const std::string_view> entries);

// A new change slug must fully match this: lower-case letters, digits, hyphens and underscores,
// starting with a letter or digit, at most 64 characters.
extern const char* const CHANGE_SPEC_SLUG_RE;

}  // namespace tolvek::commands::shared
