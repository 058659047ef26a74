// The interactive prompts of connect on a real pseudo-terminal: the hidden key prompt and the
// question before a key goes to an endpoint only the repository names.
#include <gtest/gtest.h>

#include "config/local_config.hpp"
#include "config/settings.hpp"
#include "core/value.hpp"
#include "support/loopback_server.hpp"
#include "support/pty_session.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

using core::Value;

// Starts connect on a pseudo-terminal against a platform that refuses every key. A key that is
// sent therefore ends in a verification failure, which the tests can tell apart from a key that
// was never sent.
class AuthPromptsEndToEnd : public ::testing::Test {
 protected:
  // Without a project configuration connect stops before it prompts. The body runs after all
  // members are built, so repo already exists here.
  AuthPromptsEndToEnd() { config::save_local_config(repo.path(), Value{{"harness", Value::object()}}); }
  // Key and endpoint are set to empty so that values from the developer's own environment cannot
  // skip a prompt. Entries in extra are applied last and replace these defaults.
  std::unique_ptr<PtySession> start_connect(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env{{"NO_COLOR", "1"},
                                           {"TERM", "xterm"},
                                           {"HOME", home.path().string()},
                                           {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                                           {"TOLVEK_API_KEY", ""},
                                           {"TOLVEK_API_URL", ""}};
    for (const auto& [name, value] : extra) env[name] = value;
    return std::make_unique<PtySession>(std::vector<std::string>{tolvek_binary(), "connect"}, repo.path(), env);
  }
  TempHome home;
  GitRepo repo;
  // Written by the server's thread without a lock, so read it only after platform.stop(). It is
  // declared before platform because the handler uses it.
  int verifications = 0;
  LoopbackServer platform{[this](httplib::Server& server) {
    server.Get("/api/agent/auth/verify", [this](const httplib::Request&, httplib::Response& res) {
      ++verifications;
      res.status = 401;
      res.set_content("{}", "application/json");
    });
  }};
};

TEST_F(AuthPromptsEndToEnd, HiddenKeyPrompt) {
  struct Case {
    const char* name;
    std::string keys;
    // 130 is the shell convention for an interrupt, 128 plus signal number 2.
    int status;
    std::string shown;
  } cases[] = {
      {"Ctrl-C puts echo back and ends as an interrupt", "\x03", 130, ""},
      {"Ctrl-D is an empty key", "\x04", 1, "API key is required. Get one at "},
      {"a typed key is not echoed", "typed-secret\r", 1, "API key verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The endpoint comes from the environment, so no question about a repository's address
    // precedes the key prompt.
    auto session = start_connect({{"TOLVEK_API_URL", platform.url()}});
    ASSERT_TRUE(session->wait_for("Enter your tolvek API key: ")) << session->output();
    // Typing earlier would let the terminal itself echo the key, and the check for "typed-secret"
    // below would fail for the wrong reason.
    ASSERT_TRUE(session->wait_echo_off()) << "echo is off while the key is typed";
    session->type(c.keys);
    EXPECT_EQ(session->wait_exit(), c.status) << session->output();
    // For Ctrl-C the expected text is empty and is found in any output, so that case rests on the
    // exit status and the terminal settings.
    EXPECT_NE(session->output().find(c.shown), std::string::npos) << session->output();
    EXPECT_EQ(session->output().find("typed-secret"), std::string::npos) << session->output();
    // Echo must be back on however the prompt ended, or the user's shell would stay silent
    // afterwards.
    EXPECT_EQ(session->settings().c_lflag, session->initial_settings().c_lflag);
  }
}

TEST_F(AuthPromptsEndToEnd, AnEndpointOnlyTheRepositoryNamesNeedsAYes) {
  // Only the repository names this address: start_connect leaves TOLVEK_API_URL empty and no
  // global configuration is written.
  config::save_local_config(repo.path(), Value{{"api_url", platform.url()}});
  struct Case {
    const char* name;
    std::string answer;
    bool asks_for_key;
  } cases[] = {
      {"yes", "y\r", true},
      {"no", "n\r", false},
      {"blank takes no", "\r", false},
      {"end of input is no answer", "\x04", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = start_connect();
    ASSERT_TRUE(session->wait_for("Send your API key to " + platform.url() + "?")) << session->output();
    session->type(c.answer);
    if (c.asks_for_key) {
      ASSERT_TRUE(session->wait_for("Enter your tolvek API key: ")) << session->output();
      ASSERT_TRUE(session->wait_echo_off());
      session->type("k\r");
      // Yes and no both end with 1, since the platform refuses the key. The message and the
      // request count tell the two paths apart.
      EXPECT_EQ(session->wait_exit(), 1);
      EXPECT_NE(session->output().find("API key verification failed"), std::string::npos) << session->output();
    } else {
      EXPECT_EQ(session->wait_exit(), 1);
      EXPECT_NE(session->output().find("Not sending your API key to " + platform.url()), std::string::npos)
          << session->output();
      EXPECT_EQ(session->output().find("Enter your tolvek API key"), std::string::npos);
    }
  }
  platform.stop();
  // Four sessions ran but only the "yes" one may have sent a key, hence exactly one verification.
  EXPECT_EQ(verifications, 1);
}

}  // namespace
}  // namespace tolvek::testing
