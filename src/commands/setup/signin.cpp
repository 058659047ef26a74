/*
 * Signs the user in through the browser: it requests a device flow, shows the address and code,
 * polls until a token arrives, then stores the key and returns the token. Nothing is caught here,
 * so a failure at any step reaches the caller; the wizard turns a `core::Failure` into a warning.
 */
#include "commands/setup/platform.hpp"
#include "commands/setup/setup.hpp"
#include "display/markup.hpp"
#include "display/output.hpp"

namespace tolvek::commands::setup {

namespace device = services::device_auth_service;

device::DeviceToken run_inline_device_flow(const std::string& api_url, const device::PollClock& clock) {
  auto& out = display::console();
  const device::DeviceFlow flow = device::start_device_flow(api_url, device::client_id());
  // The platform's texts, shown without control characters whether or not this is a terminal.
  const std::string address = display::escape(display::strip_control(flow.verification_uri));
  // The browser gets the complete address as received, while the printed one is the plain address,
  // which is why the code is shown too.
  if (device::open_verification_browser(flow.verification_uri_complete)) {
    out.print("  Opening browser to [cyan]" + address + "[/cyan]");
  } else {
    out.print("  Could not open browser automatically. Visit the URL below.");
  }
  out.print();
  out.print("  If the browser doesn't open, visit [cyan]" + address + "[/cyan] and enter the code:");
  out.print();
  out.print("    [bold green]" + display::escape(display::strip_control(flow.user_code)) + "[/bold green]");
  out.print();
  out.print("  [dim]Waiting for approval...[/dim]");
  device::DeviceToken token = device::poll_for_token(api_url, flow.device_code, flow.interval, flow.expires_in, clock);
  // Saving comes before the success line, so an exception here leaves "Signed in" unprinted.
  device::save_api_key(token.api_key, api_url);
  step_done("Signed in", token.user_email.empty() ? std::string("via browser")
                                                  : display::escape(display::strip_control(token.user_email)));
  return token;
}

}  // namespace tolvek::commands::setup
