/*
 * Sends one bootstrap request to the platform and reduces every outcome, exceptions included, to a
 * bool.
 */
#include "services/bootstrap_client.hpp"

#include "protocol/http_client.hpp"

namespace tolvek::services::bootstrap {

bool run_bootstrap(const BootstrapRequest& request) noexcept {
  try {
    core::Value body = core::Value::object();
    body["clone_context"] = request.clone_context;
    body["refresh"] = request.refresh;
    body["repo_name"] = request.repo_root.filename().string();
    core::Value reply =
        protocol::request_bootstrap(request.api_key, request.api_url, request.project_id, body, request.timeout);
    const core::Value* ok = core::find(reply, "ok");
    // Only an explicit boolean false counts as refusal; a reply without "ok", such as an empty
    // 204, is success.
    return !(ok && ok->is_boolean() && !ok->get<bool>());
  } catch (...) {
    return false;
  }
}

}  // namespace tolvek::services::bootstrap
