#pragma once
// The platform credential and endpoint, and whether the tool works connected or local.
#include <filesystem>
#include <optional>
#include <string>

#include "core/value.hpp"

namespace tolvek::config {

struct ApiContext {
  std::optional<std::string> api_key;  // nullopt or empty: not authenticated
  std::string endpoint;                // empty: no endpoint configured
  std::string withheld;                // why a key that exists is not handed out; empty otherwise
};
// The credential goes only to the endpoint the user configured globally (never one named only by
// a repository), and never over plain http except to loopback. A repository's own `api_url` that
// differs from the user's becomes the endpoint without a key. Empty endpoint: none configured.
[[nodiscard]] ApiContext resolve_api_context(const std::optional<std::filesystem::path>& repo_root);
// The line that tells a user without a usable key why a stored one is not used ("A key is stored
// but not used here: " and the reason); empty when no key is withheld. Plain text.
std::string withheld_key_line(const ApiContext& context);

struct ContextMode {
  std::string mode;  // "local" or "connected"
  std::optional<std::filesystem::path> repo_root;
  core::Value project_id = nullptr;
  std::optional<std::string> api_key;
  std::string endpoint;
  std::string key_withheld;  // ApiContext::withheld
};
// Connected needs a repository, a key, an endpoint and a truthy linked `project_id`.
[[nodiscard]] ContextMode resolve_context_mode(bool force_local = false);

}  // namespace tolvek::config
