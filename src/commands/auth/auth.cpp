#include "commands/auth/auth.hpp"

#include "commands/common/api.hpp"
#include "commands/setup/platform.hpp"
#include "core/repo_root.hpp"
#include "display/output.hpp"

namespace tolvek::commands::auth {

namespace {

int run_auth_login(const cli::Args&) {
  const auto endpoint = api::resolve_key_endpoint(core::find_repo_root(), /*may_ask=*/true);
  if (!endpoint) return 1;
  display::command_header("auth login");
  try {
    // The flow stores the issued key itself; the token is not needed here.
    static_cast<void>(setup::run_inline_device_flow(endpoint->api_url));
  } catch (const core::Failure& failure) {
    display::error("Browser sign-in failed: " + display::escape(failure.what()));
    return 1;
  }
  display::success("API key saved to global config");
  return 0;
}

}  // namespace

cli::Command auth_command() {
  cli::Command login;
  login.name = "login";
  login.help = "Sign in through your browser and save the API key the platform issues.";
  login.handler = run_auth_login;
  cli::Command group;
  group.name = "auth";
  group.is_group = true;
  group.help = "Sign in to the tolvek platform.";
  group.subcommands = {login};
  return group;
}

}  // namespace tolvek::commands::auth
