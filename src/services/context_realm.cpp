/*
 * Decides which scope a context request works on and with which id, key and endpoint.
 * gather_decision_inputs collects the configuration into a Decision, and decide_context_target
 * turns that into a ContextTarget or throws core::InvalidInput. The decision itself reads no
 * configuration, so its result follows from its arguments alone.
 */
#include "services/context_realm.hpp"

#include <algorithm>
#include <exception>

#include "config/api_context.hpp"
#include "config/local_config.hpp"
#include "core/errors.hpp"

namespace tolvek::services::context_realm {

namespace {

bool is_context_realm(std::string_view scope) {
  return std::find(CONTEXT_REALMS.begin(), CONTEXT_REALMS.end(), scope) != CONTEXT_REALMS.end();
}

bool realm_has_key(const std::optional<std::string>& key) { return key && !key->empty(); }

Value realm_optional_id(const std::optional<long long>& id) {
  if (id) return *id;
  return nullptr;
}

}  // namespace

ContextTarget::ContextTarget(std::string requested_scope, std::string scope, Value scope_id,
                             std::optional<fs::path> repo_root, std::optional<std::string> api_key, std::string api_url,
                             Value project_id)
    : requested_scope_(std::move(requested_scope)),
      scope_(std::move(scope)),
      scope_id_(std::move(scope_id)),
      repo_root_(std::move(repo_root)),
      api_key_(std::move(api_key)),
      api_url_(std::move(api_url)),
      project_id_(std::move(project_id)) {}

// The key's value never enters the text, only whether one is set, so the description does not
// reveal it.
std::string ContextTarget::describe() const {
  return "ContextTarget(requested_scope=" + core::quoted_form(std::string_view(requested_scope_)) +
         ", scope=" + core::quoted_form(std::string_view(scope_)) + ", scope_id=" + core::quoted_form(scope_id_) +
         ", repo_root=" +
         (repo_root_ ? core::quoted_form(std::string_view(repo_root_->string())) : std::string("None")) +
         ", api_key=" + (api_key_ ? std::string("<redacted>") : std::string("None")) +
         ", api_url=" + core::quoted_form(std::string_view(api_url_)) +
         ", project_id=" + core::quoted_form(project_id_) + ")";
}

ContextTarget decide_context_target(std::string_view scope, const Decision& inputs) {
  if (!is_context_realm(scope)) throw core::InvalidInput("unknown context scope: " + std::string(scope));
  std::string effective(scope);
  // With project 7 connected, "auto" becomes "project" with scope id 7; with none it becomes
  // "personal" and the id stays null. The target keeps the requested "auto" beside the effective
  // scope.
  if (scope == "auto") effective = inputs.connected_project_id.is_null() ? "personal" : "project";

  Value scope_id = nullptr;
  if (effective == "project") {
    if (inputs.connected_project_id.is_null()) throw core::InvalidInput("scope 'project' requires a connected project");
    scope_id = inputs.connected_project_id;
  } else if (effective == "team") {
    // A missing team id is passed on as null, whereas "system" without an id is an error.
    scope_id = realm_optional_id(inputs.team_id);
  } else if (effective == "system") {
    if (!inputs.system_id) throw core::InvalidInput("scope 'system' requires a system id");
    scope_id = *inputs.system_id;
  }

  std::optional<std::string> key;
  // A personal target carries no key even when the inputs hold one. Other scopes need a non-empty
  // key, and the error adds why a configured key was withheld, if a reason is known.
  if (effective != "personal") {
    if (!realm_has_key(inputs.api_key)) {
      std::string message = "scope '" + effective + "' requires a signed-in, user-scoped credential";
      if (!inputs.key_withheld.empty()) message += " (your API key is not used: " + inputs.key_withheld + ")";
      throw core::InvalidInput(message);
    }
    key = inputs.api_key;
  }
  return ContextTarget(std::string(scope), effective, scope_id, inputs.repo_root, key, inputs.api_url,
                       inputs.linked_project_id);
}

Decision gather_decision_inputs(std::string_view requested, std::optional<long long> team_id,
                                std::optional<long long> system_id) {
  config::ContextMode mode = config::resolve_context_mode(requested == "personal");
  Decision inputs;
  inputs.repo_root = mode.repo_root;
  inputs.connected_project_id = mode.project_id;
  inputs.api_key = mode.api_key;
  inputs.api_url = mode.endpoint;
  inputs.key_withheld = mode.key_withheld;
  // An explicit "personal" request skips this second lookup. For the rest, key, endpoint and
  // withheld reason are replaced together, so a key is not paired with the endpoint of another
  // source. The connected project still comes from the first lookup, so a key found here does not
  // change what "auto" resolves to.
  if (requested != "personal" && !realm_has_key(inputs.api_key)) {
    config::ApiContext api = config::resolve_api_context(inputs.repo_root);
    inputs.api_key = api.api_key;
    inputs.api_url = api.endpoint;
    inputs.key_withheld = api.withheld;
  }
  // The linked project comes from the repository's local config and is kept apart from the
  // connected one: it travels with the target but never chooses the scope or its id.
  if (inputs.repo_root)
    inputs.linked_project_id = core::get(config::load_local_config(*inputs.repo_root), "project_id");
  inputs.team_id = team_id;
  inputs.system_id = system_id;
  return inputs;
}

}  // namespace tolvek::services::context_realm
