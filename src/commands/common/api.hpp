#pragma once
// What the commands that take an API key share: where the key may be sent, whether the platform
// accepts it, and which project the repository links to.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "config/api_context.hpp"
#include "core/value.hpp"

namespace tolvek::commands::api {

namespace fs = std::filesystem;

// The endpoint a key may be verified against, signed in with and saved with.
struct KeyEndpoint {
  std::string api_url;
  std::optional<std::string> stored_key;  // the user's own key for that endpoint, when one is stored
  bool confirmed = false;                 // the user accepted an endpoint only the repository named
};

// The key goes only where the user sent it: the endpoint the user configured (global api_url,
// else TOLVEK_API_URL), even inside a repository whose configuration names another; an endpoint
// that only the repository names is used only when `may_ask` and the user confirms it at a
// prompt that shows it. There is no built-in endpoint. nullopt: an error line and a hint saying
// what to set have been printed, and the caller ends with status 1.
[[nodiscard]] std::optional<KeyEndpoint> resolve_key_endpoint(const std::optional<fs::path>& repo_root, bool may_ask);

// When neither an API key nor a platform address is configured: an error line that names both and
// the two steps in the order they work (the address first: `setup auth` needs it), and true.
// Otherwise nothing is printed and false, so that the caller's own message names what is missing.
[[nodiscard]] bool report_no_key_no_endpoint(const config::ApiContext& context);

// The platform's verdict on `api_key` at `api_url`: (accepted, detail), where detail explains a
// refusal or a failure to ask (it never holds the key). Never throws.
[[nodiscard]] std::pair<bool, std::string> verify_api_key(const std::string& api_key, const std::string& api_url);

// The project to link: the one `project_id` names (checked against the key's project list when
// the list can be had), else the one the user picks from that list. The result is a map with
// "id" as the platform gave it, "name" (the title, when the project has one) and "clone_context"
// (when the project was started from cloned context); nullopt when none was chosen, after a line
// that says why. Skipping is offered only with `allow_skip`.
[[nodiscard]] std::optional<core::Value> discover_or_select_project(const std::optional<fs::path>& repo_path,
                                                                    const std::string& api_key,
                                                                    const std::string& api_url,
                                                                    std::optional<long long> project_id = std::nullopt,
                                                                    bool allow_skip = false);

}  // namespace tolvek::commands::api
