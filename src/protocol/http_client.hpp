#pragma once
// The platform client. Every request the tool sends to the hosted platform is made here:
//
//   GET  <api_url>/api/agent/rules?scope=S[&scope_id=I][&rule_type=T][&status=X]
//        -> {"rules": [flat rule rows]}
//   POST <api_url>/api/agent/rules   body {"scope": S, "scope_id": I, <rule payload keys>}
//        -> the created rule as a flat row, optionally with "operation"
//   GET  <api_url>/api/agent/memories?scope=S[&scope_id=I]
//        -> {"memories": [memory rows], "facets": {...}}
//   POST <api_url>/api/agent/memories   body {"scope": S, "scope_id": I, "key", "content", "metadata"}
//        -> the stored memory row
//   GET  <api_url>/api/agent/skills?scope=S[&scope_id=I]
//        -> {"skills": [skill rows]} (or the bare list)
//   POST <api_url>/api/agent/skills   body {"scope": S, "scope_id": I, <skill payload keys>}
//        -> the stored skill row
//   GET  <api_url>/api/agent/projects/<P>/specs
//        -> the domain-spec batch: {"specs": [{"domain", "content", "updated_at"}],
//           "canonical_docs": [{"name", "content", "updated_at"}]}
//   GET  <api_url>/api/agent/projects/<P>/specs/<domain>
//        -> {"domain", "content", "updated_at"}
//
// Path segments (<P>, <domain>) and query values are percent-encoded here.
//
// Each request carries "Authorization: Bearer <api key>" when a key is given, asks for JSON and
// gives up after a bounded time. A key is never sent over plain http except to a loopback host.
// Every failure (unreachable host, refused request, a reply that is not JSON) raises
// PlatformError, whose text is fit to show the user; the key never appears in it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace tolvek::protocol {

using core::Value;

struct PlatformError : RuntimeError {
  using RuntimeError::RuntimeError;
  int status = 0;  // HTTP status when the platform answered, else 0
};

struct HttpRequest {
  std::string method = "GET";
  std::string api_url;  // endpoint, trailing "/" ignored
  std::string path;     // begins with "/"
  std::vector<std::pair<std::string, std::string>> query;  // values are URL-encoded here
  std::string api_key;  // empty: no Authorization header
  std::optional<Value> body;  // sent as compact JSON
  std::chrono::milliseconds timeout{20000};
};

// Sends the request and returns the decoded JSON reply (null for an empty 2xx body).
Value request_json(const HttpRequest& request);

// RFC 3986 percent-encoding of everything but the unreserved characters (so "/" and "." too).
std::string percent_encode(std::string_view text);

// True for http(s)://localhost, 127.0.0.0/8 and [::1] endpoints.
bool is_loopback_endpoint(const std::string& api_url);

Value fetch_scoped_rules(const std::string& scope, const Value& scope_id, const std::string& api_key,
                         const std::string& api_url, const std::optional<std::string>& rule_type = std::nullopt,
                         const std::optional<std::string>& status = std::nullopt);

Value write_scoped_rule(const std::string& scope, const Value& scope_id, const std::string& api_key,
                        const std::string& api_url, const Value& payload);

Value fetch_scoped_memories_with_facets(const std::string& scope, const Value& scope_id, const std::string& api_key,
                                        const std::string& api_url);
Value upload_scoped_memory(const std::string& scope, const Value& scope_id, const std::string& api_key,
                           const std::string& api_url, const Value& payload);

Value fetch_scoped_skills(const std::string& scope, const Value& scope_id, const std::string& api_key,
                          const std::string& api_url);
Value write_scoped_skill(const std::string& scope, const Value& scope_id, const std::string& api_key,
                         const std::string& api_url, const Value& payload);

// The project's domain-spec batch (a map; PlatformError otherwise). Polled readers pass a short
// `timeout` so that a platform that does not answer costs little.
Value fetch_specs_list(const std::string& api_key, const std::string& api_url, const Value& project_id,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
// One domain spec (a map; PlatformError otherwise).
Value fetch_spec_content(const std::string& api_key, const std::string& api_url, const Value& project_id,
                         const std::string& domain);

}  // namespace tolvek::protocol
