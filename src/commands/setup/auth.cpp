/*
 * Checks an API key against the platform and saves it once it has been accepted. The command built
 * at the end hands its one argument to the handler, which settles the endpoint, verifies the key
 * there and only then stores it. Both ways of failing return 1 before the save.
 */
#include "commands/setup/setup.hpp"

#include "commands/common/api.hpp"
#include "core/repo_root.hpp"
#include "display/output.hpp"
#include "services/device_auth_service.hpp"

namespace tolvek::commands::setup {

namespace {

constexpr const char* kSetupAuthHelp =
    "Save and verify an API key.\n"
    "\n"
    "\b\n"
    "Example:\n"
    "  tolvek setup auth tv_example_0000000000000000";

int run_setup_auth(const cli::Args& args) {
  // Exactly as typed: a key is never trimmed or changed.
  const std::string api_key = args.text_or("api_key", "");
  // When no endpoint comes back, the handler stops here with 1 and prints nothing of its own.
  const auto endpoint = api::resolve_key_endpoint(core::find_repo_root(), /*may_ask=*/true);
  if (!endpoint) return 1;
  display::command_header("setup auth");
  const auto [accepted, detail] = api::verify_api_key(api_key, endpoint->api_url);
  if (!accepted) {
    display::error("API key verification failed — " + display::escape(detail));
    return 1;
  }
  // Stored with the same URL the key was verified against, so the two stay a matching pair.
  services::device_auth_service::save_api_key(api_key, endpoint->api_url);
  display::success("API key verified and saved to global config");
  return 0;
}

}  // namespace

cli::Command setup_auth_command() {
  cli::Command command;
  command.name = "auth";
  command.help = kSetupAuthHelp;
  cli::Argument api_key;
  api_key.name = "api_key";
  command.arguments = {api_key};
  command.handler = run_setup_auth;
  return command;
}

}  // namespace tolvek::commands::setup
