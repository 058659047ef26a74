/*
 * Carries a device sign-in from the first request to the stored key. `start_device_flow` turns the
 * platform's reply into a checked DeviceFlow, whose device code, interval and lifetime are what
 * `poll_for_token` takes; the key that comes back is meant for `save_api_key`, together with the
 * same endpoint. No state is kept between the calls, so the caller passes the values along.
 * Platform errors are rethrown as core::Failure, while a browser that cannot be opened is reported
 * as false.
 */
#include "services/device_auth_service.hpp"

#include <thread>

#include "config/global_update.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/value.hpp"
#include "protocol/http_client.hpp"

namespace tolvek::services::device_auth_service {

using core::Value;

namespace {

constexpr int kDefaultInterval = 5;
constexpr int kSlowDownStep = 5;
// The RFC makes `expires_in` required; a platform that leaves it out still gets a bounded wait.
constexpr int kDefaultExpiresIn = 900;
constexpr std::chrono::milliseconds kBrowserOpenerWait{3000};

// A missing field and one of another type both give an empty string, so callers test only for
// empty.
std::string device_text(const Value& reply, const char* key) {
  const Value* value = core::find(reply, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A whole number of seconds from the reply; `fallback` when absent, not a number or not positive.
int device_seconds(const Value& reply, const char* key, int fallback) {
  const Value* value = core::find(reply, key);
  if (!value || !value->is_number() || value->is_boolean()) return fallback;
  const double seconds = value->get<double>();
  // Written as a negated comparison so that NaN falls back too. More than 86400 seconds, one day,
  // also falls back, which keeps the cast within int; 3.7 becomes 3.
  if (!(seconds >= 1) || seconds > 86400) return fallback;
  return static_cast<int>(seconds);
}

std::string device_error_text(const Value& reply, const std::string& code) {
  std::string description = device_text(reply, "error_description");
  return description.empty() ? code : code + ": " + description;
}

}  // namespace

std::string client_id() { return std::string("tolvek-cli/") + TOLVEK_VERSION; }

DeviceFlow start_device_flow(const std::string& api_url, const std::string& client_id) {
  Value reply;
  try {
    reply = protocol::request_device_code(api_url, client_id);
  } catch (const protocol::PlatformError& failure) {
    throw core::Failure(std::string("could not start the sign-in: ") + failure.what());
  }
  DeviceFlow flow;
  flow.device_code = device_text(reply, "device_code");
  flow.user_code = device_text(reply, "user_code");
  flow.verification_uri = device_text(reply, "verification_uri");
  flow.verification_uri_complete = device_text(reply, "verification_uri_complete");
  // The code for polling, the code for the user and the address are all needed to go on; the
  // remaining fields have fallbacks.
  if (flow.device_code.empty() || flow.user_code.empty() || flow.verification_uri.empty()) {
    throw core::Failure("the platform's sign-in reply lacks the device code, the user code or the address");
  }
  if (flow.verification_uri_complete.empty()) flow.verification_uri_complete = flow.verification_uri;
  flow.interval = device_seconds(reply, "interval", kDefaultInterval);
  flow.expires_in = device_seconds(reply, "expires_in", kDefaultExpiresIn);
  return flow;
}

PollClock real_clock() {
  return PollClock{[](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); },
                   [] { return std::chrono::steady_clock::now(); }};
}

DeviceToken poll_for_token(const std::string& api_url, const std::string& device_code, int interval, int expires_in,
                           const PollClock& clock) {
  const std::string id = client_id();
  if (interval <= 0) interval = kDefaultInterval;
  if (expires_in <= 0) expires_in = kDefaultExpiresIn;
  const auto deadline = clock.now() + std::chrono::seconds(expires_in);
  while (true) {
    // Waits before each poll, the first included, and tests the deadline before sending. With
    // interval 5 and expires_in 12 it polls at 5 and 10 seconds and gives up at 15.
    clock.sleep(std::chrono::seconds(interval));
    if (clock.now() >= deadline) {
      throw core::Failure("the sign-in code expired before it was approved (after " + std::to_string(expires_in) +
                          " s)");
    }
    Value reply;
    try {
      reply = protocol::request_device_token(api_url, device_code, id);
    } catch (const protocol::PlatformError& failure) {
      // Pending and slow-down answers come as a reply with `error`; a PlatformError ends the
      // sign-in at once, without a retry.
      throw core::Failure(std::string("the sign-in failed: ") + failure.what());
    }
    const std::string error = device_text(reply, "error");
    // No `error` means approved, yet the key must still be there; a missing email is let through
    // as empty.
    if (error.empty()) {
      DeviceToken token{device_text(reply, "api_key"), device_text(reply, "user_email")};
      if (token.api_key.empty()) throw core::Failure("the platform approved the sign-in but sent no API key");
      return token;
    }
    if (error == "authorization_pending") continue;
    if (error == "slow_down") {
      // Kept for later rounds: from 3 the waits become 8, then 13 after a second slow_down.
      interval += kSlowDownStep;
      continue;
    }
    if (error == "access_denied") throw core::Failure("the sign-in was denied");
    if (error == "expired_token") throw core::Failure("the sign-in code expired before it was approved");
    throw core::Failure("the sign-in failed: " + device_error_text(reply, error));
  }
}

bool open_verification_browser(const std::string& url) {
  const std::string lowered = core::lower(url);
  // The prefix test also keeps a value such as `--help` from reaching xdg-open as an option.
  if (lowered.rfind("https://", 0) != 0 && lowered.rfind("http://", 0) != 0) return false;
  for (unsigned char c : url) {
    // Control characters, line breaks among them, are refused; spaces and shell signs pass, as the
    // address is a single argument with no shell to read it.
    if (c < 0x20 || c == 0x7f) return false;
  }
  if (!core::which("xdg-open")) return false;
  // xdg-open may run the browser in the foreground until the user closes it: that counts as
  // opened, and the browser is left running.
  const core::LaunchResult launched = core::launch_detached({"xdg-open", url}, kBrowserOpenerWait);
  return launched.started && (!launched.exit_code || *launched.exit_code == 0);
}

void save_api_key(const std::string& api_key, const std::string& api_url) {
  // Both values change in one update, so the new key is not stored beside another endpoint.
  config::update_global_config([&](Value& config) {
    config["api_key"] = api_key;
    config["api_url"] = api_url;
  });
}

}  // namespace tolvek::services::device_auth_service
