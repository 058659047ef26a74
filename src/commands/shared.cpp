#include "commands/shared.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cli/cli.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"
#include "core/crypto.hpp"
#include "core/env.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"

namespace tolvek::commands::shared {

const char* const CHANGE_SPEC_SLUG_RE = "[a-z0-9][a-z0-9_-]{0,63}";

namespace {

constexpr std::size_t kMaxHookPayload = 16u << 20;

Value load_yaml_map(const fs::path& file) {
  auto text = core::read_text(file, core::CONFIG_READ_LIMIT);
  if (!text) return Value::object();
  auto value = core::try_load_yaml(*text);
  if (!value || !value->is_object()) return Value::object();
  return *value;
}

// A non-empty text entry of `map`, trimmed.
std::optional<std::string> text_entry(const Value& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  std::string value = core::strip(it->get<std::string>());
  if (value.empty()) return std::nullopt;
  return value;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct Url {
  std::string scheme;  // lower-case
  std::string host;    // lower-case, without brackets
  std::string normal;  // scheme and authority lower-cased, no trailing slash
};

std::optional<Url> parse_url(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Url url;
  url.scheme = ascii_lower(std::string(text.substr(0, sep)));
  std::string_view rest = text.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string authority = ascii_lower(std::string(rest.substr(0, end)));
  std::string path(end == std::string_view::npos ? std::string_view() : rest.substr(end));
  std::string hostport = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  if (!hostport.empty() && hostport[0] == '[') {
    auto close = hostport.find(']');
    if (close == std::string::npos) return std::nullopt;
    url.host = hostport.substr(1, close - 1);
  } else {
    url.host = hostport.substr(0, hostport.find(':'));
  }
  if (url.host.empty()) return std::nullopt;
  while (!path.empty() && path.back() == '/') path.pop_back();
  url.normal = url.scheme + "://" + authority + path;
  return url;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

// A key may travel only over https, or over plain http to this machine.
bool may_carry_key(const Url& url) {
  return url.scheme == "https" || (url.scheme == "http" && is_loopback(url.host));
}

// The variable named by a repository's `api_key_env`; only TOLVEK_* names are honoured, so a
// repository cannot make the tool send another secret of the user's (a cloud or git token) as
// its API key.
std::optional<std::string> key_from_named_variable(const Value& local) {
  auto name = text_entry(local, "api_key_env");
  if (!name) return std::nullopt;
  if (name->rfind("TOLVEK_", 0) != 0) return std::nullopt;
  for (char c : *name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  }
  auto value = core::get_env(name->c_str());
  if (!value) return std::nullopt;
  std::string key = core::strip(*value);
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace

std::optional<fs::path> find_repo_root_from(const fs::path& start) {
  try {
    auto result = core::run_git(start, {"rev-parse", "--show-toplevel"});
    if (!result.ok()) return std::nullopt;
    std::string top = result.out;
    while (!top.empty() && (top.back() == '\n' || top.back() == '\r')) top.pop_back();
    if (top.empty()) return std::nullopt;
    return fs::path(top);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> find_repo_root() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return find_repo_root_from(cwd);
}

std::optional<fs::path> find_repo_root_fast_from(const fs::path& start) {
  try {
    struct stat st {};
    for (fs::path dir = start;; dir = dir.parent_path()) {
      const fs::path marker = dir / ".git";
      if (::stat(marker.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) return dir;
        if (S_ISDIR(st.st_mode) && ::stat((marker / "HEAD").c_str(), &st) == 0) return dir;
      }
      if (dir == dir.parent_path()) return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> find_repo_root_fast() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec || cwd.empty()) return std::nullopt;
  return find_repo_root_fast_from(cwd);
}

fs::path get_repo_root() {
  if (auto root = find_repo_root()) return *root;
  throw cli::CommandError("Not inside a git repository. Run this command from a git working tree.");
}

Value load_local_config(const fs::path& repo_root) { return load_yaml_map(paths::local_config(repo_root)); }

// The local configuration names only where the key lives, never the key, so it keeps the
// ordinary file mode and may be committed.
void save_local_config(const fs::path& repo_root, const Value& config) {
  core::ensure_dir(paths::repo_dir(repo_root));
  core::atomic_write(paths::local_config(repo_root), core::dump_yaml(config));
}

bool local_config_exists(const fs::path& repo_root) {
  std::error_code ec;
  return fs::exists(paths::local_config(repo_root), ec);
}

// Credential rule. The endpoint is the one the user configured: global `api_url`, else the
// TOLVEK_API_URL variable. The key is the global `api_key`, else the variable the local
// `api_key_env` names (TOLVEK_* only), else TOLVEK_API_KEY. The key is handed out only with that
// user-configured endpoint: a repository's own `api_url` becomes the endpoint, but when it
// differs from the user's the key is withheld, so a cloned repository cannot redirect the key to
// a host of its choosing. No key goes over plain http except to loopback, nor without an endpoint.
ApiContext resolve_api_context(const std::optional<fs::path>& repo_root) {
  const Value global = config::load_config();
  const Value local = repo_root ? load_local_config(*repo_root) : Value::object();

  std::optional<std::string> user_url = text_entry(global, "api_url");
  if (!user_url) {
    if (auto env = core::get_env("TOLVEK_API_URL")) {
      std::string url = core::strip(*env);
      if (!url.empty()) user_url = url;
    }
  }

  std::optional<std::string> key = text_entry(global, "api_key");
  if (!key) key = key_from_named_variable(local);
  if (!key) {
    if (auto env = core::get_env("TOLVEK_API_KEY")) {
      std::string value = core::strip(*env);
      if (!value.empty()) key = value;
    }
  }

  const bool has_key = key && !key->empty();
  ApiContext context;
  context.endpoint = user_url.value_or("");
  if (auto repo_url = text_entry(local, "api_url")) {
    auto repo = parse_url(*repo_url);
    auto user = user_url ? parse_url(*user_url) : std::nullopt;
    bool same = repo && user && repo->normal == user->normal;
    if (!same) {
      context.endpoint = *repo_url;
      if (has_key) {
        context.withheld = "the repository's configuration names the endpoint " + *repo_url +
                           (user_url ? ", not the one you configured (" + *user_url + ")"
                                     : ", and you configured none (api_url or TOLVEK_API_URL)");
      }
      return context;
    }
  }
  if (context.endpoint.empty()) {
    if (has_key) context.withheld = "no endpoint is configured (api_url or TOLVEK_API_URL)";
    return context;
  }
  auto url = parse_url(context.endpoint);
  if (!url || !may_carry_key(*url)) {
    if (has_key) {
      context.withheld = url ? "the endpoint " + context.endpoint + " is plain http to another machine"
                             : "the endpoint " + context.endpoint + " is not a valid address";
    }
    return context;
  }
  context.api_key = key;
  return context;
}

ContextMode resolve_context_mode(bool force_local) {
  ContextMode result;
  result.mode = "local";
  result.repo_root = find_repo_root();
  if (force_local) return result;

  ApiContext api = resolve_api_context(result.repo_root);
  result.api_key = api.api_key;
  result.endpoint = api.endpoint;
  result.key_withheld = api.withheld;
  if (!result.repo_root || !api.api_key || api.api_key->empty() || api.endpoint.empty()) return result;
  Value local = load_local_config(*result.repo_root);
  auto it = local.find("project_id");
  if (it == local.end() || !core::truthy(*it)) return result;
  result.mode = "connected";
  result.project_id = *it;
  return result;
}

Value parse_hook_payload(std::string_view text) noexcept {
  try {
    auto value = core::try_parse_json(text);
    if (value && value->is_object()) return *value;
  } catch (...) {
  }
  return Value::object();
}

Value read_hook_payload() {
  try {
    if (::isatty(STDIN_FILENO)) return Value::object();
    std::string data;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Value::object();
      }
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > kMaxHookPayload) return Value::object();
    }
    return parse_hook_payload(data);
  } catch (...) {
    return Value::object();
  }
}

void migrate_tolvek_file_to_dir(const fs::path& repo_root) {
  const fs::path tool_dir = paths::repo_dir(repo_root);
  const fs::path target = paths::local_config(repo_root);
  struct stat st {};

  // A single file where the folder belongs: set it aside first so that the folder can exist.
  if (::lstat(tool_dir.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    fs::path aside = repo_root / (".tolvek.migrating-" + core::random_hex(4));
    fs::rename(tool_dir, aside);
    try {
      core::ensure_dir(tool_dir);
      fs::rename(aside, target);
    } catch (...) {
      std::error_code ec;
      fs::remove(tool_dir, ec);
      fs::rename(aside, tool_dir, ec);
      throw;
    }
  }

  const fs::path legacy = paths::legacy_dir(repo_root);
  if (::lstat(legacy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  core::ensure_dir(tool_dir);
  std::error_code ec;
  // An existing configuration wins; the old file is then left where it is, untouched.
  if (fs::exists(target, ec) || fs::is_symlink(target, ec)) return;
  fs::rename(legacy, target);
}

bool ensure_gitignore(const fs::path& workspace, std::span<const std::string_view> entries) {
  const fs::path file = workspace / ".gitignore";
  core::FileRead existing = core::read_regular(file, core::DOCUMENT_READ_LIMIT);
  // A .gitignore that cannot be read is left alone rather than replaced by the entries alone.
  if (!existing.ok() && !existing.missing()) return false;
  std::string content = std::move(existing.bytes);
  const std::string eol = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";

  std::vector<std::string> present;
  for (const auto& line : core::split(content, "\n")) {
    std::string trimmed = core::strip(line);
    if (!trimmed.empty() && trimmed[0] == '/') trimmed.erase(0, 1);
    present.push_back(trimmed);
  }
  auto has = [&](std::string_view entry) {
    std::string bare(entry);
    if (!bare.empty() && bare[0] == '/') bare.erase(0, 1);
    std::string without_slash = bare;
    while (!without_slash.empty() && without_slash.back() == '/') without_slash.pop_back();
    for (const auto& line : present) {
      if (line == bare || line == without_slash || line == without_slash + "/") return true;
    }
    return false;
  };

  std::string added;
  for (const auto& entry : entries) {
    if (entry.empty() || has(entry)) continue;
    added.append(entry).append(eol);
    present.emplace_back(entry);
  }
  if (added.empty()) return false;
  if (!content.empty() && content.back() != '\n' && content.back() != '\r') content += eol;
  content += added;
  core::atomic_write(file, content);
  return true;
}

}  // namespace tolvek::commands::shared
