/*
 * Runs the HTTP client against small servers started on loopback inside the test process, so that
 * paths, queries, headers and replies pass through real HTTP parsing. A test sets up a fake
 * platform, calls one client function with its URL, then compares the returned value or the
 * exception with what was expected, and often the recorded request too. Handlers write into fields
 * owned by the test or the fake, so those fields must outlive the server, and a canned reply must
 * be set before the call. Failures surface as PlatformError or the more specific
 * SystemAmbiguityError, while list_projects gives std::nullopt instead.
 */
#include "protocol/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/json.hpp"
#include "support/loopback_server.hpp"

namespace tolvek::protocol {
namespace {

// A loopback platform that records the last request it saw.
class FakePlatform {
 public:
  // Ends in a slash, so the exact routes below match only if the client joins base URL and path
  // without doubling it: "//api/agent/rules" would find no handler.
  std::string url() const { return server_.url() + "/"; }
  std::string authorization, query_scope, query_scope_id, query_rule_type, body;

 private:
  // A parameter that was not sent reads back as an empty string here, so these fields cannot tell
  // a missing parameter from an empty one; FakeHistoryPlatform keeps the whole parameter map for
  // that purpose.
  void remember(const httplib::Request& req) {
    authorization = req.get_header_value("Authorization");
    query_scope = req.get_param_value("scope");
    query_scope_id = req.get_param_value("scope_id");
    query_rule_type = req.get_param_value("rule_type");
    body = req.body;
  }
  // Declared after the strings its handlers write, and it has to stay so: members are built in
  // order and destroyed in reverse, which means the server is gone before the strings are.
  testing::LoopbackServer server_{[this](httplib::Server& server) {
    server.Get("/api/agent/rules", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.set_content(R"({"rules":[{"slug":"a","ruleType":"principle","name":"A"}]})", "application/json");
    });
    server.Post("/api/agent/rules", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      // The word anywhere in the body triggers the refusal; a test gets it by naming its rule
      // "refuse".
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
  // The fake ignores the filter and answers with a "principle" rule although "adr" is asked for,
  // because the checks concern what was sent, not how a platform filters. The numeric scope id 42
  // must arrive as the text "42".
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
  // The value passed in holds just a name, so the scope in the body must have been merged in by
  // write_scoped_rule. The search text has no space after the colon, which ties the check to a
  // compact JSON body.
  EXPECT_NE(platform.body.find("\"scope\":\"team\""), std::string::npos);

  try {
    write_scoped_rule("team", 7, "very-secret", platform.url(), Value{{"name", "refuse"}});
    FAIL() << "a refused request must raise";
  } catch (const PlatformError& e) {
    // The refusal must keep the platform's status and its "detail" text, while the credential used
    // for the call must not leak into a message that may end up on a screen or in a log.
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
  // Plain http is refused for a host that is not loopback, and a scheme other than http is refused
  // even on loopback. Both count as PlatformError, so a caller needs no separate handler for a bad
  // endpoint.
  for (const auto& c : cases) {
    EXPECT_THROW(fetch_scoped_rules("team", nullptr, c.key, c.url), PlatformError) << c.url;
  }
  EXPECT_TRUE(is_loopback_endpoint("http://localhost:8000"));
  EXPECT_TRUE(is_loopback_endpoint("http://127.0.0.5/api"));
  EXPECT_TRUE(is_loopback_endpoint("http://[::1]:9/"));
  EXPECT_FALSE(is_loopback_endpoint("http://127.example.com"));
}

// A connection that cannot be made must arrive as the same exception type as an HTTP refusal, so
// callers handle both in one place.
TEST(HttpClient, UnreachableHostIsAPlatformError) {
  // Port 9 on loopback: nothing listens there.
  EXPECT_THROW(fetch_scoped_rules("team", nullptr, "", "http://127.0.0.1:9"), PlatformError);
}

TEST(HttpClient, PercentEncodesEverythingButUnreservedCharacters) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // A space becomes %20 rather than "+", and a literal "+" becomes %2B, since query decoders
  // commonly read "+" as a space. The percent sign is itself encoded, so passing text that is
  // already encoded would encode it twice.
  EXPECT_EQ(percent_encode("a b/c?d&e=f#g%h+i"), "a%20b%2Fc%3Fd%26e%3Df%23g%25h%2Bi");
  // Encoding works on UTF-8 bytes, not on characters: U+00FC is the two bytes C3 BC and gives two
  // escapes.
  EXPECT_EQ(percent_encode("\u00fc"), "%C3%BC");
  EXPECT_EQ(percent_encode(""), "");
}

// A loopback platform answering the change-history requests; it records what it was asked.
class FakeHistoryPlatform {
 public:
  std::string url() const { return server_.url(); }
  // Lets a test shut the server down before it reads the recorded fields, so that no handler is
  // still running then.
  void stop() { server_.stop(); }
  std::string path, authorization, raw_query;
  httplib::Params params;
  // Status and reply are read when a request arrives, so a test can change them after construction
  // as long as it does so before the call.
  int status = 200;
  std::string reply = R"({"changes": [], "runs": [], "extra": {"kept": true}})";

 private:
  testing::LoopbackServer server_{[this](httplib::Server& server) {
    // One route serves both kinds of history. The second group takes a segment of any characters
    // but a slash, so it matches a numeric id as well as "auto".
    server.Get(R"(/api/agent/(projects|systems)/([^/]+)/changes)",
               [this](const httplib::Request& req, httplib::Response& res) {
                 path = req.path;
                 authorization = req.get_header_value("Authorization");
                 params = req.params;
                 // params holds the decoded values, raw_query the text as it travelled, which is
                 // needed to check the escaping itself. Without a question mark, find gives npos,
                 // adding 1 wraps it to 0, and the whole target is kept.
                 raw_query = req.target.substr(req.target.find('?') + 1);
                 res.status = status;
                 res.set_content(reply, "application/json");
               });
  }};
};

// Params is a multimap, so a repeated key yields several values, in the order they were added; an
// absent key yields an empty vector.
std::vector<std::string> values_of(const httplib::Params& params, const std::string& key) {
  std::vector<std::string> values;
  auto [first, last] = params.equal_range(key);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

TEST(HttpClient, GetChangesSendsTheWholeQuery) {
  FakeHistoryPlatform platform;
  ProjectChangesQuery query;
  query.since = "2026-03-01T09:00:00+00:00";
  query.primitive_type = {"element", "data_flow"};
  query.element = "rule.a&b=c d";
  query.source = {"live", "attestation"};
  query.commit = "abc123";
  // Zero is a real limit and must be sent as "0"; a client that tested the number for truth would
  // drop it.
  query.limit = 0;
  query.include_findings = true;
  query.category = {"rules", "security"};
  query.severity = "warning";
  Value doc = get_changes(42, "k", platform.url() + "/", query);
  platform.stop();
  EXPECT_EQ(doc["extra"]["kept"], true);
  EXPECT_EQ(platform.path, "/api/agent/projects/42/changes");
  EXPECT_EQ(platform.authorization, "Bearer k");
  EXPECT_EQ(values_of(platform.params, "since"), std::vector<std::string>{"2026-03-01T09:00:00+00:00"});
  // A list is sent as one key repeated, once for each entry and in the given order, not as one
  // joined value.
  EXPECT_EQ(values_of(platform.params, "primitive_type"), (std::vector<std::string>{"element", "data_flow"}));
  EXPECT_EQ(values_of(platform.params, "element"), std::vector<std::string>{"rule.a&b=c d"});
  EXPECT_EQ(values_of(platform.params, "source"), (std::vector<std::string>{"live", "attestation"}));
  EXPECT_EQ(values_of(platform.params, "commit"), std::vector<std::string>{"abc123"});
  EXPECT_EQ(values_of(platform.params, "limit"), std::vector<std::string>{"0"});
  EXPECT_EQ(values_of(platform.params, "include_findings"), std::vector<std::string>{"true"});
  // The test leaves this flag alone, yet it is expected in the query as "false": flags are sent
  // whatever their value, unlike the optional filters.
  EXPECT_EQ(values_of(platform.params, "include_attestations"), std::vector<std::string>{"false"});
  EXPECT_EQ(values_of(platform.params, "category"), (std::vector<std::string>{"rules", "security"}));
  EXPECT_EQ(values_of(platform.params, "severity"), std::vector<std::string>{"warning"});
  // The decoded values above could look right even with loose escaping, so the raw text is checked
  // too. An unescaped "+" in the time offset could be decoded as a space, and a bare "&" in the
  // element would split it into two parameters.
  EXPECT_NE(platform.raw_query.find("since=2026-03-01T09%3A00%3A00%2B00%3A00"), std::string::npos)
      << platform.raw_query;
  EXPECT_NE(platform.raw_query.find("element=rule.a%26b%3Dc%20d"), std::string::npos) << platform.raw_query;
}

TEST(HttpClient, GetChangesLeavesOutWhatIsNotAsked) {
  FakeHistoryPlatform platform;
  ProjectChangesQuery query;
  query.since = "";
  query.element = "";
  query.commit = "";
  query.severity = "";
  get_changes(7, "k", platform.url(), query);
  platform.stop();
  // Counting the key, rather than comparing its value, shows that the parameter is absent and was
  // not sent with nothing after the equals sign.
  for (const char* key : {"since", "primitive_type", "element", "source", "commit", "limit", "category", "severity"}) {
    EXPECT_FALSE(platform.params.count(key)) << key;
  }
  EXPECT_EQ(values_of(platform.params, "include_findings"), std::vector<std::string>{"false"});
}

TEST(HttpClient, GetSystemChangesByIdOrAuto) {
  FakeHistoryPlatform platform;
  SystemChangesQuery query;
  query.include_surface = true;
  query.primitive_type = {"surface_entry"};
  get_system_changes(12, "k", platform.url(), query);
  EXPECT_EQ(platform.path, "/api/agent/systems/12/changes");
  EXPECT_EQ(values_of(platform.params, "include_surface"), std::vector<std::string>{"true"});
  EXPECT_FALSE(platform.params.count("project_id"));

  // With no system id, the path segment becomes "auto" and the project id travels as a parameter.
  // The first call checked that project_id stays out until it is set; include_findings is not part
  // of a system query at all.
  query.project_id = 42;
  get_system_changes(std::nullopt, "k", platform.url(), query);
  platform.stop();
  EXPECT_EQ(platform.path, "/api/agent/systems/auto/changes");
  EXPECT_EQ(values_of(platform.params, "project_id"), std::vector<std::string>{"42"});
  EXPECT_FALSE(platform.params.count("include_findings"));
}

TEST(HttpClient, AmbiguousSystemCarriesTheCandidates) {
  const struct {
    const char* reply;
    const char* message;
  } cases[] = {
      {R"({"detail": "Project 42 belongs to 2 systems.", "candidate_systems": [
          {"id": 1, "name": "Payments", "description": "Money"}, "junk", {"id": 2}]})",
       "Project 42 belongs to 2 systems."},
      {R"({"detail": {"message": "Several systems.", "candidate_systems": [{"id": 1}, {"id": 2}, {"id": 3}]}})",
       "Several systems."},
  };
  // The candidates may stand beside a text "detail" or inside a "detail" map with its own message,
  // and both shapes must give the same exception. In the first reply the "junk" entry is dropped,
  // so index 1 is the system with id 2, as it is in the second reply.
  for (const auto& c : cases) {
    FakeHistoryPlatform platform;
    platform.status = 409;
    platform.reply = c.reply;
    try {
      get_system_changes(std::nullopt, "k", platform.url(), SystemChangesQuery{});
      ADD_FAILURE() << "an ambiguous system must raise";
    } catch (const SystemAmbiguityError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.status, 409);
      // Stops the test before the index below could run past the end of a shorter list.
      ASSERT_GE(e.candidate_systems.size(), 2u);
      EXPECT_EQ(e.candidate_systems[1]["id"], 2);
    }
  }
}

TEST(HttpClient, ChangeHistoryFailuresArePlatformErrors) {
  const struct {
    int status;
    const char* reply;
    const char* says;
  } cases[] = {
      {404, R"({"detail": "Project not found"})", "Project not found"},
      {409, R"({"detail": "conflict without candidates"})", "HTTP 409"},
      {200, R"([1, 2])", "not a JSON object"},
      {200, "<html>oops</html>", "not JSON"},
  };
  for (const auto& c : cases) {
    FakeHistoryPlatform platform;
    platform.status = c.status;
    platform.reply = c.reply;
    // Both history functions must treat a bad reply alike. A 409 without candidates stays a
    // general error, and a 200 whose body is a list or is not JSON still fails, because a history
    // reply has to be a JSON object.
    for (bool system : {false, true}) {
      try {
        if (system)
          get_system_changes(3, "k", platform.url(), SystemChangesQuery{});
        else
          get_changes(3, "k", platform.url(), ProjectChangesQuery{});
        ADD_FAILURE() << c.reply;
      } catch (const SystemAmbiguityError&) {
        ADD_FAILURE() << "not an ambiguity: " << c.reply;
      } catch (const PlatformError& e) {
        // Handlers are tried in order, so listing the ambiguity first keeps this general handler
        // from taking one and hiding a wrong classification.
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
    }
  }
}

// A reply over the limit is refused whole, whether or not the platform announces its length.
TEST(HttpClient, ReplyOverTheSizeLimitIsAClearError) {
  // Whitespace inside the brackets keeps this valid JSON: 13 + 1000 + 2 = 1015 bytes, above the
  // limit of 512 used below, so size is the sole reason to refuse it.
  const std::string big = "{\"changes\": [" + std::string(1000, ' ') + "]}";
  testing::LoopbackServer platform([&](httplib::Server& server) {
    server.Get("/sized",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "application/json"); });
    server.Get("/streamed", [&](const httplib::Request&, httplib::Response& res) {
      // A chunked reply carries no Content-Length, so the client must count bytes as they arrive.
      // Ten copies make 10150 bytes, which would not parse as one JSON document; the size error
      // must come first.
      res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 10; ++i) sink.write(big.data(), big.size());
        sink.done();
        return true;
      });
    });
  });
  for (const char* path : {"/sized", "/streamed"}) {
    HttpRequest request;
    request.api_url = platform.url();
    request.path = path;
    request.max_reply_bytes = 512;
    try {
      request_json(request);
      ADD_FAILURE() << path;
    } catch (const PlatformError& e) {
      EXPECT_EQ(std::string(e.what()),
                "the platform's reply is larger than 512 bytes, the most this tool reads; narrow the request");
    }
  }
  HttpRequest within;
  within.api_url = platform.url();
  within.path = "/sized";
  // The limit is inclusive: a reply of exactly max_reply_bytes is accepted.
  within.max_reply_bytes = big.size();
  EXPECT_TRUE(request_json(within).is_object());
}

TEST(HttpClient, SpecRequestsEncodeTheirPathSegments) {
  std::string path, scope;
  testing::LoopbackServer server([&](httplib::Server& s) {
    s.Get(R"(/api/agent/projects/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      // The raw target is recorded because the decoded path would hide the escaping. The slash in
      // "p/1" becomes %2F and stays inside its segment, and "../auth" becomes "..%2Fauth", so it
      // cannot climb to another route.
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
  // A top-level list is a valid reply for skills, whereas the change-history functions refuse one.
  EXPECT_TRUE(fetch_scoped_skills("team", nullptr, "k", server.url()).is_array());
  EXPECT_EQ(scope, "team");
}

TEST(HttpClient, PolledSpecReadsGiveUpQuickly) {
  // A platform that accepts the connection and never answers.
  testing::LoopbackServer server([](httplib::Server& s) {
    s.Get("/api/agent/projects/7/specs", [](const httplib::Request&, httplib::Response& res) {
      // The handler sleeps ten times longer than the 50 ms the caller allows, so the timeout fires
      // well before a reply exists, and it must surface as PlatformError.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      res.set_content("{}", "application/json");
    });
  });
  EXPECT_THROW(fetch_specs_list("k", server.url(), 7, std::chrono::milliseconds(50)), PlatformError);
}

TEST(HttpClient, ProjectListInEitherShapeOrNothing) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    // An engaged but empty vector means the platform answered with no projects; std::nullopt means
    // no usable answer. Entries that are not maps, like the 7 in the first case, are dropped
    // without failing the rest.
    std::optional<std::vector<Value>> expected;
  } cases[] = {
      {"wrapped", 200, R"({"projects":[{"id":1,"title":"A"},7,{"id":2}]})",
       std::vector<Value>{Value{{"id", 1}, {"title", "A"}}, Value{{"id", 2}}}},
      {"bare list", 200, R"([{"id":3}])", std::vector<Value>{Value{{"id", 3}}}},
      {"empty", 200, R"({"projects":[]})", std::vector<Value>{}},
      {"refused", 401, R"({"detail":"bad key"})", std::nullopt},
      {"not a list", 200, R"({"projects":"none"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string authorization;
    testing::LoopbackServer server([&](httplib::Server& s) {
      s.Get("/api/agent/projects", [&](const httplib::Request& req, httplib::Response& res) {
        authorization = req.get_header_value("Authorization");
        res.status = c.status;
        res.set_content(c.body, "application/json");
      });
    });
    EXPECT_EQ(list_projects("k", server.url()), c.expected);
    EXPECT_EQ(authorization, "Bearer k");
  }
  // An unreachable platform also gives std::nullopt, where the fetch functions would throw.
  EXPECT_EQ(list_projects("k", "http://127.0.0.1:1"), std::nullopt);
}

TEST(HttpClient, DeviceTokenHandsBackTheGrantErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool returned;
  } cases[] = {
      {"approved", 200, R"({"api_key":"x"})", true},
      {"pending as HTTP 400", 400, R"({"error":"authorization_pending"})", true},
      {"400 without an error code", 400, R"({"detail":"bad"})", false},
      {"server failure", 500, R"({"error":"server_error"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a marker text, so an empty value at the end proves that the handler ran and saw no
    // Authorization header.
    std::string authorization = "unset";
    testing::LoopbackServer server([&](httplib::Server& s) {
      s.Post("/api/auth/device/token", [&](const httplib::Request& req, httplib::Response& res) {
        authorization = req.get_header_value("Authorization");
        res.status = c.status;
        res.set_content(c.body, "application/json");
      });
    });
    // In the device sign-in flow a 400 carrying an "error" code is an ordinary answer, such as
    // "still pending", and goes back to the polling caller as a value. A 400 without that code, or
    // a 500 even with one, is thrown.
    if (c.returned) {
      EXPECT_EQ(request_device_token(server.url(), "d", "tolvek-cli/1"), core::parse_json(c.body));
    } else {
      EXPECT_THROW(request_device_token(server.url(), "d", "tolvek-cli/1"), PlatformError);
    }
    EXPECT_EQ(authorization, "") << "no key travels with the sign-in";
  }
}

}  // namespace
}  // namespace tolvek::protocol
