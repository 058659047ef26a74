/*
 * Runs the sign-in against a fake platform that serves prepared replies and records what it was
 * sent. The start test checks the request body and the fallbacks, the next one the failures; the
 * polling table feeds scripted status and body pairs while FakeClock replaces time, so each wait
 * is checked without real sleeping. The browser test uses a recording xdg-open, and the last test
 * saves a key into a temporary home.
 */
#include "services/device_auth_service.hpp"

#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "core/json.hpp"
#include "support/fake_program.hpp"
#include "support/signin_platform.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::device_auth_service {
namespace {

using core::Value;
using tolvek::testing::FakePrograms;
using tolvek::testing::SignInPlatform;
using tolvek::testing::TempHome;

// A clock that moves only when polling sleeps, and remembers each wait.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<int> waits;
  // The functions capture `this`, so the FakeClock must outlive the PollClock made from it.
  PollClock clock() {
    return PollClock{[this](std::chrono::seconds s) {
                       waits.push_back(static_cast<int>(s.count()));
                       // Moving time by exactly the wait lets poll_for_token reach its deadline:
                       // waits of 5, 5 and 5 pass an expires_in of 12 at 15.
                       now += s;
                     },
                     [this] { return now; }};
  }
};

const char* kStart =
    R"({"device_code":"dev-1","user_code":"ABCD-EFGH","verification_uri":"https://example.test/device",)"
    R"("verification_uri_complete":"https://example.test/device?code=ABCD-EFGH","expires_in":600,"interval":3})";

// The second reply leaves out two fields: the complete address falls back to the plain one and the
// interval to 5.
TEST(DeviceAuth, StartSendsTheClientIdAndReadsTheFlow) {
  struct Case {
    const char* name;
    std::string reply;
    std::string complete;
    int interval;
    int expires_in;
  } cases[] = {
      {"all fields", kStart, "https://example.test/device?code=ABCD-EFGH", 3, 600},
      {"no complete address, no interval",
       R"({"device_code":"d","user_code":"U","verification_uri":"https://example.test/device","expires_in":300})",
       "https://example.test/device", 5, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInPlatform platform(c.reply);
    DeviceFlow flow = start_device_flow(platform.url(), client_id());
    EXPECT_EQ(core::parse_json(platform.start_body()),
              (Value{{"client_id", std::string("tolvek-cli/") + TOLVEK_VERSION}}));
    EXPECT_EQ(flow.verification_uri, "https://example.test/device");
    EXPECT_EQ(flow.verification_uri_complete, c.complete);
    EXPECT_EQ(flow.interval, c.interval);
    EXPECT_EQ(flow.expires_in, c.expires_in);
  }
}

TEST(DeviceAuth, StartFailuresAreDeviceAuthErrors) {
  // Lacks the user code and the address, so the reply is refused even though the request itself
  // worked.
  SignInPlatform incomplete(R"({"device_code":"d"})");
  EXPECT_THROW(start_device_flow(incomplete.url(), client_id()), core::Failure);
  SignInPlatform refused(R"({"detail":"unknown client"})");
  refused.start_status = 400;
  try {
    start_device_flow(refused.url(), client_id());
    FAIL() << "no error";
  } catch (const core::Failure& e) {
    // The platform's own `detail` must reach the user through the PlatformError text.
    EXPECT_NE(std::string(e.what()).find("unknown client"), std::string::npos) << e.what();
  }
  // Nothing is expected to listen on port 1 of the loopback address, which covers a platform that
  // cannot be reached.
  EXPECT_THROW(start_device_flow("http://127.0.0.1:1", client_id()), core::Failure);
}

// Status and body of one poll. Pending and slow-down come with status 400, yet polling must read
// them as answers rather than failures.
const std::pair<int, std::string> kPending{400, R"({"error":"authorization_pending"})"};
const std::pair<int, std::string> kSlowDown{400, R"({"error":"slow_down"})"};
const std::pair<int, std::string> kApproved{200, R"({"api_key":"tv-issued","user_email":"dev@example.test"})"};

// `stops at expires_in` scripts one pending answer, but polls fall at 5 and 10 seconds, so the row
// relies on the platform giving it again. The third wait reaches 15, past 12, and ends the sign-in
// without a poll.
TEST(DeviceAuth, PollingFollowsTheDeviceGrant) {
  struct Case {
    const char* name;
    std::deque<std::pair<int, std::string>> polls;
    int interval;
    int expires_in;
    std::vector<int> waits;
    std::string error;  // empty: the token arrives
  } cases[] = {
      {"pending then approved", {kPending, kPending, kApproved}, 3, 600, {3, 3, 3}, ""},
      {"slow down adds five seconds for good", {kSlowDown, kPending, kApproved}, 3, 600, {3, 8, 8}, ""},
      {"no interval means five seconds", {kApproved}, 0, 600, {5}, ""},
      {"denied", {kPending, {400, R"({"error":"access_denied"})"}}, 5, 600, {5, 5}, "denied"},
      {"expired", {{400, R"({"error":"expired_token"})"}}, 5, 600, {5}, "expired"},
      {"unknown error",
       {{400, R"({"error":"invalid_grant","error_description":"bad code"})"}},
       5,
       600,
       {5},
       "invalid_grant: bad code"},
      {"server failure", {{500, R"({"detail":"boom"})"}}, 5, 600, {5}, "boom"},
      {"approved without a key", {{200, R"({"user_email":"x@example.test"})"}}, 5, 600, {5}, "no API key"},
      {"stops at expires_in", {kPending}, 5, 12, {5, 5, 5}, "expired before it was approved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInPlatform platform(kStart, c.polls);
    FakeClock clock;
    if (c.error.empty()) {
      DeviceToken token = poll_for_token(platform.url(), "dev-1", c.interval, c.expires_in, clock.clock());
      EXPECT_EQ(token.api_key, "tv-issued");
      EXPECT_EQ(token.user_email, "dev@example.test");
    } else {
      try {
        poll_for_token(platform.url(), "dev-1", c.interval, c.expires_in, clock.clock());
        ADD_FAILURE() << "no error";
      } catch (const core::Failure& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
    // Checked for successes and failures alike: slow_down at 3 must give 3, 8, 8, with the longer
    // wait kept after the pending answer.
    EXPECT_EQ(clock.waits, c.waits);
    auto bodies = platform.poll_bodies();
    ASSERT_FALSE(bodies.empty() && c.error != "expired before it was approved");
    if (!bodies.empty()) {
      EXPECT_EQ(core::parse_json(bodies.front()), (Value{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                                         {"device_code", "dev-1"},
                                                         {"client_id", std::string("tolvek-cli/") + TOLVEK_VERSION}}));
    }
  }
}

// The address with a space, `;` and `$(touch x)` must arrive unchanged as the opener's argument.
// `--help` and other schemes must not start the opener at all, which an empty record shows.
TEST(DeviceAuth, BrowserOpensOnlyWebAddressesWithoutAShell) {
  struct Case {
    const char* name;
    std::string url;
    const char* opener;  // nullptr: no xdg-open on PATH
    bool opened;
    std::string recorded;
  } cases[] = {
      {"https", "https://example.test/device?code=A B;$(touch x)", "exit 0", true,
       "https://example.test/device?code=A B;$(touch x)\n"},
      {"plain http", "HTTP://127.0.0.1:9/device", "exit 0", true, "HTTP://127.0.0.1:9/device\n"},
      {"a file", "file:///etc/passwd", "exit 0", false, ""},
      {"a script address", "javascript:alert(1)", "exit 0", false, ""},
      {"an option", "--help", "exit 0", false, ""},
      {"the opener fails", "https://example.test/device", "exit 3", false, "https://example.test/device\n"},
      {"the opener stays with the browser", "https://example.test/device", "exec /bin/sleep 5", true,
       "https://example.test/device\n"},
      {"no opener", "https://example.test/device", nullptr, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePrograms programs;
    programs.only_these();
    // The script first appends its arguments to the record, then runs the row's ending; `exec
    // /bin/sleep 5` outlasts the 3 second wait and so counts as opened.
    if (c.opener)
      programs.add("xdg-open", "printf '%s\\n' \"$*\" >> '" + programs.record().string() + "'\n" + c.opener + "\n");
    EXPECT_EQ(open_verification_browser(c.url), c.opened);
    // Checked apart from the result: an opener that exits with 3 gives false, but it did run and
    // left its record.
    EXPECT_EQ(programs.recorded(), c.recorded);
  }
}

TEST(DeviceAuth, SavedKeyTravelsWithItsEndpointAndKeepsOtherKeys) {
  TempHome home;
  config::save_config(Value{{"projects", Value{{"/r", "7"}}}, {"api_key", "old"}, {"api_url", "https://old.test"}});
  // The spaces around the key must be stored as given, so saving does no trimming.
  save_api_key(" tv-new ", "https://platform.test");
  EXPECT_EQ(config::load_config(),
            (Value{{"projects", Value{{"/r", "7"}}}, {"api_key", " tv-new "}, {"api_url", "https://platform.test"}}));
  // The file holds a credential, so only its owner may read or write it.
  EXPECT_EQ(testing::mode_of(config::global_config_path()), 0600u);
}

}  // namespace
}  // namespace tolvek::services::device_auth_service
