#pragma once
// Browser sign-in through the OAuth 2.0 device authorization grant (RFC 8628): ask the platform
// for a device code, send the user to the verification page, poll until the platform issues an
// API key, and store that key with the endpoint that issued it.
#include <chrono>
#include <functional>
#include <string>

#include "core/errors.hpp"

namespace tolvek::services::device_auth_service {

// The platform's answer to the start of a sign-in (RFC 8628, section 3.2).
struct DeviceFlow {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;  // the address with the code filled in; else verification_uri
  int interval = 5;                       // seconds between polls (the RFC's default when absent)
  int expires_in = 0;                     // seconds the code stays valid
};

struct DeviceToken {
  std::string api_key;
  std::string user_email;  // may be empty
};

// "tolvek-cli/" followed by the tool's version.
std::string client_id();

// A sign-in that does not succeed (the platform could not be reached, the user denied it, the code
// expired, or the reply made no sense) throws core::Failure, with a text fit to show the user that
// never holds a key.

// Starts a sign-in against `api_url`. Throws core::Failure.
DeviceFlow start_device_flow(const std::string& api_url, const std::string& client_id);

// How polling waits and tells time; tests replace both so that no test waits real seconds.
struct PollClock {
  std::function<void(std::chrono::seconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};
PollClock real_clock();

// Polls every `interval` seconds (5 when not positive) until the platform issues a key.
// "authorization_pending" keeps polling, "slow_down" adds 5 seconds to the interval for good;
// "access_denied", "expired_token", any other error, or `expires_in` seconds passing without a
// key throw core::Failure.
DeviceToken poll_for_token(const std::string& api_url, const std::string& device_code, int interval, int expires_in,
                           const PollClock& clock = real_clock());

// Opens `url` in the user's browser with xdg-open, run directly (never through a shell) and only
// for an http or https address. True when the opener started and reported success.
[[nodiscard]] bool open_verification_browser(const std::string& url);

// Stores the key and the endpoint that issued it together in the global configuration
// (owner-only, under its lock), keeping every other key.
void save_api_key(const std::string& api_key, const std::string& api_url);

}  // namespace tolvek::services::device_auth_service
