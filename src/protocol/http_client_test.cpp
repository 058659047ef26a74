#include "protocol/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/loopback_server.hpp"

namespace tolvek::protocol {
namespace {

// A loopback platform that records the last request it saw.
class FakePlatform {
 public:
  std::string url() const { return server_.url() + "/"; }
  std::string authorization, query_scope, query_scope_id, query_rule_type, body;

 private:
  void remember(const httplib::Request& req) {
    authorization = req.get_header_value("Authorization");
    query_scope = req.get_param_value("scope");
    query_scope_id = req.get_param_value("scope_id");
    query_rule_type = req.get_param_value("rule_type");
    body = req.body;
  }
  testing::LoopbackServer server_{[this](httplib::Server& server) {
    server.Get("/api/agent/rules", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.set_content(R"({"rules":[{"slug":"a","ruleType":"principle","name":"A"}]})", "application/json");
    });
    server.Post("/api/agent/rules", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      if (req.body.find("refuse") != std::string::npos) {
        res.status = 403;
        res.set_content(R"({"detail":"not a member of this team"})", "application/json");
        return;
      }
      res.status = 201;
      res.set_content(R"({"slug":"b","operation":"created"})", "application/json");
    });
  }};
};

TEST(HttpClient, FetchesScopedRulesWithCredentialAndFilters) {
  FakePlatform platform;
  Value reply = fetch_scoped_rules("project", 42, "secret-key", platform.url(), std::string("adr"));
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["rules"][0]["slug"], "a");
  EXPECT_EQ(platform.authorization, "Bearer secret-key");
  EXPECT_EQ(platform.query_scope, "project");
  EXPECT_EQ(platform.query_scope_id, "42");
  EXPECT_EQ(platform.query_rule_type, "adr");
}

TEST(HttpClient, WritesRuleAndReportsRefusalWithoutTheKey) {
  FakePlatform platform;
  Value created = write_scoped_rule("team", nullptr, "k", platform.url(), Value{{"name", "x"}});
  EXPECT_EQ(created["operation"], "created");
  EXPECT_NE(platform.body.find("\"scope\":\"team\""), std::string::npos);

  try {
    write_scoped_rule("team", 7, "very-secret", platform.url(), Value{{"name", "refuse"}});
    FAIL() << "a refused request must raise";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.status, 403);
    EXPECT_NE(std::string(e.what()).find("not a member of this team"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("very-secret"), std::string::npos);
  }
}

TEST(HttpClient, RefusesUnsafeOrMissingEndpoints) {
  struct Case {
    std::string url;
    std::string key;
    bool loopback;
  };
  const Case cases[] = {
      {"http://platform.example.com", "k", false},
      {"", "k", false},
      {"ftp://127.0.0.1", "k", true},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(fetch_scoped_rules("team", nullptr, c.key, c.url), PlatformError) << c.url;
  }
  EXPECT_TRUE(is_loopback_endpoint("http://localhost:8000"));
  EXPECT_TRUE(is_loopback_endpoint("http://127.0.0.5/api"));
  EXPECT_TRUE(is_loopback_endpoint("http://[::1]:9/"));
  EXPECT_FALSE(is_loopback_endpoint("http://127.example.com"));
}

TEST(HttpClient, UnreachableHostIsAPlatformError) {
  // Port 9 on loopback: nothing listens there.
  EXPECT_THROW(fetch_scoped_rules("team", nullptr, "", "http://127.0.0.1:9"), PlatformError);
}

TEST(HttpClient, PercentEncodesPathSegmentsAndQueryValues) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  for (const Case& c : {Case{"auth", "auth"}, Case{"a b/../c", "a%20b%2F..%2Fc"}, Case{"x?y=1&z#", "x%3Fy%3D1%26z%23"},
                        Case{"caf\u00e9~_-.", "caf%C3%A9~_-."}}) {
    EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
  }

  std::string path, scope;
  testing::LoopbackServer server([&](httplib::Server& s) {
    s.Get(R"(/api/agent/projects/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      path = req.target;
      res.set_content(R"({"content":"x"})", "application/json");
    });
    s.Get("/api/agent/skills", [&](const httplib::Request& req, httplib::Response& res) {
      scope = req.get_param_value("scope");
      res.set_content(R"([{"slug":"a"}])", "application/json");
    });
  });
  EXPECT_EQ(fetch_spec_content("k", server.url(), "p/1", "../auth")["content"], "x");
  EXPECT_EQ(path, "/api/agent/projects/p%2F1/specs/..%2Fauth");
  EXPECT_TRUE(fetch_scoped_skills("team", nullptr, "k", server.url()).is_array());
  EXPECT_EQ(scope, "team");
}

TEST(HttpClient, PolledSpecReadsGiveUpQuickly) {
  // A platform that accepts the connection and never answers.
  testing::LoopbackServer server([](httplib::Server& s) {
    s.Get("/api/agent/projects/7/specs", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      res.set_content("{}", "application/json");
    });
  });
  EXPECT_THROW(fetch_specs_list("k", server.url(), 7, std::chrono::milliseconds(50)), PlatformError);
}

}  // namespace
}  // namespace tolvek::protocol
