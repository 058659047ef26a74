#include "protocol/http_client.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/json.hpp"
#include "core/text.hpp"

namespace tolvek::protocol {

namespace {

// libcurl and the two dozen libraries behind it are loaded only when a command talks to the
// platform: hook commands, which run on every agent tool call, never pay for loading them.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

template <typename Fn>
bool bind(void* library, const char* name, Fn& target) {
  target = reinterpret_cast<Fn>(dlsym(library, name));
  return target != nullptr;
}

const Curl& curl_api() {
  static const std::optional<Curl> api = []() -> std::optional<Curl> {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::nullopt;
    Curl c{};
    bool ok = bind(library, "curl_global_init", c.global_init) && bind(library, "curl_easy_init", c.easy_init) &&
              bind(library, "curl_easy_setopt", c.easy_setopt) && bind(library, "curl_easy_perform", c.easy_perform) &&
              bind(library, "curl_easy_getinfo", c.easy_getinfo) && bind(library, "curl_easy_cleanup", c.easy_cleanup) &&
              bind(library, "curl_easy_strerror", c.easy_strerror) && bind(library, "curl_slist_append", c.slist_append) &&
              bind(library, "curl_slist_free_all", c.slist_free_all);
    if (!ok) return std::nullopt;
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  if (!api) throw PlatformError("cannot load libcurl, which the platform client needs");
  return *api;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}


// The host part of an http(s) URL, brackets kept for IPv6 literals.
std::string host_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  std::string rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

// The platform's own explanation of a refused request, when it gives one.
std::string reply_detail(const std::string& body) {
  if (auto parsed = core::try_parse_json(body); parsed && parsed->is_object()) {
    for (const char* key : {"detail", "error", "message"}) {
      if (auto it = parsed->find(key); it != parsed->end()) {
        return it->is_string() ? it->get<std::string>() : core::text_form(*it);
      }
    }
  }
  return core::cp_prefix(core::strip(core::to_valid_utf8(body)), 200);
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

bool is_loopback_endpoint(const std::string& api_url) {
  std::string host = core::lower(host_of(api_url));
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

Value request_json(const HttpRequest& request) {
  std::string base = trim_trailing_slashes(request.api_url);
  if (base.empty()) throw PlatformError("no platform endpoint configured (set api_url with `tolvek setup`)");
  std::string lowered = core::lower(base);
  bool https = lowered.rfind("https://", 0) == 0;
  bool http = lowered.rfind("http://", 0) == 0;
  if (!https && !http) throw PlatformError("unsupported platform endpoint: " + base);
  if (http && !request.api_key.empty() && !is_loopback_endpoint(base)) {
    throw PlatformError("refusing to send the API key over plain http to " + base);
  }

  const Curl& api = curl_api();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) throw PlatformError("cannot start an HTTP request");
  CURL* handle = curl.get();

  std::string url = base + request.path;
  char sep = '?';
  for (const auto& [key, value] : request.query) {
    url += sep + percent_encode(key) + "=" + percent_encode(value);
    sep = '&';
  }

  struct curl_slist* raw_headers = nullptr;
  raw_headers = api.slist_append(raw_headers, "Accept: application/json");
  raw_headers = api.slist_append(raw_headers, "User-Agent: tolvek/" TOLVEK_VERSION);
  if (!request.api_key.empty()) {
    raw_headers = api.slist_append(raw_headers, ("Authorization: Bearer " + request.api_key).c_str());
  }
  std::string payload;
  if (request.body) {
    payload = core::dump_json(*request.body);
    raw_headers = api.slist_append(raw_headers, "Content-Type: application/json");
  }
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(raw_headers, api.slist_free_all);

  std::string reply;
  api.easy_setopt(handle, CURLOPT_URL, url.c_str());
  api.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  api.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  api.easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
  api.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::min(5000L, static_cast<long>(request.timeout.count())));
  api.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Redirects could carry the Authorization header elsewhere; the platform does not need them.
  api.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.body) {
    api.easy_setopt(handle, CURLOPT_POSTFIELDS, payload.c_str());
    api.easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }

  CURLcode code = api.easy_perform(handle);
  if (code != CURLE_OK) {
    throw PlatformError("cannot reach the platform at " + base + ": " + api.easy_strerror(code));
  }
  long status = 0;
  api.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) {
    std::string detail = reply_detail(reply);
    PlatformError error("the platform refused the request (HTTP " + std::to_string(status) + ")" +
                        (detail.empty() ? "" : ": " + detail));
    error.status = static_cast<int>(status);
    throw error;
  }
  if (core::strip(reply).empty()) return nullptr;
  auto parsed = core::try_parse_json(reply);
  if (!parsed) throw PlatformError("the platform sent a reply that is not JSON");
  return *parsed;
}

namespace {

void add_scope(HttpRequest& request, const std::string& scope, const Value& scope_id) {
  request.query.emplace_back("scope", scope);
  if (!scope_id.is_null()) {
    request.query.emplace_back("scope_id", scope_id.is_string() ? scope_id.get<std::string>() : core::text_form(scope_id));
  }
}

}  // namespace

Value fetch_scoped_rules(const std::string& scope, const Value& scope_id, const std::string& api_key,
                         const std::string& api_url, const std::optional<std::string>& rule_type,
                         const std::optional<std::string>& status) {
  HttpRequest request;
  request.api_url = api_url;
  request.path = "/api/agent/rules";
  request.api_key = api_key;
  add_scope(request, scope, scope_id);
  if (rule_type) request.query.emplace_back("rule_type", *rule_type);
  if (status) request.query.emplace_back("status", *status);
  return request_json(request);
}

Value write_scoped_rule(const std::string& scope, const Value& scope_id, const std::string& api_key,
                        const std::string& api_url, const Value& payload) {
  HttpRequest request;
  request.method = "POST";
  request.api_url = api_url;
  request.path = "/api/agent/rules";
  request.api_key = api_key;
  Value body = Value::object();
  body["scope"] = scope;
  body["scope_id"] = scope_id;
  if (payload.is_object()) {
    for (const auto& [key, value] : payload.items()) body[key] = value;
  }
  request.body = std::move(body);
  Value reply = request_json(request);
  if (!reply.is_object()) throw PlatformError("the platform's reply to the rule write is not an object");
  return reply;
}

namespace {

std::string id_text(const Value& id) { return id.is_string() ? id.get<std::string>() : core::text_form(id); }

HttpRequest scoped_request(const char* method, const char* path, const std::string& scope, const Value& scope_id,
                           const std::string& api_key, const std::string& api_url) {
  HttpRequest request;
  request.method = method;
  request.api_url = api_url;
  request.path = path;
  request.api_key = api_key;
  if (request.method == "GET") add_scope(request, scope, scope_id);
  return request;
}

// POSTs the payload's keys after "scope" and "scope_id"; the reply must be a map.
Value post_scoped(const char* path, const char* what, const std::string& scope, const Value& scope_id,
                  const std::string& api_key, const std::string& api_url, const Value& payload) {
  HttpRequest request = scoped_request("POST", path, scope, scope_id, api_key, api_url);
  Value body = Value::object();
  body["scope"] = scope;
  body["scope_id"] = scope_id;
  if (payload.is_object()) {
    for (const auto& [key, value] : payload.items()) body[key] = value;
  }
  request.body = std::move(body);
  Value reply = request_json(request);
  if (!reply.is_object() && !reply.is_null()) {
    throw PlatformError(std::string("the platform's reply to the ") + what + " write is not an object");
  }
  return reply;
}

Value require_map(Value reply, const char* what) {
  if (!reply.is_object()) throw PlatformError(std::string("the platform's ") + what + " reply is not an object");
  return reply;
}

std::string project_path(const Value& project_id) {
  return "/api/agent/projects/" + percent_encode(id_text(project_id)) + "/specs";
}

}  // namespace

Value fetch_scoped_memories_with_facets(const std::string& scope, const Value& scope_id, const std::string& api_key,
                                        const std::string& api_url) {
  return require_map(request_json(scoped_request("GET", "/api/agent/memories", scope, scope_id, api_key, api_url)),
                     "memory list");
}

Value upload_scoped_memory(const std::string& scope, const Value& scope_id, const std::string& api_key,
                           const std::string& api_url, const Value& payload) {
  return post_scoped("/api/agent/memories", "memory", scope, scope_id, api_key, api_url, payload);
}

Value fetch_scoped_skills(const std::string& scope, const Value& scope_id, const std::string& api_key,
                          const std::string& api_url) {
  Value reply = request_json(scoped_request("GET", "/api/agent/skills", scope, scope_id, api_key, api_url));
  if (!reply.is_object() && !reply.is_array()) throw PlatformError("the platform's skill list reply is not a list");
  return reply;
}

Value write_scoped_skill(const std::string& scope, const Value& scope_id, const std::string& api_key,
                         const std::string& api_url, const Value& payload) {
  return post_scoped("/api/agent/skills", "skill", scope, scope_id, api_key, api_url, payload);
}

Value fetch_specs_list(const std::string& api_key, const std::string& api_url, const Value& project_id,
                       std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.api_url = api_url;
  request.path = project_path(project_id);
  request.api_key = api_key;
  request.timeout = timeout;
  return require_map(request_json(request), "spec list");
}

Value fetch_spec_content(const std::string& api_key, const std::string& api_url, const Value& project_id,
                         const std::string& domain) {
  HttpRequest request;
  request.api_url = api_url;
  request.path = project_path(project_id) + "/" + percent_encode(domain);
  request.api_key = api_key;
  return require_map(request_json(request), "spec");
}

}  // namespace tolvek::protocol
