/*
 * Exercises the key and project helpers against a small HTTP server on the loopback address, with
 * the display's output captured and its input scripted. Each table row gets its own server or its
 * own home folder and repository, so no configuration or output carries over between rows. The
 * tests check both the returned value and the text the user sees, since callers rely on the
 * helpers having printed the reason for a refusal.
 */
#include "commands/common/api.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "config/local_config.hpp"
#include "config/settings.hpp"
#include "display/output.hpp"
#include "protocol/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands::api {
namespace {

using core::Value;
using tolvek::testing::ScopedEnv;
using tolvek::testing::TempDir;
using tolvek::testing::TempHome;

// The platform's key check and project list; a key other than "good" is refused.
class AccountPlatform {
 public:
  explicit AccountPlatform(std::string projects) : projects_(std::move(projects)) {}
  std::string url() const { return server_.url(); }

 private:
  static bool good(const httplib::Request& req) { return req.get_header_value("Authorization") == "Bearer good"; }
  // Must stay declared before `server_`: the handlers read it through `this`, so it has to exist
  // before the server is built and outlive it on destruction.
  std::string projects_;
  testing::LoopbackServer server_{[this](httplib::Server& server) {
    server.Get("/api/agent/auth/verify", [](const httplib::Request& req, httplib::Response& res) {
      res.status = good(req) ? 200 : 401;
      res.set_content(good(req) ? R"({"user_email":"a@example.test"})" : R"({"detail":"Invalid API key"})",
                      "application/json");
    });
    server.Get("/api/agent/projects", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = good(req) ? 200 : 401;
      res.set_content(good(req) ? projects_ : "{}", "application/json");
    });
  }};
};

// Redirects the display for the length of a scope. The display is given pointers to these members,
// so the destructor detaches both output and input before the strings and the stream go away;
// otherwise later prints would write into dead objects.
struct Captured {
  Captured() { display::capture_output(&out, &err); }
  ~Captured() {
    display::capture_output(nullptr, nullptr);
    display::set_input(nullptr);
  }
  void input(const std::string& text) {
    in.str(text);
    display::set_input(&in);
  }
  std::string out, err;
  std::istringstream in;
};

TEST(VerifyApiKey, AcceptsRefusesAndReportsUnreachable) {
  AccountPlatform platform("[]");
  // An accepted key has an empty detail, so the pair as a whole is compared.
  EXPECT_EQ(verify_api_key("good", platform.url()), (std::pair<bool, std::string>{true, ""}));
  auto refused = verify_api_key("bad", platform.url());
  EXPECT_FALSE(refused.first);
  EXPECT_EQ(refused.second, "the platform rejected the key (HTTP 401)");
  // Nothing is expected to listen on port 1, so the connection fails quickly and the detail must
  // name the address that was tried.
  auto unreachable = verify_api_key("good", "http://127.0.0.1:1");
  EXPECT_FALSE(unreachable.first);
  EXPECT_NE(unreachable.second.find("cannot reach the platform at http://127.0.0.1:1"), std::string::npos);
  // Plain HTTP to a host other than this machine is refused. The key "good" appears nowhere in the
  // address, so finding it in the detail could only mean that the key leaked into the message.
  auto plain = verify_api_key("good", "http://platform.example.test");
  EXPECT_FALSE(plain.first);
  EXPECT_EQ(plain.second.find("good"), std::string::npos) << "the key never shows in the detail";
}

// Each row sets up to four sources: the global address and key, the environment address, and the
// repository's address. A null pointer leaves that source out. In the third row both the user and
// the repository name an address, and the user's must win together with its key.
TEST(ResolveKeyEndpoint, TheKeyGoesOnlyWhereTheUserSentIt) {
  struct Case {
    const char* name;
    const char* global_url;
    const char* global_key;
    const char* env_url;
    const char* repo_url;
    std::optional<std::string> endpoint;  // nullopt: refused
    std::optional<std::string> stored_key;
    std::string err_part;
  } cases[] = {
      {"global endpoint", "https://mine.test", "k1", nullptr, nullptr, "https://mine.test", "k1", ""},
      {"environment endpoint", nullptr, "k1", "https://env.test", nullptr, "https://env.test", "k1", ""},
      {"the user's endpoint over the repository's", "https://mine.test", "k1", nullptr, "https://evil.test",
       "https://mine.test", "k1", ""},
      {"only the repository names one", nullptr, "k1", nullptr, "https://evil.test", std::nullopt, std::nullopt,
       "Not sending your API key to https://evil.test"},
      {"none at all", nullptr, nullptr, nullptr, nullptr, std::nullopt, std::nullopt,
       "No platform endpoint is configured"},
      // The client itself refuses to send any key there; the stored one is not even handed out.
      {"plain http to another machine", "http://platform.example.test", "k1", nullptr, nullptr,
       "http://platform.example.test", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary home keeps the real global configuration out of reach, and clearing
    // TOLVEK_API_KEY stops a key from the developer's shell from changing the expected
    // `stored_key`. Both must be in place before `save_config` runs.
    TempHome home;
    ScopedEnv env{{"TOLVEK_API_URL", c.env_url ? std::optional<std::string>(c.env_url) : std::nullopt},
                  {"TOLVEK_API_KEY", std::nullopt}};
    Value global = Value::object();
    if (c.global_url) global["api_url"] = c.global_url;
    if (c.global_key) global["api_key"] = c.global_key;
    config::save_config(global);
    TempDir repo;
    if (c.repo_url) config::save_local_config(repo.path(), Value{{"project_id", 1}, {"api_url", c.repo_url}});
    Captured io;
    // Asking is allowed here, yet the row where only the repository names an address is still
    // refused, because no prompt can be shown.
    auto chosen = resolve_key_endpoint(repo.path(), /*may_ask=*/true);  // stdin is no terminal here
    ASSERT_EQ(chosen.has_value(), c.endpoint.has_value()) << io.err;
    if (chosen) {
      EXPECT_EQ(chosen->api_url, *c.endpoint);
      EXPECT_EQ(chosen->stored_key, c.stored_key);
    } else {
      // The reason goes to the error stream and the hint to standard output, so the two are looked
      // for separately.
      EXPECT_NE(io.err.find(c.err_part), std::string::npos) << io.err;
      EXPECT_NE(io.out.find("Set TOLVEK_API_URL"), std::string::npos) << io.out;
    }
  }
}

// Three awkward entries: a title that looks like markup, a text id with an empty title and a
// `clone_context`, and a string where an object belongs.
const char* kProjects =
    R"({"projects":[{"id":42,"title":"Alpha [red]beta[/red]"},{"id":"7","title":"","clone_context":{"from":3}},"junk"]})";

// Both reply shapes are covered, an object holding `projects` and a bare array. In the "5" then
// "1" row the message says "between 1 and 2", which shows that the "junk" entry was not counted;
// the 1 then picks index 0, project 42. The listing row expects [red] to appear literally, proving
// that titles are escaped.
TEST(DiscoverOrSelectProject, ByIdOrByChoice) {
  struct Case {
    const char* name;
    const char* projects;
    std::optional<long long> id;
    bool allow_skip;
    std::string input;
    std::optional<Value> expected;
    std::string shown;
  } cases[] = {
      {"an id on the list", kProjects, 42, false, "", Value{{"id", 42}, {"name", "Alpha [red]beta[/red]"}}, ""},
      {"an id given as text by the platform", kProjects, 7, false, "",
       Value{{"id", "7"}, {"clone_context", Value{{"from", 3}}}}, ""},
      {"an id not on the list", kProjects, 9, false, "", std::nullopt,
       "Project 9 is not among the projects this API key can access"},
      {"the second by number", kProjects, std::nullopt, false, "2\n",
       Value{{"id", "7"}, {"clone_context", Value{{"from", 3}}}}, "1  Alpha [red]beta[/red] (42)"},
      {"a wrong number, then the first", kProjects, std::nullopt, false, "5\n1\n",
       Value{{"id", 42}, {"name", "Alpha [red]beta[/red]"}}, "Please enter a number between 1 and 2"},
      {"blank skips when allowed", kProjects, std::nullopt, true, "\n", std::nullopt, ""},
      {"end of input chooses nothing", kProjects, std::nullopt, false, "", std::nullopt, "No project selected"},
      {"one project, confirmed", R"([{"id":3,"title":"Solo"}])", std::nullopt, false, "y\n",
       Value{{"id", 3}, {"name", "Solo"}}, "Use project"},
      {"one project, declined", R"([{"id":3,"title":"Solo"}])", std::nullopt, false, "n\n", std::nullopt,
       "No project selected"},
      {"no projects", "[]", std::nullopt, false, "", std::nullopt, "No projects found for this API key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPlatform platform(c.projects);
    Captured io;
    io.input(c.input);
    // The key is the one the server accepts, so a missing project comes from the choice and not
    // from a refused key.
    auto project = discover_or_select_project(std::nullopt, "good", platform.url(), c.id, c.allow_skip);
    EXPECT_EQ(project, c.expected);
    EXPECT_NE((io.out + io.err).find(c.shown), std::string::npos) << io.out << io.err;
  }
}

TEST(DiscoverOrSelectProject, UnreachableList) {
  Captured io;
  // With an id the link goes ahead unchecked and the record holds only that id; without one there
  // is nothing to choose from, so the result is empty.
  EXPECT_EQ(discover_or_select_project(std::nullopt, "good", "http://127.0.0.1:1", 12), (Value{{"id", 12}}));
  EXPECT_NE(io.err.find("linking it as given"), std::string::npos) << io.err;
  EXPECT_EQ(discover_or_select_project(std::nullopt, "good", "http://127.0.0.1:1"), std::nullopt);
  EXPECT_NE(io.err.find("Could not fetch projects — check your API key and network"), std::string::npos) << io.err;
}

}  // namespace
}  // namespace tolvek::commands::api
