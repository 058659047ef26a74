/*
 * Adapts the sign-in, project and bootstrap calls to the wizard's own types, repackaging results
 * and translating the sign-in exception. It keeps no state between calls, so the key and endpoint
 * are passed in wherever a step needs them.
 */
#include "commands/setup_wizard_calls.hpp"

#include "commands/api.hpp"
#include "commands/setup_platform.hpp"
#include "protocol/http_client.hpp"
#include "services/bootstrap_client.hpp"
#include "services/device_auth_service.hpp"

namespace tolvek::commands::setup_commands::wizard_calls {

KeyCheck verify_api_key(const std::string& api_key, const std::string& api_url) {
  auto [accepted, detail] = api::verify_api_key(api_key, api_url);
  return KeyCheck{accepted, std::move(detail)};
}

std::optional<core::Value> list_projects(const std::string& api_key, const std::string& api_url) {
  auto projects = protocol::list_projects(api_key, api_url);
  // Keeps a failed fetch apart from an account without projects: the first gives nullopt, the
  // second an empty array.
  if (!projects) return std::nullopt;
  core::Value list = core::Value::array();
  for (core::Value& entry : *projects) list.push_back(std::move(entry));
  return list;
}

std::optional<core::Value> discover_or_select_project(const std::optional<fs::path>& repo_path,
                                                      const std::string& api_key, const std::string& api_url,
                                                      bool allow_skip) {
  return api::discover_or_select_project(repo_path, api_key, api_url, std::nullopt, allow_skip);
}

std::string run_inline_device_flow(const std::string& api_url) {
  try {
    // Only the key is passed on; the callee has already stored it and printed its step line.
    return _run_inline_device_flow(api_url).api_key;
  } catch (const services::device_auth_service::DeviceAuthError& failure) {
    // Unqualified, this names the wizard's own exception type, so callers need not know the
    // service's. Only the message text carries over, and other exceptions pass through unchanged.
    throw DeviceAuthError(failure.what());
  }
}

void install_platform_skills(const fs::path& repo_path) { _install_platform_skills(repo_path); }

bool run_bootstrap(const core::Value& project_id, const std::string& api_key, const std::string& api_url,
                   const fs::path& repo_root, const core::Value& clone_context) {
  services::bootstrap::BootstrapRequest request;
  request.project_id = project_id;
  request.api_key = api_key;
  request.api_url = api_url;
  request.repo_root = repo_root;
  // Fixed here rather than taken as a parameter, so each bootstrap started through this function
  // is a refresh.
  request.refresh = true;
  request.clone_context = clone_context;
  return services::bootstrap::run_bootstrap(request);
}

}  // namespace tolvek::commands::setup_commands::wizard_calls
