/*
 * Keeps the platform's specs and canonical documents as files below the repository root and
 * answers reads from those files alone. Reads pass through one size-limited helper, and whatever
 * is missing or malformed becomes an empty answer. A fill checks project, credential and back-off
 * before its single request, then stores the batch and clears the failure marker, or writes the
 * marker when fetching or storing fails. Storing goes from specs to documents to the index of
 * their update times.
 */
#include "services/document_cache.hpp"

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <system_error>

#include "config/api_context.hpp"
#include "config/local_config.hpp"
#include "config/paths.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/value.hpp"
#include "protocol/http_client.hpp"

namespace tolvek::services::document_cache {

using core::Value;

namespace {

// Lies beside the documents and maps each name to its update time or null, which the markdown
// files themselves do not hold.
constexpr std::string_view kCanonicalIndex = ".updated.json";
// Larger than any spec batch the platform sends; a bigger file was not written by the tool.
constexpr std::size_t kMaxCacheFile = std::size_t{64} << 20;

// A file the repository may have placed: read only when it is a regular file reached without a
// symbolic link on the way.
std::optional<std::string> read_cache_file(const fs::path& repo_root, const fs::path& file) {
  // The limit works out at 67,108,864 bytes. Callers are not told why a read failed: a missing
  // file and a refused one look the same.
  core::FileRead read = core::read_workspace_file(repo_root, file, kMaxCacheFile);
  if (!read.ok()) return std::nullopt;
  // Invalid bytes are repaired before the line ends are unified, so the text handed out can differ
  // from the bytes on disk.
  return core::normalize_newlines(core::to_valid_utf8(read.bytes));
}

Value read_cache_json(const fs::path& repo_root, const fs::path& file) {
  auto text = read_cache_file(repo_root, file);
  // Null stands for an unreadable file as well as for text that is not JSON; the lookups that
  // follow then find no key and fall back to their empty answers.
  if (!text) return nullptr;
  return core::try_parse_json(*text).value_or(nullptr);
}

// Creates `dir` below the repository root, refusing when a folder on the way is a link (a cloned
// repository could plant one to make the tool write outside the workspace).
void ensure_cache_folder(const fs::path& repo_root, const fs::path& dir) {
  auto refuse = [&] {
    throw core::UnsafePathError("refusing to write under " + dir.string() + ": a folder on the way is a symbolic link");
  };
  // The first check keeps ensure_dir from creating folders through a link; the second looks again
  // once the folders exist, before the caller writes into them.
  if (core::crosses_symlink(repo_root, dir)) refuse();
  core::ensure_dir(dir);
  if (core::crosses_symlink(repo_root, dir)) refuse();
}

void write_cache_file(const fs::path& repo_root, const fs::path& file, std::string_view text) {
  ensure_cache_folder(repo_root, file.parent_path());
  core::atomic_write(file, text);
}

std::optional<std::string> optional_text(const Value& map, std::string_view key) {
  const Value* value = core::find(map, key);
  // A value of another type counts as absent, so a number under "updated_at" reads as no time at
  // all.
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

Value cached_spec_entries(const fs::path& repo_root) {
  Value document = read_cache_json(repo_root, paths::spec_cache(repo_root));
  const Value* specs = core::find(document, "specs");
  if (!specs || !specs->is_array()) return Value::array();
  Value entries = Value::array();
  for (const Value& entry : *specs) {
    // Whatever passes is a map with a text "domain", and both spec readers rely on that when they
    // use the key without a test. The subscript on a const entry cannot add a missing key, so find
    // has to come first.
    if (entry.is_object() && core::find(entry, "domain") && entry["domain"].is_string()) entries.push_back(entry);
  }
  return entries;
}

// ---- The failure back-off ----

bool in_backoff(const fs::path& repo_root) {
  // A missing marker, broken JSON or an unreadable time all count as no failure, so the request
  // goes ahead.
  Value marker = read_cache_json(repo_root, paths::specs_fetch_failure(repo_root));
  auto failed_at = optional_text(marker, "failed_at");
  if (!failed_at) return false;
  auto when = core::parse_iso(*failed_at);
  if (!when) return false;
  // With a back-off of 300 seconds, a failure 120 seconds old still blocks the request, and one
  // exactly 300 seconds old no longer does.
  auto age = core::now() - *when;
  // A clock set back makes the marker lie in the future: treat it as stale rather than waiting.
  return age >= std::chrono::seconds(0) && age < FETCH_BACKOFF;
}

// The marker is a hint only: losing it (or failing to write it) costs one more request.
void note_failure(const fs::path& repo_root) {
  try {
    write_cache_file(repo_root, paths::specs_fetch_failure(repo_root),
                     core::dump_json(Value{{"failed_at", core::iso_utc_now()}}));
  } catch (const std::exception& e) {
    core::debug("cache", std::string("cannot record the failed fetch: ") + e.what());
  }
}

void clear_failure(const fs::path& repo_root) {
  const fs::path marker = paths::specs_fetch_failure(repo_root);
  // Removing a file through a linked folder would delete it somewhere else, so the marker is then
  // left alone.
  if (core::crosses_symlink(repo_root, marker.parent_path())) return;
  std::error_code ec;
  // The error code form does not throw; after a success there is usually no marker to remove.
  fs::remove(marker, ec);
}

bool hydrate_from_platform(const fs::path& repo_root) {
  // The outer handler covers reading the configuration and the credential. Failures there leave no
  // marker, because the platform was not asked.
  try {
    const Value config = config::load_local_config(repo_root);
    const Value* project_id = core::find(config, "project_id");
    if (!project_id || !core::truthy(*project_id)) return false;
    const config::ApiContext api = config::resolve_api_context(repo_root);
    if (!api.api_key || api.api_key->empty() || api.endpoint.empty()) return false;
    // Comes after the local checks and before the request, so a call during the back-off returns
    // at once instead of waiting for the time-out.
    if (in_backoff(repo_root)) return false;
    Value batch;
    try {
      batch = protocol::fetch_specs_list(*api.api_key, api.endpoint, *project_id, POLLED_FETCH_TIMEOUT);
    } catch (const std::exception& e) {
      core::debug("cache", std::string("fetching the domain specs failed: ") + e.what());
      note_failure(repo_root);
      return false;
    }
    try {
      detail::store_spec_batch(repo_root, batch);
    } catch (const std::exception& e) {
      // Not asked again on every poll: the answer cannot be stored either.
      core::debug("cache", std::string("storing the domain specs failed: ") + e.what());
      note_failure(repo_root);
      return false;
    }
    // Reached only when the whole batch is stored. If the specs were written but a document
    // failed, the fill still counts as failed and the marker stays.
    clear_failure(repo_root);
    return true;
  } catch (const std::exception& e) {
    core::debug("cache", std::string("filling the spec cache failed: ") + e.what());
    return false;
  }
}

}  // namespace

bool detail::is_cache_stale(const core::Value& config) {
  if (!config.is_object()) return false;
  auto it = config.find("last_sync");
  if (it == config.end() || !it->is_string()) return false;
  auto synced = core::parse_iso(it->get<std::string>());
  if (!synced) return false;
  // Exactly 24 hours is not yet stale, and a timestamp in the future gives a negative age, which
  // is not stale either.
  return core::now() - *synced > std::chrono::hours(24);
}

bool is_synced_cache_stale(const fs::path& repo_root) {
  const std::optional<std::string> when = config::load_last_sync(repo_root);
  // The time is wrapped in a one-key map so that the same rule judges it; with no recorded sync
  // the answer is false.
  return when && detail::is_cache_stale(Value{{"last_sync", *when}});
}

Value list_cached_specs(const fs::path& repo_root) {
  Value listed = Value::array();
  for (const Value& entry : cached_spec_entries(repo_root)) {
    auto updated_at = optional_text(entry, "updated_at");
    listed.push_back(Value{{"domain", entry["domain"]}, {"updated_at", updated_at ? Value(*updated_at) : Value()}});
  }
  return listed;
}

CachedDocument read_cached_spec(const fs::path& repo_root, const std::string& domain) {
  for (const Value& entry : cached_spec_entries(repo_root)) {
    // The first match wins, since storing does not merge entries that share a domain.
    if (entry["domain"].get_ref<const std::string&>() != domain) continue;
    // A cached entry without text content gives an empty string; nullopt is kept for a domain that
    // is not cached.
    return {optional_text(entry, "content").value_or(""), optional_text(entry, "updated_at")};
  }
  return {std::nullopt, std::nullopt};
}

bool hydrate_specs_cache(const fs::path& repo_root) { return hydrate_from_platform(repo_root); }

CachedDocument read_cached_canonical_doc(const fs::path& repo_root, const std::string& name) {
  // The name is tested with its suffix too, because that longer string is what becomes the file
  // name.
  if (!core::is_safe_component(name) || !core::is_safe_component(name + ".md")) return {std::nullopt, std::nullopt};
  const fs::path dir = paths::canonical_docs_dir(repo_root);
  auto content = read_cache_file(repo_root, core::safe_join(dir, name + ".md"));
  if (!content) return {std::nullopt, std::nullopt};
  // The file decides whether a document is cached. A missing index or row costs only the update
  // time, and a row without its file counts for nothing.
  Value index = read_cache_json(repo_root, dir / kCanonicalIndex);
  return {std::move(content), optional_text(index, name)};
}

// The platform sends every canonical document in one batch with the specs: the name asks for one,
// the batch brings them all.
bool hydrate_canonical_docs_cache(const fs::path& repo_root, [[maybe_unused]] const std::string& name) {
  return hydrate_from_platform(repo_root);
}

// The two caches are updated differently. The spec file is replaced as a whole, so a domain absent
// from the batch disappears, and a batch without a "specs" list leaves an empty cache. Canonical
// documents are merged: those absent from the batch keep their file and their index row.
void detail::store_spec_batch(const fs::path& repo_root, const Value& batch) {
  Value specs = Value::array();
  if (const Value* listed = core::find(batch, "specs"); listed && listed->is_array()) {
    for (const Value& entry : *listed) {
      auto domain = optional_text(entry, "domain");
      if (!domain) continue;
      auto updated_at = optional_text(entry, "updated_at");
      specs.push_back(Value{{"domain", *domain},
                            {"content", optional_text(entry, "content").value_or("")},
                            {"updated_at", updated_at ? Value(*updated_at) : Value()}});
    }
  }
  write_cache_file(repo_root, paths::spec_cache(repo_root), core::dump_json(Value{{"specs", specs}}));

  const Value* docs = core::find(batch, "canonical_docs");
  if (!docs || !docs->is_array()) return;
  const fs::path dir = paths::canonical_docs_dir(repo_root);
  Value cached_index = read_cache_json(repo_root, dir / kCanonicalIndex);
  core::MapBuilder index;
  if (cached_index.is_object()) {
    for (auto& [name, updated_at] : cached_index.items()) index.put(name, std::move(updated_at));
  }
  // Created at the first document with a usable name. If there is none, no folder is made and the
  // index stays as it was.
  std::optional<core::AtomicWriteBatch> written;
  for (const Value& doc : *docs) {
    auto name = optional_text(doc, "name");
    if (!name || !core::is_safe_component(*name) || !core::is_safe_component(*name + ".md")) {
      core::debug("cache", "left out a canonical document without a safe name");
      continue;
    }
    if (!written) {
      ensure_cache_folder(repo_root, dir);
      written.emplace();
    }
    written->write(core::safe_join(dir, *name + ".md"), optional_text(doc, "content").value_or(""));
    auto updated_at = optional_text(doc, "updated_at");
    // A document sent without a time is put as null; passing it over would leave the time of its
    // former content in the index.
    index.put(*name, updated_at ? Value(*updated_at) : Value());
  }
  if (!written) return;
  // The documents go to disk before the index, so a failure here leaves the old index in place
  // instead of new times for files that were not written.
  written->flush();
  write_cache_file(repo_root, dir / kCanonicalIndex, core::dump_json(std::move(index).finish()));
}

}  // namespace tolvek::services::document_cache
