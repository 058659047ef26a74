/*
 * Builds the platform's HTTP requests and turns the replies into JSON values or PlatformError. The
 * public calls fill an HttpRequest and pass it to request_json_reply, directly or through
 * request_json, which drops the raw text. That function checks the endpoint, loads libcurl on
 * first use, runs one blocking transfer into a ReplySink, then judges size, transport result, HTTP
 * status and JSON in that order. Many callers check the reply's shape afterwards, and a few catch
 * PlatformError to turn a particular refusal into a result or a more precise error. The libcurl
 * function table is the only state kept between requests.
 */
#include "protocol/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>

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
  // These signatures must match libcurl's own, because dlsym returns an untyped address that the
  // compiler cannot check. easy_setopt and easy_getinfo are variadic, so each argument must
  // already have the exact type its option reads, such as long or curl_off_t.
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

// Fn is deduced from the field passed in, so the cast follows the field's declaration. A missing
// symbol leaves null in the field and gives false.
template <typename Fn>
bool bind(void* library, const char* name, Fn& target) {
  target = reinterpret_cast<Fn>(dlsym(library, name));
  return target != nullptr;
}

// The static is initialised once, and concurrent first callers wait for it. A failed load is
// remembered as an empty optional, so later calls throw again without another attempt.
const Curl& curl_api() {
  static const std::optional<Curl> api = []() -> std::optional<Curl> {
    // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the load and not a
    // later request. The handle stays open because the table's pointers lead into the library.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::nullopt;
    Curl c{};
    bool ok =
        bind(library, "curl_global_init", c.global_init) && bind(library, "curl_easy_init", c.easy_init) &&
        bind(library, "curl_easy_setopt", c.easy_setopt) && bind(library, "curl_easy_perform", c.easy_perform) &&
        bind(library, "curl_easy_getinfo", c.easy_getinfo) && bind(library, "curl_easy_cleanup", c.easy_cleanup) &&
        bind(library, "curl_easy_strerror", c.easy_strerror) && bind(library, "curl_slist_append", c.slist_append) &&
        bind(library, "curl_slist_free_all", c.slist_free_all);
    if (!ok) return std::nullopt;
    // libcurl's global set-up has to come before any easy handle is made; the static initialiser
    // around it runs it once.
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  if (!api) throw PlatformError("cannot load libcurl, which the platform client needs");
  return *api;
}

// Gathers the reply during a transfer. The limit must be set first, since at 0 the first chunk
// with data is refused. over_limit lets the caller tell a reply that is too large from other write
// failures.
struct ReplySink {
  std::string body;
  std::size_t limit = 0;
  bool over_limit = false;
};

// Returning less than was offered makes libcurl abandon the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ReplySink*>(user);
  const std::size_t n = size * count;
  // Subtracting cannot wrap, because the body never grows past the limit. With a limit of 10 and 7
  // bytes held, a chunk of 3 fits and a chunk of 4 is refused whole.
  if (n > sink->limit - sink->body.size()) {
    sink->over_limit = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

// Exact multiples are shown in MiB and all else in bytes: 16777216 gives "16 MiB", 1500000 gives
// "1500000 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

// Request paths begin with "/", so a slash left on the base would be doubled. A text of slashes
// alone becomes empty and is then reported as a missing endpoint.
std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The host part of an http(s) URL, brackets kept for IPv6 literals.
std::string host_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  std::string rest = url.substr(scheme_end + 3);
  // Path, query and fragment go first, so that an "@" or ":" inside them is not taken for user
  // information or a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // User information ends at the last "@": in "localhost@other:80" the host is "other", not
  // "localhost".
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  // In "[::1]:8080" the bracket is at index 4, so 5 characters are kept. Without a closing bracket
  // npos + 1 wraps to 0 and the host is empty.
  if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

// The platform's own explanation of a refused request, when it gives one.
std::string reply_detail(const std::string& body) {
  // The first key present wins, in the order listed, even if its value is empty or not a string.
  if (auto parsed = core::try_parse_json(body); parsed && parsed->is_object()) {
    for (const char* key : {"detail", "error", "message"}) {
      if (auto it = parsed->find(key); it != parsed->end()) {
        return it->is_string() ? it->get<std::string>() : core::text_form(*it);
      }
    }
  }
  // Reached when the body is not a JSON object or has none of the keys. The bytes are made valid
  // UTF-8 before the text is stripped and cut, and the cut keeps a long error page out of the
  // message.
  return core::cp_prefix(core::strip(core::to_valid_utf8(body)), 200);
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // A plain char may be signed. Without this cast a byte above 0x7F could be negative, and the
    // shift below would index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      // The high four bits come first: "/" is 0x2F and becomes "%2F". Multi-byte UTF-8 is encoded
      // byte by byte, so 0xC3 0xA9 becomes "%C3%A9".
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

// The endpoint checks come before curl_api, so a bad setting is reported without loading libcurl.
// The request is tried once, with no retry.
JsonReply request_json_reply(const HttpRequest& request) {
  std::string base = trim_trailing_slashes(request.api_url);
  if (base.empty()) throw PlatformError("no platform endpoint configured (set api_url with `tolvek setup`)");
  std::string lowered = core::lower(base);
  bool https = lowered.rfind("https://", 0) == 0;
  bool http = lowered.rfind("http://", 0) == 0;
  if (!https && !http) throw PlatformError("unsupported platform endpoint: " + base);
  // This must stay ahead of the transfer, since the key goes out with the first request. Requests
  // without a key, such as the device sign-in, may use plain http to any host.
  if (http && !request.api_key.empty() && !is_loopback_endpoint(base)) {
    throw PlatformError("refusing to send the API key over plain http to " + base);
  }

  const Curl& api = curl_api();
  // The owner cleans up the handle on every way out, including the throws below.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) throw PlatformError("cannot start an HTTP request");
  CURL* handle = curl.get();

  std::string url = base + request.path;
  // The first pair is joined with "?" and the rest with "&", so scope "a b" and limit "5" give
  // "?scope=a%20b&limit=5". The path must therefore not carry a query of its own.
  char sep = '?';
  for (const auto& [key, value] : request.query) {
    url += sep + percent_encode(key) + "=" + percent_encode(value);
    sep = '&';
  }

  struct curl_slist* raw_headers = nullptr;
  raw_headers = api.slist_append(raw_headers, "Accept: application/json");
  raw_headers = api.slist_append(raw_headers, "User-Agent: tolvek/" TOLVEK_VERSION);
  if (!request.api_key.empty()) {
    // slist_append copies the text, so the temporary string may end with this statement.
    raw_headers = api.slist_append(raw_headers, ("Authorization: Bearer " + request.api_key).c_str());
  }
  // Declared outside the block because CURLOPT_POSTFIELDS stores the pointer without copying. The
  // string must stay alive and unchanged until easy_perform returns.
  std::string payload;
  if (request.body) {
    payload = core::dump_json(*request.body);
    raw_headers = api.slist_append(raw_headers, "Content-Type: application/json");
  }
  // CURLOPT_HTTPHEADER also stores just a pointer, so the list has to outlive the transfer.
  // Ownership is taken once the list is complete, because each append returns the head to keep.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(raw_headers, api.slist_free_all);

  ReplySink sink;
  sink.limit = request.max_reply_bytes;
  api.easy_setopt(handle, CURLOPT_URL, url.c_str());
  // This sets the method word alone; it is CURLOPT_POSTFIELDS below that makes libcurl send a
  // body.
  api.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  api.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  api.easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  // Ends the transfer early when the server announces a length above the limit. collect covers
  // replies that give no length beforehand.
  api.easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_reply_bytes));
  api.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Connecting gets at most 5 seconds of the whole budget: a timeout of 20000 gives 5000, one of
  // 2000 gives 2000. The total below includes the connecting time. libcurl reads a total of 0 as
  // no limit, so callers need a positive timeout.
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
  // Size is tested first because a refusal by collect comes back as a write error, which the next
  // test would report as an unreachable platform.
  if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
    throw PlatformError("the platform's reply is larger than " + size_text(request.max_reply_bytes) +
                        ", the most this tool reads; narrow the request");
  }
  if (code != CURLE_OK) {
    throw PlatformError("cannot reach the platform at " + base + ": " + api.easy_strerror(code));
  }
  long status = 0;
  api.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  const std::string& reply = sink.body;
  // Redirects are not followed, so a 302 arrives here and counts as a refusal.
  if (status < 200 || status >= 300) {
    std::string detail = reply_detail(reply);
    PlatformError error("the platform refused the request (HTTP " + std::to_string(status) + ")" +
                        (detail.empty() ? "" : ": " + detail));
    // Status and reply travel with the error because fetch_system_changes and request_device_token
    // read them to recognise particular refusals. The reply stays null when the body is not JSON.
    error.status = static_cast<int>(status);
    if (auto parsed = core::try_parse_json(reply)) error.reply = std::move(*parsed);
    throw error;
  }
  // JSON's own white space only: a full strip would decode a reply of many megabytes once more.
  if (reply.find_first_not_of(" \t\r\n") == std::string::npos) return {nullptr, std::move(sink.body)};
  auto parsed = core::try_parse_json(reply);
  if (!parsed) throw PlatformError("the platform sent a reply that is not JSON");
  // reply refers to sink.body, so the text may be moved out only now that parsing is done.
  return {std::move(*parsed), std::move(sink.body)};
}

Value request_json(const HttpRequest& request) { return request_json_reply(request).value; }

namespace {

// A null id is left out of the query, which is how a scope without an id is sent. A string id goes
// in without JSON quotes.
void add_scope(HttpRequest& request, const std::string& scope, const Value& scope_id) {
  request.query.emplace_back("scope", scope);
  if (!scope_id.is_null()) {
    request.query.emplace_back("scope_id",
                               scope_id.is_string() ? scope_id.get<std::string>() : core::text_form(scope_id));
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
  // These two filters are sent whenever they are present, even as empty text, unlike the text
  // filters of a change query.
  if (rule_type) request.query.emplace_back("rule_type", *rule_type);
  if (status) request.query.emplace_back("status", *status);
  return request_json(request);
}

namespace {

void add_change_filter(HttpRequest& request, const ChangesFilter& filter) {
  auto& query = request.query;
  // Drops absent and empty text. The list entries below do not pass through it, so an empty string
  // inside a list is still sent.
  auto text = [&](const char* key, const std::optional<std::string>& value) {
    if (value && !value->empty()) query.emplace_back(key, *value);
  };
  text("since", filter.since);
  for (const std::string& type : filter.primitive_type) query.emplace_back("primitive_type", type);
  text("element", filter.element);
  for (const std::string& source : filter.source) query.emplace_back("source", source);
  text("commit", filter.commit);
  // Tests for presence and not for value, so a limit of 0 is sent as "limit=0".
  if (filter.limit) query.emplace_back("limit", std::to_string(*filter.limit));
}

const char* flag_text(bool on) { return on ? "true" : "false"; }

// Takes the reply by value so that the document can be moved out without a copy; the text is
// discarded.
Value change_history_object(JsonReply reply) {
  if (!reply.value.is_object()) throw PlatformError("the platform's change history is not a JSON object");
  return std::move(reply.value);
}

// The ambiguity listing of a refused system request, when the reply carries one.
const Value* ambiguity_of(const Value& reply) {
  // The top level is tried before "detail". The result is the object holding the list, not the
  // list itself, because the message stands beside it. It points into the argument and is valid
  // only as long as that reply.
  for (const Value* level : {&reply, core::find(reply, "detail")}) {
    const Value* candidates = level ? core::find(*level, "candidate_systems") : nullptr;
    if (candidates && candidates->is_array()) return level;
  }
  return nullptr;
}

}  // namespace

ProjectChangesQuery project_changes_query(const ChangesFilter& filter, bool show_attestations, bool pr_given,
                                          const std::vector<std::string>& category,
                                          const std::optional<std::string>& severity) {
  ProjectChangesQuery query;
  // Assigns the base part alone, which copies the shared filters; the project's own fields are set
  // below.
  static_cast<ChangesFilter&>(query) = filter;
  // Findings always come back so the compact stream can count them per commit.
  query.include_findings = true;
  query.include_attestations = show_attestations || (filter.commit && !filter.commit->empty()) || pr_given;
  query.category = category;
  query.severity = severity;
  return query;
}

JsonReply fetch_changes(long long project_id, const std::string& api_key, const std::string& api_url,
                        const ProjectChangesQuery& query) {
  HttpRequest request;
  request.api_url = api_url;
  request.path = "/api/agent/projects/" + percent_encode(std::to_string(project_id)) + "/changes";
  request.api_key = api_key;
  add_change_filter(request, query);
  // Both flags are sent even when false, so the request does not depend on the platform's
  // defaults.
  request.query.emplace_back("include_findings", flag_text(query.include_findings));
  request.query.emplace_back("include_attestations", flag_text(query.include_attestations));
  for (const std::string& category : query.category) request.query.emplace_back("category", category);
  if (query.severity && !query.severity->empty()) request.query.emplace_back("severity", *query.severity);
  return request_json_reply(request);
}

Value get_changes(long long project_id, const std::string& api_key, const std::string& api_url,
                  const ProjectChangesQuery& query) {
  return change_history_object(fetch_changes(project_id, api_key, api_url, query));
}

JsonReply fetch_system_changes(std::optional<long long> system_id, const std::string& api_key,
                               const std::string& api_url, const SystemChangesQuery& query) {
  HttpRequest request;
  request.api_url = api_url;
  request.path = "/api/agent/systems/" + percent_encode(system_id ? std::to_string(*system_id) : "auto") + "/changes";
  request.api_key = api_key;
  add_change_filter(request, query);
  request.query.emplace_back("include_surface", flag_text(query.include_surface));
  if (query.project_id) request.query.emplace_back("project_id", std::to_string(*query.project_id));
  // Only a refusal that lists candidate systems is converted. The bare throw passes every other
  // PlatformError on unchanged, with its status and reply.
  try {
    return request_json_reply(request);
  } catch (const PlatformError& refused) {
    const Value* ambiguity = ambiguity_of(refused.reply);
    if (!ambiguity) throw;
    std::string message = "this project belongs to more than one system";
    // The first non-empty string replaces the default message. When the list is at the top level,
    // "detail" may itself be an object and is then passed over.
    for (const char* key : {"message", "detail", "error"}) {
      const Value* text = core::find(*ambiguity, key);
      if (text && text->is_string() && !text->get_ref<const std::string&>().empty()) {
        message = text->get<std::string>();
        break;
      }
    }
    // Status and reply are copied so that a handler for plain PlatformError still finds them.
    SystemAmbiguityError error(message);
    error.status = refused.status;
    error.reply = refused.reply;
    // The lookup cannot give null here, as ambiguity_of returned this object after finding an
    // array under the same key. Entries that are not objects are dropped, so the list may end up
    // empty.
    for (const Value& candidate : *core::find(*ambiguity, "candidate_systems")) {
      if (candidate.is_object()) error.candidate_systems.push_back(candidate);
    }
    throw error;
  }
}

Value get_system_changes(std::optional<long long> system_id, const std::string& api_key, const std::string& api_url,
                         const SystemChangesQuery& query) {
  return change_history_object(fetch_system_changes(system_id, api_key, api_url, query));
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
  // A GET names its scope in the query. For a POST the scope arguments go unused here, and
  // post_scoped puts them in the body.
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
  // Payload keys are written last, so a payload with its own "scope" or "scope_id" replaces the
  // arguments. A payload that is not an object adds nothing. A null scope_id stays in the body as
  // null, whereas a GET leaves it out.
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

// Null is refused as well, so an empty 2xx reply is an error here, while post_scoped accepts it.
Value require_map(Value reply, const char* what) {
  if (!reply.is_object()) throw PlatformError(std::string("the platform's ") + what + " reply is not an object");
  return reply;
}

// Gives the project's specs collection, not the project itself: the id "42" gives
// "/api/agent/projects/42/specs".
std::string project_path(const Value& project_id) {
  return "/api/agent/projects/" + percent_encode(id_text(project_id)) + "/specs";
}

}  // namespace

Value write_scoped_rule(const std::string& scope, const Value& scope_id, const std::string& api_key,
                        const std::string& api_url, const Value& payload) {
  Value reply = post_scoped("/api/agent/rules", "rule", scope, scope_id, api_key, api_url, payload);
  // post_scoped lets the null of an empty reply through, but a rule write has to bring back a row,
  // so null is refused here.
  if (!reply.is_object()) throw PlatformError("the platform's reply to the rule write is not an object");
  return reply;
}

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
  // Both forms are returned as they came, so the caller has to handle an object and a bare array.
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
  // The domain is encoded as one segment: "a/b" becomes "a%2Fb" and adds no path level.
  request.path = project_path(project_id) + "/" + percent_encode(domain);
  request.api_key = api_key;
  return require_map(request_json(request), "spec");
}

std::optional<std::vector<Value>> list_projects(const std::string& api_key, const std::string& api_url) {
  HttpRequest request;
  request.api_url = api_url;
  request.path = "/api/agent/projects";
  request.api_key = api_key;
  Value reply;
  try {
    reply = request_json(request);
  } catch (const PlatformError&) {
    // The reason for the failure is lost, but nullopt remains distinct from an empty vector, which
    // means that the list held no objects.
    return std::nullopt;
  }
  const Value* list = &reply;
  // An object is unwrapped and a bare array is used directly. An object without "projects" fails
  // the test below.
  if (reply.is_object()) list = core::find(reply, "projects");
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<Value> projects;
  for (const Value& entry : *list) {
    if (entry.is_object()) projects.push_back(entry);
  }
  return projects;
}

Value verify_key(const std::string& api_key, const std::string& api_url) {
  HttpRequest request;
  request.api_url = api_url;
  request.path = "/api/agent/auth/verify";
  request.api_key = api_key;
  request.timeout = std::chrono::milliseconds(15000);
  return request_json(request);
}

namespace {

// RFC 8628 fixes this value, so it must be sent exactly as written.
constexpr const char* kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

}  // namespace

Value request_device_code(const std::string& api_url, const std::string& client_id) {
  HttpRequest request;
  request.method = "POST";
  request.api_url = api_url;
  request.path = "/api/auth/device/code";
  request.body = Value{{"client_id", client_id}};
  request.timeout = std::chrono::milliseconds(15000);
  return require_map(request_json(request), "sign-in start");
}

Value request_device_token(const std::string& api_url, const std::string& device_code, const std::string& client_id) {
  HttpRequest request;
  request.method = "POST";
  request.api_url = api_url;
  request.path = "/api/auth/device/token";
  request.body = Value{{"grant_type", kDeviceGrantType}, {"device_code", device_code}, {"client_id", client_id}};
  request.timeout = std::chrono::milliseconds(15000);
  try {
    return require_map(request_json(request), "sign-in token");
  } catch (const PlatformError& refused) {
    // RFC 8628 sends "authorization_pending" and the other states as HTTP 400 error bodies.
    const Value* error = core::find(refused.reply, "error");
    // A 400 without a text "error" is an ordinary failure and is thrown again. So is a 2xx reply
    // that is not a map, because the error from require_map has status 0.
    if (refused.status == 400 && error && error->is_string()) return refused.reply;
    throw;
  }
}

Value request_bootstrap(const std::string& api_key, const std::string& api_url, const Value& project_id,
                        const Value& body, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = "POST";
  request.api_url = api_url;
  request.path = "/api/agent/projects/" + percent_encode(id_text(project_id)) + "/bootstrap";
  request.api_key = api_key;
  request.body = body;
  request.timeout = timeout;
  Value reply = request_json(request);
  // An empty reply counts as success and is returned as null.
  if (!reply.is_object() && !reply.is_null()) throw PlatformError("the platform's bootstrap reply is not an object");
  return reply;
}

Value fetch_context_documents(const std::string& api_key, const std::string& api_url, const Value& project_id,
                              std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.api_url = api_url;
  request.path = "/api/agent/projects/" + percent_encode(id_text(project_id)) + "/context";
  request.api_key = api_key;
  request.timeout = timeout;
  // Only the outer map is checked; the documents inside are passed on as they came.
  return require_map(request_json(request), "context documents");
}

}  // namespace tolvek::protocol
