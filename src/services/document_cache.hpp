#pragma once
// The repository's synced-document caches: freshness of the synced documents, the domain spec
// cache (.tolvek/.platform/specs.json) and the canonical document cache (.tolvek/docs/<name>.md,
// kept apart from the specs so that a doc named like a domain never collides with it).
//
// Both caches are filled from the platform's one domain-spec batch. The readers never throw and
// never contact the platform; the fills ask it at most once per call, with a short time-out, and
// after a failure not again until FETCH_BACKOFF has passed (a marker file records the failure,
// so the desktop app's polling does not wait on a platform that is down). Names from the platform
// or from an argument become file names only through the checked join; writes refuse any folder
// on the way that is a symbolic link.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/value.hpp"

namespace tolvek::services::document_cache {

namespace fs = std::filesystem;

// The same judgement on the time this machine last synced the repository
// (config::load_last_sync).
bool is_synced_cache_stale(const fs::path& repo_root);

inline constexpr std::chrono::milliseconds POLLED_FETCH_TIMEOUT{3000};
inline constexpr std::chrono::seconds FETCH_BACKOFF{300};

// Content and update time of one cached document; content nullopt when it is not cached.
using CachedDocument = std::pair<std::optional<std::string>, std::optional<std::string>>;

// The cached domains in the platform's order: maps {"domain", "updated_at" (text or null)}.
core::Value list_cached_specs(const fs::path& repo_root);
[[nodiscard]] CachedDocument read_cached_spec(const fs::path& repo_root, const std::string& domain);
// Fills both caches from the platform for the linked project with the user's credential. True
// when the platform answered and the caches were written; false without a credential, project or
// answer, and during the back-off after a failure. Never throws.
[[nodiscard]] bool hydrate_specs_cache(const fs::path& repo_root);

// A name that is not one safe file name is never cached (nullopt content).
[[nodiscard]] CachedDocument read_cached_canonical_doc(const fs::path& repo_root, const std::string& name);
[[nodiscard]] bool hydrate_canonical_docs_cache(const fs::path& repo_root, const std::string& name);

namespace detail {
// True when the synced documents should be refreshed: the local configuration's "last_sync"
// timestamp lies more than 24 hours back. A null or non-map configuration, or no readable
// timestamp, gives false (nothing to judge).
bool is_cache_stale(const core::Value& config);

// Stores one domain-spec batch ({"specs": [...], "canonical_docs": [...]}) in both caches.
// Entries without a text name, and canonical names that are not one safe file name, are left
// out. Throws std::system_error or core::UnsafePathError when a folder on the way is a link.
void store_spec_batch(const fs::path& repo_root, const core::Value& batch);
}  // namespace detail

}  // namespace tolvek::services::document_cache
