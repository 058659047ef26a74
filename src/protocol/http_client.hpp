#pragma once
// The platform client. Every request the tool sends to the hosted platform is made here:
//
//   GET  <api_url>/api/agent/rules?scope=S[&scope_id=I][&rule_type=T][&status=X]
//        -> {"rules": [flat rule rows]}
//   POST <api_url>/api/agent/rules   body {"scope": S, "scope_id": I, <rule payload keys>}
//        -> the created rule as a flat row, optionally with "operation"
//   GET  <api_url>/api/agent/projects/<project id>/changes?<change query>
//        -> the project's change-history document (an object)
//   GET  <api_url>/api/agent/systems/<system id or "auto">/changes?<change query>
//        -> the same document in its system form ("resolved_system", "projects")
//   GET  <api_url>/api/agent/memories?scope=S[&scope_id=I]
//        -> {"memories": [memory rows], "facets": {...}}
//   POST <api_url>/api/agent/memories   body {"scope": S, "scope_id": I, "key", "content", "metadata"}
//        -> the stored memory row
//   GET  <api_url>/api/agent/skills?scope=S[&scope_id=I]
//        -> {"skills": [skill rows]} (or the bare list)
//   POST <api_url>/api/agent/skills   body {"scope": S, "scope_id": I, <skill payload keys>}
//        -> the stored skill row
//   GET  <api_url>/api/agent/projects/<project id>/specs
//        -> the domain-spec batch: {"specs": [{"domain", "content", "updated_at"}],
//           "canonical_docs": [{"name", "content", "updated_at"}]}
//   GET  <api_url>/api/agent/projects/<project id>/specs/<domain>
//        -> {"domain", "content", "updated_at"}
//   GET  <api_url>/api/agent/projects/<project id>/context
//        -> the project's synced context documents: {"documents": {"<file name>": text or null},
//           "docs"?: {"<doc slug>": text}}
//           "documents" holds the names tolvekrules.yaml, tolvekstate.yaml, tolvekmap.yaml and
//           instructions.md (null or absent: the project has no such document); other names are
//           ignored. "docs", when present, is every doc of the project: the slug names the file
//           "<slug>.md" of the synced docs folder, the text is the whole file (optional front
//           matter with "name" and "description", then the markdown body); a slug the map no
//           longer holds, or holds with a value that is not text, is a doc the project dropped
//   POST <api_url>/api/agent/projects/<project id>/attestations
//        body {"commit_sha": <sha>, "attestation": <the commit attestation mapping>}
//        -> the stored attestation (an object); a 409 reply means it is stored already
//   GET  <api_url>/api/agent/projects
//        -> {"projects": [{"id", "title", "description", "clone_context"?}]} (or the bare list)
//   GET  <api_url>/api/agent/auth/verify
//        -> 2xx with {"user_email"?} when the key is accepted; 401/403 when it is not
//   POST <api_url>/api/auth/device/code   body {"client_id": "tolvek-cli/<version>"}
//        -> {"device_code", "user_code", "verification_uri", "verification_uri_complete"?,
//            "expires_in", "interval"?}  (RFC 8628, section 3.2)
//   POST <api_url>/api/auth/device/token  body {"grant_type":
//        "urn:ietf:params:oauth:grant-type:device_code", "device_code", "client_id"}
//        -> 2xx {"api_key", "user_email"?} once approved; HTTP 400 {"error": "authorization_pending"
//           | "slow_down" | "access_denied" | "expired_token", "error_description"?} before that
//   POST <api_url>/api/agent/projects/<project id>/bootstrap
//        body {"clone_context", "refresh", "repo_name"}  -> 2xx {"ok"?: bool, ...}
//
// Each request carries "Authorization: Bearer <api key>" when a key is given, asks for JSON and
// gives up after a bounded time. A key is never sent over plain http except to a loopback host.
// Path segments and query values are percent-encoded (everything but A-Z a-z 0-9 - . _ ~).
// A reply larger than the request's size limit (16 MiB unless the call says otherwise) is
// abandoned, never read in part. Every failure (unreachable host, refused request, a reply that is
// not JSON or too large) raises PlatformError, whose text is fit to show the user; the key never
// appears in it.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::protocol {

using core::Value;

struct PlatformError : core::Failure {
  using core::Failure::Failure;
  int status = 0;         // HTTP status when the platform answered, else 0
  Value reply = nullptr;  // a refused request's JSON reply, when the platform sent one
};

inline constexpr std::size_t DEFAULT_MAX_REPLY_BYTES = std::size_t{16} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string api_url;                                     // endpoint, trailing "/" ignored
  std::string path;                                        // begins with "/"
  std::vector<std::pair<std::string, std::string>> query;  // values are URL-encoded here
  std::string api_key;                                     // empty: no Authorization header
  std::optional<Value> body;                               // sent as compact JSON
  std::chrono::milliseconds timeout{20000};
  std::size_t max_reply_bytes = DEFAULT_MAX_REPLY_BYTES;
};

// A 2xx reply: the decoded JSON (null for an empty body) and the body exactly as it came.
struct JsonReply {
  Value value;
  std::string text;
};

// Sends the request and returns the decoded JSON reply (null for an empty 2xx body).
Value request_json(const HttpRequest& request);
// The same, with the reply's text beside the value, for callers that print it as received.
[[nodiscard]] JsonReply request_json_reply(const HttpRequest& request);

// RFC 3986 percent-encoding of one path segment or query value.
std::string percent_encode(std::string_view text);

// True for http(s)://localhost, 127.0.0.0/8 and [::1] endpoints.
bool is_loopback_endpoint(const std::string& api_url);

Value fetch_scoped_rules(const std::string& scope, const Value& scope_id, const std::string& api_key,
                         const std::string& api_url, const std::optional<std::string>& rule_type = std::nullopt,
                         const std::optional<std::string>& status = std::nullopt);

Value write_scoped_rule(const std::string& scope, const Value& scope_id, const std::string& api_key,
                        const std::string& api_url, const Value& payload);

// ---- Change history ----
//
// Query of both change requests. Lists go as one parameter per value; absent or empty values and
// empty lists are not sent; flags go as "true" or "false":
//   since=<ISO 8601 start>  primitive_type=<type>...  element=<primitive id>
//   source=<live|attestation>...  commit=<sha>  limit=<n>
// The project request adds include_findings, include_attestations, category=<category>... and
// severity=<severity>; the system request adds include_surface and project_id (the project whose
// system membership "auto" resolves from).
struct ChangesFilter {
  std::optional<std::string> since;
  std::vector<std::string> primitive_type;
  std::optional<std::string> element;
  std::vector<std::string> source;
  std::optional<std::string> commit;
  std::optional<long long> limit;
};

struct ProjectChangesQuery : ChangesFilter {
  bool include_findings = false;
  bool include_attestations = false;
  std::vector<std::string> category;
  std::optional<std::string> severity;
};

// How many changes `log` asks for unless told otherwise.
inline constexpr long long DEFAULT_CHANGE_LIMIT = 50;

// The project request of `log` for these filters, which the MCP server's `get_changes` sends
// too: findings always; attestations with the attestation scope, which a non-empty commit or a
// PR turns on.
ProjectChangesQuery project_changes_query(const ChangesFilter& filter, bool show_attestations, bool pr_given,
                                          const std::vector<std::string>& category,
                                          const std::optional<std::string>& severity);

struct SystemChangesQuery : ChangesFilter {
  bool include_surface = false;
  std::optional<long long> project_id;
};

// The change-history document of a project, as the platform sent it. Throws PlatformError on any
// failure, also when the reply is not a JSON object.
Value get_changes(long long project_id, const std::string& api_key, const std::string& api_url,
                  const ProjectChangesQuery& query);
// The same request, its reply whatever JSON it holds, with its text (for printing it unchanged).
[[nodiscard]] JsonReply fetch_changes(long long project_id, const std::string& api_key, const std::string& api_url,
                                      const ProjectChangesQuery& query);

// "auto" could not pick one system: the project belongs to several. The platform refuses the
// request with a JSON reply that lists them under "candidate_systems" (at its top level or inside
// its "detail" object); the message is that object's "message" or "detail" text.
struct SystemAmbiguityError : PlatformError {
  using PlatformError::PlatformError;
  std::vector<Value> candidate_systems;  // objects with "id", "name" and "description"
};

// The change-history document of a system, or of the system "auto" resolves to when `system_id`
// is absent. Throws SystemAmbiguityError as above, and PlatformError on any other failure.
Value get_system_changes(std::optional<long long> system_id, const std::string& api_key, const std::string& api_url,
                         const SystemChangesQuery& query);
// The same request, its reply whatever JSON it holds, with its text; SystemAmbiguityError as above.
[[nodiscard]] JsonReply fetch_system_changes(std::optional<long long> system_id, const std::string& api_key,
                                             const std::string& api_url, const SystemChangesQuery& query);

// ---- Scoped memories and skills ----

Value fetch_scoped_memories_with_facets(const std::string& scope, const Value& scope_id, const std::string& api_key,
                                        const std::string& api_url);
Value upload_scoped_memory(const std::string& scope, const Value& scope_id, const std::string& api_key,
                           const std::string& api_url, const Value& payload);

Value fetch_scoped_skills(const std::string& scope, const Value& scope_id, const std::string& api_key,
                          const std::string& api_url);
Value write_scoped_skill(const std::string& scope, const Value& scope_id, const std::string& api_key,
                         const std::string& api_url, const Value& payload);

// ---- Domain specs ----

// The project's domain-spec batch (a map; PlatformError otherwise). Polled readers pass a short
// `timeout` so that a platform that does not answer costs little.
Value fetch_specs_list(const std::string& api_key, const std::string& api_url, const Value& project_id,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
// One domain spec (a map; PlatformError otherwise).
Value fetch_spec_content(const std::string& api_key, const std::string& api_url, const Value& project_id,
                         const std::string& domain);

// ---- Synced context ----

// The project's synced context documents (a map; PlatformError otherwise).
Value fetch_context_documents(const std::string& api_key, const std::string& api_url, const Value& project_id,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// ---- Commit attestations ----

// Stores one made commit's attestation for the project (the reply; PlatformError otherwise).
Value upload_attestation(const std::string& api_key, const std::string& api_url, const Value& project_id,
                         const std::string& commit_sha, const Value& attestation);

// ---- Account, projects and sign-in ----

// The projects the key can access, in the platform's order (entries that are not maps dropped).
// nullopt when the fetch failed (unreachable, refused, or a reply that is no list).
[[nodiscard]] std::optional<std::vector<Value>> list_projects(const std::string& api_key, const std::string& api_url);

// The platform's verdict on a key: 2xx accepts it (the reply, null when empty); 401 and 403
// throw PlatformError with that status, as does every other failure.
Value verify_key(const std::string& api_key, const std::string& api_url);

// Starts a device sign-in (no key is sent). Throws PlatformError, also for a reply that is not a map.
Value request_device_code(const std::string& api_url, const std::string& client_id);

// One poll for the device's token. The reply map is returned for a 2xx answer and also for the
// HTTP 400 answer that carries an RFC 8628 "error" (pending, slow down, denied, expired), so the
// caller decides; every other failure throws PlatformError.
Value request_device_token(const std::string& api_url, const std::string& device_code, const std::string& client_id);

// Asks the platform to reconcile a project's cloned context with this repository. The reply map
// (null when empty); throws PlatformError.
Value request_bootstrap(const std::string& api_key, const std::string& api_url, const Value& project_id,
                        const Value& body, std::chrono::milliseconds timeout);

}  // namespace tolvek::protocol
