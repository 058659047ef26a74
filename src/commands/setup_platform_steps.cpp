// The wizard's browser sign-in and platform skills steps: each drives a service and reports itself
// as one step line.
#include "commands/setup_commands.hpp"
#include "display/output.hpp"
#include "services/device_auth_service.hpp"
#include "services/sync_service.hpp"
#include "utils/npx_skills.hpp"

namespace tolvek::commands::setup_commands {

namespace device = services::device_auth_service;

// The code is on screen before polling starts, because polling holds this function until the
// sign-in is approved or fails. The polling interval and lifetime come from the flow that was just
// started.
services::device_auth_service::DeviceToken _run_inline_device_flow(const std::string& api_url) {
  const device::DeviceFlow flow = device::start_device_flow(api_url, device::client_id());
  // The address is data and print reads markup, so the printed copy is escaped; the browser call
  // takes the raw address.
  const std::string shown = display::escape(flow.verification_uri);
  if (device::open_verification_browser(flow.verification_uri_complete)) {
    display::console().print("  Opening browser to [cyan]" + shown + "[/cyan]");
  } else {
    display::console().print("  Could not open browser automatically. Visit the URL below.");
  }
  display::console().print();
  // Printed whichever branch ran, so the user can still finish by hand when the browser was
  // reported open but shows no page.
  display::console().print("  If the browser doesn't open, visit [cyan]" + shown + "[/cyan] and enter the code:");
  display::console().print();
  display::console().print("    [bold green]" + display::escape(flow.user_code) + "[/bold green]");
  display::console().print();
  display::console().print("  [dim]Waiting for approval...[/dim]");
  const device::DeviceToken token = device::poll_for_token(api_url, flow.device_code, flow.interval, flow.expires_in);
  // Reached only once polling has returned a token: an exception from it leaves the stored
  // credentials as they were. The key is saved together with the endpoint that issued it.
  device::save_api_key(token.api_key, api_url);
  _step_done("Signed in", token.user_email.empty() ? "via browser" : display::escape(token.user_email));
  return token;
}

void _install_platform_skills(const fs::path& repo_path) {
  services::sync_service::ensure_platform_skills(repo_path);
  // What is on disk counts, not what the installer said: an earlier install counts too.
  if (!utils::npx_skills::installed_platform_slugs(repo_path).empty()) {
    _step_done("Platform skills", "installed via npx");
  } else {
    // The suggested command takes the package name from the service's constant, so the hint
    // follows a change there.
    _step_skip("Platform skills", "needs Node — run `npx skills add " +
                                      std::string(services::sync_service::SKILLS_PACKAGE) + "`");
  }
}

}  // namespace tolvek::commands::setup_commands
