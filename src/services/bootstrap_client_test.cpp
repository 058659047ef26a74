/*
 * Runs the bootstrap against a loopback HTTP server that records what it receives, then once
 * against an address where nothing is expected to listen. Each case checks both the returned bool
 * and the request sent, so a refused call must still have carried the right path, key and body.
 */
#include "services/bootstrap_client.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/loopback_server.hpp"

namespace tolvek::services::bootstrap {
namespace {

using core::Value;

TEST(RunBootstrap, TrueOnlyWhenThePlatformCompletesIt) {
  struct Case {
    const char* name;
    int status;
    std::string reply;
    bool ok;
  } cases[] = {
      {"completed", 200, R"({"ok":true,"reconciled":3})", true},
      {"empty success", 204, "", true},
      {"reported failure", 200, R"({"ok":false,"error":"clone gone"})", false},
      {"refused", 403, R"({"detail":"no access"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path, body, authorization;
    testing::LoopbackServer server([&](httplib::Server& s) {
      s.Post(R"(/api/agent/projects/.*/bootstrap)", [&](const httplib::Request& req, httplib::Response& res) {
        // The raw target is recorded because the check below needs the path before
        // percent-decoding.
        path = req.target;
        body = req.body;
        authorization = req.get_header_value("Authorization");
        res.status = c.status;
        res.set_content(c.reply, "application/json");
      });
    });
    BootstrapRequest request;
    // The slash must arrive as %2F, or the id would split into two path segments.
    request.project_id = "p/7";
    request.api_key = "k";
    request.api_url = server.url();
    request.repo_root = "/work/shop";
    request.clone_context = Value{{"source_project", 3}};
    EXPECT_EQ(run_bootstrap(request), c.ok);
    EXPECT_EQ(path, "/api/agent/projects/p%2F7/bootstrap");
    EXPECT_EQ(authorization, "Bearer k");
    // Comparing parsed values keeps key order and spacing out of the test.
    EXPECT_EQ(core::parse_json(body),
              (Value{{"clone_context", Value{{"source_project", 3}}}, {"refresh", true}, {"repo_name", "shop"}}));
  }
  BootstrapRequest unreachable;
  unreachable.project_id = 1;
  unreachable.api_url = "http://127.0.0.1:1";
  EXPECT_FALSE(run_bootstrap(unreachable));
}

}  // namespace
}  // namespace tolvek::services::bootstrap
