// The `spec`, `docs` and `context` groups as the desktop app and developers run them: the real
// binary, a real git repository, a temporary home folder and a loopback platform.
#include <gtest/gtest.h>

#include <atomic>

#include "config/paths.hpp"
#include "core/json.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

class ContentCliEndToEnd : public ::testing::Test {
 protected:
  TolvekRun tolvek(const std::vector<std::string>& args, const std::string& api_url = "",
                   const std::string& api_key = "") {
    return run_tolvek(args, repo.path(), std::nullopt,
                      {{"HOME", home.path().string()},
                       {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                       {"TOLVEK_API_KEY", api_key},
                       {"TOLVEK_API_URL", api_url}});
  }
  core::Value data(const TolvekRun& run) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return core::parse_json(run.out)["data"];
  }
  TempDir home;
  GitRepo repo;
};

TEST_F(ContentCliEndToEnd, SpecNewScaffoldsOnce) {
  TolvekRun created = tolvek({"spec", "new", "add-payments"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  EXPECT_TRUE(fs::is_regular_file(repo.path() / ".tolvek/changes/add-payments/deltas/add-payments.md"));
  repo.write(".tolvek/changes/add-payments/proposal.md", "mine\n");
  TolvekRun again = tolvek({"spec", "new", "add-payments"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(read_raw(repo.path() / ".tolvek/changes/add-payments/proposal.md"), "mine\n");
}

TEST_F(ContentCliEndToEnd, PolledViewsAnswerWhileThePlatformIsDown) {
  std::atomic<int> requests{0};
  LoopbackServer platform([&](httplib::Server& server) {
    server.Get("/api/agent/projects/7/specs", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 502;
    });
  });
  write_raw(paths::local_config(repo.path()), "project_id: 7\n");
  const std::vector<std::vector<std::string>> polls = {
      {"spec", "show", "--json"}, {"spec", "list", "--json"}, {"spec", "show", "auth", "--json"},
      {"docs", "show", "architecture", "--project", "--json"}};
  for (const auto& poll : polls) {
    core::Value answer = data(tolvek(poll, platform.url(), "k"));
    EXPECT_EQ(answer["available"], false) << poll[1];
    EXPECT_TRUE(answer["reason"].is_string()) << poll[1];
  }
  EXPECT_EQ(requests, 1);  // asked once; the later polls back off

  platform.stop();
  fs::remove(repo.path() / ".tolvek/.platform/.specs-fetch-failed");
  for (const auto& poll : polls) {
    EXPECT_EQ(data(tolvek(poll, platform.url(), "k"))["available"], false) << poll[1];
  }
}

TEST_F(ContentCliEndToEnd, PolledViewsServeTheCacheTheyFilled) {
  LoopbackServer platform([&](httplib::Server& server) {
    server.Get("/api/agent/projects/7/specs", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer k") {
        res.status = 401;
        return;
      }
      res.set_content(R"({"specs":[{"domain":"auth","content":"# Auth \u00e9","updated_at":"2026-03-01"}],
                          "canonical_docs":[{"name":"architecture","content":"# Arch","updated_at":"2026-03-02"}]})",
                      "application/json");
    });
  });
  write_raw(paths::local_config(repo.path()), "project_id: 7\n");
  TolvekRun shown = tolvek({"spec", "show", "auth", "--json"}, platform.url(), "k");
  EXPECT_EQ(shown.out,
            "{\"v\":1,\"data\":{\"available\":true,\"domain\":\"auth\",\"content\":\"# Auth \\u00e9\","
            "\"updated_at\":\"2026-03-01\",\"reason\":null}}\n");
  platform.stop();
  EXPECT_EQ(data(tolvek({"docs", "show", "architecture", "--project", "--json"}))["content"], "# Arch");
  EXPECT_EQ(data(tolvek({"spec", "list", "--json"}))["specs"][0]["domain"], "auth");
}

// Texts from the platform reach the output without their control sequences, also off a terminal
// (output an agent shows to its user, a file printed later): the spec shown and the detail of a
// refused request.
TEST_F(ContentCliEndToEnd, PlatformTextsLoseTheirControlSequences) {
  LoopbackServer platform([&](httplib::Server& server) {
    server.Get("/api/agent/projects/7/specs/auth", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"content":"# Auth\u001b]0;owned\u0007\n\u001b[2Jbody\u009b31m"})", "application/json");
    });
    server.Get("/api/agent/projects/7/specs/billing", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content(R"({"detail":"denied\u001b[8m hidden"})", "application/json");
    });
  });
  write_raw(paths::local_config(repo.path()), "project_id: 7\n");
  const TolvekRun shown = tolvek({"spec", "show", "auth"}, platform.url(), "k");
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("# Auth]0;owned\n[2Jbody31m"), std::string::npos) << shown.out;
  const TolvekRun refused = tolvek({"spec", "show", "billing"}, platform.url(), "k");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("denied[8m hidden"), std::string::npos) << refused.err;
  for (const TolvekRun* run : {&shown, &refused}) {
    for (const char* control : {"\x1b", "\x07", "\xc2\x9b"}) {
      EXPECT_EQ((run->out + run->err).find(control), std::string::npos);
    }
  }
}

TEST_F(ContentCliEndToEnd, ContextStatusAndShow) {
  TolvekRun status = tolvek({"context", "status", "--json"});
  EXPECT_EQ(status.out,
            "{\"v\":1,\"data\":{\"mode\":\"local\",\"personal_counts\":{\"rules\":0,\"memories\":0,\"skills\":0},"
            "\"connected\":null}}\n");
  TolvekRun show = tolvek({"context", "show"});
  EXPECT_EQ(show.exit_code, 1);
  EXPECT_EQ(show.out, "No agent context cached. Run 'tolvek sync' first.\n");
}

}  // namespace
}  // namespace tolvek::testing
