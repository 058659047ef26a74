// The first-run wizard's browser sign-in on a real pseudo-terminal, against a loopback platform
// with the device sign-in, key check and project list, and a recording xdg-open.
#include <gtest/gtest.h>

#include <atomic>

#include "config/settings.hpp"
#include "core/yaml.hpp"
#include "support/fake_program.hpp"
#include "support/loopback_server.hpp"
#include "support/pty_session.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

using core::Value;

// Walks through the wizard by pressing Enter at each prompt: an empty key leads to the browser
// sign-in, and the defaults accept the sign-in and the offered project. The replies are scripted
// so that the issued key can be followed from the token reply to the key check and into the global
// configuration.
TEST(AuthWizardEndToEnd, BrowserSignInStoresTheIssuedKeyWithItsEndpoint) {
  TempHome home;
  TempDir standalone;
  FakePrograms programs;
  // Stands in for the browser opener: it appends its first argument to the record file, one per
  // line, and succeeds, so the test can see which address was opened and how often.
  programs.add("xdg-open", "printf '%s\\n' \"$1\" >> '" + programs.record().string() + "'\n");
  // Counted on the server's threads, hence atomic. The string below has no such protection and is
  // read only after the server has stopped.
  std::atomic<int> polls{0};
  std::string authorization;
  LoopbackServer platform([&](httplib::Server& server) {
    server.Post("/api/auth/device/code", [](const httplib::Request&, httplib::Response& res) {
      // Two addresses are sent: the plain one is shown to the user, the complete one, with the
      // code already in it, is given to the browser. The interval of 1 keeps the wait between
      // polls short.
      res.set_content(
          R"({"device_code":"dev","user_code":"QRST-5678","verification_uri":"https://example.test/device",)"
          R"("verification_uri_complete":"https://example.test/device?code=QRST-5678",)"
          R"("expires_in":60,"interval":1})",
          "application/json");
    });
    server.Post("/api/auth/device/token", [&](const httplib::Request&, httplib::Response& res) {
      // The old value decides, so the first poll gets "authorization_pending" and the second the
      // key. The wizard has to keep polling after a 400 of this kind.
      if (polls++ == 0) {
        res.status = 400;
        res.set_content(R"({"error":"authorization_pending"})", "application/json");
        return;
      }
      res.set_content(R"({"api_key":"tv-issued","user_email":"dev@example.test"})", "application/json");
    });
    server.Get("/api/agent/auth/verify", [&](const httplib::Request& req, httplib::Response& res) {
      authorization = req.get_header_value("Authorization");
      res.set_content("{}", "application/json");
    });
    server.Get("/api/agent/projects", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"([{"id":42,"title":"Shop"}])", "application/json");
    });
  });
  // Only the endpoint is configured. With no key stored, the wizard has to ask for one.
  config::save_config(Value{{"api_url", platform.url()}});

  PtySession session({tolvek_binary(), "setup"}, standalone.path(),
                     {{"HOME", home.path().string()},
                      {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                      {"NO_COLOR", "1"},
                      {"TERM", "xterm"},
                      {"TOLVEK_API_KEY", ""},
                      {"TOLVEK_API_URL", ""},
                      {"PATH", std::getenv("PATH")}});
  ASSERT_TRUE(session.wait_for("Enter your tolvek API key")) << session.output();
  // Wait until the hidden prompt is ready before pressing Enter, so the input is not typed ahead
  // of it.
  ASSERT_TRUE(session.wait_echo_off());
  session.type("\r");
  ASSERT_TRUE(session.wait_for("Sign in via your browser now?")) << session.output();
  session.type("\r");
  ASSERT_TRUE(session.wait_for("Use project Shop (42)?")) << session.output();
  session.type("\r");
  EXPECT_EQ(session.wait_exit(), 0) << session.output();

  const std::string& out = session.output();
  // The lines end in \r\n because the terminal turns each newline into that pair on output.
  for (const char* line : {"  Opening browser to https://example.test/device\r\n",
                           "  If the browser doesn't open, visit https://example.test/device and enter the code:\r\n",
                           "    QRST-5678\r\n", "  Waiting for approval...\r\n", "  ● Signed in · dev@example.test\r\n",
                           "  ● API key · via browser sign-in\r\n", "  ● Project linked · Shop (42)\r\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(out.find("tv-issued"), std::string::npos) << "the key is never shown";
  // One line in the record means the browser was opened once, with the complete address.
  EXPECT_EQ(programs.recorded(), "https://example.test/device?code=QRST-5678\n");
  // Stops the handlers first, since authorization is read without a lock.
  platform.stop();
  // The key from the sign-in was itself checked with the platform, as a bearer token, like one
  // typed by hand.
  EXPECT_EQ(authorization, "Bearer tv-issued");
  // One pending reply and one success: polling ends as soon as the key arrives.
  EXPECT_EQ(polls.load(), 2);
  // Loaded in this process through the config library, which finds the file the wizard wrote
  // because both use the same temporary home.
  Value global = config::load_config();
  EXPECT_EQ(global["api_key"], "tv-issued");
  EXPECT_EQ(global["api_url"], platform.url());
}

}  // namespace
}  // namespace tolvek::testing
