#include "config/api_context.hpp"

#include "config/local_config.hpp"
#include "config/settings.hpp"
#include "core/env.hpp"
#include "core/json.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"

namespace tolvek::config {

namespace fs = std::filesystem;
using core::Value;

namespace {

// A non-empty text entry of `map`, trimmed.
std::optional<std::string> api_text_entry(const Value& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  std::string value = core::strip(it->get<std::string>());
  if (value.empty()) return std::nullopt;
  return value;
}

std::string api_ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct ApiUrl {
  std::string scheme;  // lower-case
  std::string host;    // lower-case, without brackets
  std::string normal;  // scheme and authority lower-cased, no trailing slash
};

std::optional<ApiUrl> parse_api_url(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  ApiUrl url;
  url.scheme = api_ascii_lower(std::string(text.substr(0, sep)));
  std::string_view rest = text.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string authority = api_ascii_lower(std::string(rest.substr(0, end)));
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

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

// A key may travel only over https, or over plain http to this machine.
bool may_carry_key(const ApiUrl& url) {
  return url.scheme == "https" || (url.scheme == "http" && is_loopback_host(url.host));
}

// The variable named by a repository's `api_key_env`; only TOLVEK_* names are honoured, so a
// repository cannot make the tool send another secret of the user's (a cloud or git token) as
// its API key.
std::optional<std::string> key_from_named_variable(const Value& local) {
  auto name = api_text_entry(local, "api_key_env");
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

// Credential rule. The endpoint is the one the user configured: global `api_url`, else the
// TOLVEK_API_URL variable. The key is the global `api_key`, else the variable the local
// `api_key_env` names (TOLVEK_* only), else TOLVEK_API_KEY. The key is handed out only with that
// user-configured endpoint: a repository's own `api_url` becomes the endpoint, but when it
// differs from the user's the key is withheld, so a cloned repository cannot redirect the key to
// a host of its choosing. No key goes over plain http except to loopback, nor without an endpoint.
ApiContext resolve_api_context(const std::optional<fs::path>& repo_root) {
  const Value global = load_config();
  const Value local = repo_root ? load_local_config(*repo_root) : Value::object();

  std::optional<std::string> user_url = api_text_entry(global, "api_url");
  if (!user_url) {
    if (auto env = core::get_env("TOLVEK_API_URL")) {
      std::string url = core::strip(*env);
      if (!url.empty()) user_url = url;
    }
  }

  std::optional<std::string> key = api_text_entry(global, "api_key");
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
  if (auto repo_url = api_text_entry(local, "api_url")) {
    auto repo = parse_api_url(*repo_url);
    auto user = user_url ? parse_api_url(*user_url) : std::nullopt;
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
  auto url = parse_api_url(context.endpoint);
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

std::string withheld_key_line(const ApiContext& context) {
  return context.withheld.empty() ? std::string() : "A key is stored but not used here: " + context.withheld;
}

ContextMode resolve_context_mode(bool force_local) {
  ContextMode result;
  result.mode = "local";
  result.repo_root = core::find_repo_root();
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

}  // namespace tolvek::config
