// Session identity, session pointers and slug resolution.
#include "services/loop_tracker.hpp"

#include <algorithm>
#include <set>

#include "agents/agent_table.hpp"
#include "agents/registry.hpp"
#include "config/paths.hpp"
#include "core/crypto.hpp"
#include "core/env.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "services/ledger_service.hpp"

namespace tolvek::services::loop_tracker {

namespace {

// Counted in characters, while POINTER_KEY_MAX_BYTES counts bytes; a key of multi-byte letters can
// meet this limit and still be too long for the other.
constexpr std::size_t kPointerKeyChars = 128;
constexpr std::size_t kKeyHashChars = 16;
constexpr std::string_view kPointerPrefix = ".active-";

// Turns an empty string into nullopt, so that callers fall through to their next source.
std::optional<std::string> present(const std::optional<std::string>& value) {
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// The character is tested as UTF-8 text, not as a single byte, so accented and other non-ASCII
// letters stay in the key.
bool keeps_in_key(char32_t cp) {
  if (cp == U'-' || cp == U'_') return true;
  std::string one;
  core::append_utf8(one, cp);
  return core::isalnum(one);
}

// Needs a pointer that read_pointer accepted, since that check ensures the slug key exists. YAML
// reads an unquoted slug such as 42 as a number, hence the text form.
std::string slug_of(const Value& pointer) {
  const Value& slug = pointer["slug"];
  return slug.is_string() ? slug.get<std::string>() : core::text_form(slug);
}

}  // namespace

std::string fit_key_bytes(const std::string& key) {
  if (key.size() <= POINTER_KEY_MAX_BYTES) return key;
  // Room left for the prefix beside the hyphen and the hash digits: 200 - 1 - 16 = 183 bytes.
  const std::size_t budget = POINTER_KEY_MAX_BYTES - 1 - kKeyHashChars;
  std::string prefix;
  for (char32_t cp : core::decode_utf8(key)) {
    std::string one;
    core::append_utf8(one, cp);
    // Stops before a character that would not fit whole, so the name stays valid UTF-8. With 180
    // bytes taken, a four-byte letter would make 184, and the prefix ends at 180.
    if (prefix.size() + one.size() > budget) break;
    prefix += one;
  }
  // The hash covers the whole key, not the prefix, which keeps keys apart that differ only in the
  // dropped tail.
  return prefix + "-" + core::sha256_hex(key).substr(0, kKeyHashChars);
}

std::string utc_now() { return core::utc_stamp_now(); }

// The agent comes from the argument, then the environment. For the session, the launcher's
// variable beats the argument, which beats the general variable; the agent's own variable comes
// last. Empty values count as missing throughout.
std::optional<std::pair<std::string, std::string>> session_identity(const SessionRef& ref) {
  std::optional<std::string> raw_agent = present(ref.agent);
  if (!raw_agent) raw_agent = core::get_env_nonempty("TOLVEK_AGENT");
  std::optional<std::string> raw_session = core::get_env_nonempty("TOLVEK_LOOP_SESSION_ID");
  if (!raw_session) raw_session = present(ref.session_id);
  if (!raw_session) raw_session = core::get_env_nonempty("TOLVEK_SESSION_ID");
  // This last source depends on the agent's table row, so it needs a known agent; a session id
  // without an agent never gives an identity.
  if (raw_agent && !raw_session) {
    const agents::AgentRow* row = agents::find_agent(agents::registry::normalize_agent_name(*raw_agent));
    if (row && !row->session_id_env.empty()) {
      raw_session = core::get_env_nonempty(std::string(row->session_id_env).c_str());
    }
  }
  if (!raw_agent || !raw_session) return std::nullopt;
  return std::make_pair(agents::registry::normalize_agent_name(*raw_agent), *raw_session);
}

// Cuts to 128 characters first and fits the bytes afterwards, so the hash in a shortened key
// covers only those 128 characters.
std::string resolve_pointer_key(const SessionRef& ref) {
  auto identity = session_identity(ref);
  if (!identity) return "default";
  std::string key;
  std::size_t count = 0;
  for (char32_t cp : core::decode_utf8(identity->first + "-" + identity->second)) {
    if (count++ == kPointerKeyChars) break;
    if (keeps_in_key(cp)) {
      core::append_utf8(key, cp);
    } else {
      // One hyphen replaces each refused character, so "a/b c" becomes "a-b-c" and no slash from a
      // session id reaches the file name.
      key += '-';
    }
  }
  return fit_key_bytes(key);
}

std::optional<Value> read_pointer(const fs::path& repo_root, std::string_view key) {
  return read_pointer(repo_root, key, core::now());
}

// Age is taken from the file's modification time, not from its created_at field, so rewriting a
// pointer renews its lifetime and reading it does not. Missing, expired and unreadable pointers
// all give nullopt; only an expired one is removed.
std::optional<Value> read_pointer(const fs::path& repo_root, std::string_view key, core::TimePoint now) {
  const fs::path path = paths::loop_pointer(repo_root, key);
  // Only a regular file is a pointer: the age of a device or FIFO the repository put in its place
  // says nothing (a link to /dev/zero carries the device's time) and must not get it removed.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  try {
    const auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    const double age = std::chrono::duration<double>(now - modified).count();
    // Strictly greater: a pointer aged exactly 21600 seconds is still live, one second more and it
    // is gone.
    if (age > static_cast<double>(POINTER_TTL_SECONDS)) {
      std::error_code ignored;
      if (!core::crosses_symlink(repo_root, path)) fs::remove(path, ignored);
      return std::nullopt;
    }
    std::optional<std::string> text = core::read_text_strict(path, core::RECORD_READ_LIMIT);
    if (!text) return std::nullopt;
    Value pointer = core::load_yaml(*text);
    // slug_of relies on this check when it indexes the slug without looking for it first.
    if (!pointer.is_object() || !core::truthy(core::get(pointer, "slug"))) return std::nullopt;
    return pointer;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void write_pointer(const fs::path& repo_root, std::string_view key, std::string_view slug,
                   const std::optional<std::string>& session_id) {
  // Comes before ensure_dir, so that a link on the way throws before any folder is made.
  const fs::path path = core::unlinked_in_workspace(repo_root, paths::loop_pointer(repo_root, key));
  core::ensure_dir(path.parent_path());
  Value pointer = Value::object();
  pointer["slug"] = std::string(slug);
  pointer["session_id"] = session_id ? Value(*session_id) : Value(nullptr);
  pointer["created_at"] = utc_now();
  core::YamlDumpOptions options;
  options.sort_keys = true;
  core::atomic_write(path, core::dump_yaml(pointer, options));
}

// Matches on the slug inside each file, not on the file name, so it finds the pointers of every
// session bound to the change as well as the default one.
void clear_pointers_for_slug(const fs::path& repo_root, std::string_view slug) {
  const fs::path dir = paths::loop_dir(repo_root);
  std::error_code ec;
  if (core::crosses_symlink(repo_root, dir) || !fs::is_directory(dir, ec)) return;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    // The try sits inside the loop so that one broken pointer is skipped and the remaining ones
    // are still examined.
    try {
      const std::string name = entry.path().filename().string();
      if (name.rfind(kPointerPrefix, 0) != 0) continue;
      std::optional<std::string> text = core::read_text_strict(entry.path(), core::RECORD_READ_LIMIT);
      if (!text) continue;
      Value pointer = core::load_yaml(*text);
      const Value* bound = core::find(pointer, "slug");
      if (bound && bound->is_string() && bound->get<std::string>() == slug) {
        std::error_code ignored;
        fs::remove(entry.path(), ignored);
      }
    } catch (const std::exception&) {
      continue;
    }
  }
}

std::string mint_adhoc_slug(const fs::path& repo_root) { return mint_adhoc_slug(repo_root, core::now()); }

// Returns the first free number of the day without reserving it; no file is made here, and
// resolve_slug binds the result by writing a pointer.
std::string mint_adhoc_slug(const fs::path& repo_root, core::TimePoint now) {
  const std::string stamp = core::format_utc(now, "%Y%m%d");
  const std::vector<std::string> flight = ledger_service::in_flight_slugs(repo_root);
  const std::set<std::string> taken(flight.begin(), flight.end());
  for (long long n = 1;; ++n) {
    std::string candidate = "adhoc-" + stamp + "-" + std::to_string(n);
    if (taken.count(candidate)) continue;
    // A change no longer in flight still has its ledger, and reusing its number would append new
    // work to the old history.
    if (fs::exists(paths::ledger_jsonl(repo_root, candidate))) continue;
    return candidate;
  }
}

// The order runs from the most specific source to the least. A pointer is written only when a slug
// is minted; a slug found through the default pointer or as the one change in flight is not bound
// to the session.
std::optional<std::string> resolve_slug(const fs::path& repo_root, const ResolveOptions& options) {
  if (present(options.explicit_slug)) return options.explicit_slug;
  const SessionRef ref{options.agent, options.session_id};
  const std::string key = resolve_pointer_key(ref);
  if (auto pointer = read_pointer(repo_root, key)) return slug_of(*pointer);
  if (key != "default") {
    if (auto pointer = read_pointer(repo_root, "default")) return slug_of(*pointer);
  }
  const std::vector<std::string> flight = ledger_service::in_flight_slugs(repo_root);
  // With two or more changes in flight there is no telling which is meant, so none is picked.
  if (flight.size() == 1) return flight.front();
  if (!options.allow_mint) return std::nullopt;
  std::string slug = mint_adhoc_slug(repo_root);
  auto identity = session_identity(ref);
  // Stored under the caller's own key, so the next call finds this slug instead of minting
  // another.
  write_pointer(repo_root, key, slug, identity ? std::optional<std::string>(identity->second) : std::nullopt);
  return slug;
}

std::optional<std::string> resolve_session_slug(const fs::path& repo_root, const ResolveOptions& options) {
  if (present(options.explicit_slug)) return options.explicit_slug;
  const SessionRef ref{options.agent, options.session_id};
  auto identity = session_identity(ref);
  // Without this return the key would become "default", and the caller would get the pointer
  // shared by sessions that have no identity.
  if (!identity) return std::nullopt;
  const std::string key = resolve_pointer_key({identity->first, identity->second});
  if (auto pointer = read_pointer(repo_root, key)) return slug_of(*pointer);
  return std::nullopt;
}

}  // namespace tolvek::services::loop_tracker
