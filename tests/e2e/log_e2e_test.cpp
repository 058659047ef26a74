// `tolvek log` as a developer or a CI job runs it: the real binary, a temporary repository and
// home folder, and a loopback server playing the platform.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include "config/local_config.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

using core::Value;

// A fixture that can't be read turns into the text "<missing fixture>", so a comparison against it
// fails with the cause in the message instead of throwing here.
std::string history_file(const std::string& name) {
  return core::read_text(source_dir() / "tests/fixtures/history" / name).value_or("<missing fixture>");
}

// The platform's change-history endpoints: one reply for every request, the last request kept.
class HistoryPlatform {
 public:
  // The last request that reached the route below. `params` can hold the same key more than once,
  // so a repeated filter keeps each of its values, and `requests` goes up by one per routed
  // request for as long as the object lives.
  struct Seen {
    std::string path;
    httplib::Params params;
    int requests = 0;
  };

  // Sets the reply for the requests that follow, until the next call. The lock is needed because
  // the handler reads both fields on the server's side while the test runs on its own thread;
  // status and body therefore change together.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  // Hands out a copy made under the lock, so a test can look through it at leisure while the
  // server may already be recording another request.
  Seen seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Values of one query parameter in the last request, in the order they were sent. A parameter
  // that was not sent gives an empty vector, while one sent without text gives a vector with one
  // empty string, so `.empty()` tells the two apart.
  std::vector<std::string> param(const std::string& key) const {
    // The iterators below point into this local copy, so it has to be a named variable that lives
    // as long as the loop.
    const Seen last = seen();
    std::vector<std::string> values;
    auto [first, end] = last.params.equal_range(key);
    for (auto it = first; it != end; ++it) values.push_back(it->second);
    return values;
  }
  std::string url() const { return server_.url(); }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "{}";
  Seen seen_;
  // Keep this member last. Its handler captures `this` and uses the four fields above, so they
  // have to be built before the server exists and destroyed after it is gone.
  LoopbackServer server_{[this](httplib::Server& server) {
    // Accepts GET with exactly one path segment as the id, be it a number or `auto`. A request
    // with another path or method never gets to the handler, so it is neither recorded nor
    // counted.
    server.Get(R"(/api/agent/(projects|systems)/([^/]+)/changes)",
               [this](const httplib::Request& req, httplib::Response& res) {
                 // Held for the whole handler, so that recording the request and choosing its
                 // reply cannot interleave with `answer()` or `seen()`.
                 std::lock_guard lock(mutex_);
                 seen_.path = req.path;
                 seen_.params = req.params;
                 ++seen_.requests;
                 res.status = status_;
                 res.set_content(body_, "application/json");
               });
  }};
};

// GoogleTest builds a new fixture object for each test, so every test starts with its own home,
// repository and platform, and with a request count of zero. The repository is not linked to a
// project until a test asks for it.
class LogEndToEnd : public ::testing::Test {
 protected:
  // Writes the link straight into the repository's local configuration instead of running a setup
  // command. The id 42 is what the tests expect in the request path or in `project_id`.
  void link_project() {
    config::save_local_config(repo.path(), Value{{"project_id", 42}, {"project_name", "Checkout"}});
  }
  // Runs `tolvek log` with the given flags and waits for its result. By default it runs in the
  // repository with a key set; `cwd` moves it elsewhere, and `url_suffix` is appended to the
  // platform's address to try odd spellings of it.
  TolvekRun log(const std::vector<std::string>& args, const std::string& api_key = "secret-key",
                std::optional<fs::path> cwd = std::nullopt, const std::string& url_suffix = "") {
    std::vector<std::string> argv{"log"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Both home variables point into the temporary folder, so the settings of whoever runs the
    // tests stay out of the result.
    return run_tolvek(argv, cwd.value_or(repo.path()), std::nullopt,
                      {{"HOME", home.path().string()},
                       {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                       {"TOLVEK_API_KEY", api_key},
                       {"TOLVEK_API_URL", platform.url() + url_suffix}});
  }
  TempDir home;
  GitRepo repo;
  HistoryPlatform platform;
};

TEST_F(LogEndToEnd, TimelineOfTheLinkedProject) {
  link_project();
  platform.answer(200, history_file("project_changes.json"));
  // The configured address ends in two extra slashes here. They must not end up in the request:
  // the exact path expected below, and the route itself, would not match with them.
  const TolvekRun run = log({}, "secret-key", std::nullopt, "//");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, history_file("project_compact.golden"));
  EXPECT_EQ(run.err, "");

  EXPECT_EQ(platform.seen().path, "/api/agent/projects/42/changes");
  EXPECT_EQ(platform.param("include_findings"), std::vector<std::string>{"true"});
  EXPECT_EQ(platform.param("include_attestations"), std::vector<std::string>{"false"});
  EXPECT_EQ(platform.param("limit"), std::vector<std::string>{"50"});
  // Filters that were not given have to be left out of the query altogether; sent without a value
  // they would show up here as one empty string and fail.
  for (const char* absent : {"primitive_type", "source", "category", "severity", "element", "commit", "pr"}) {
    EXPECT_TRUE(platform.param(absent).empty()) << absent;
  }
  // The window starts seven days before the request.
  const auto since = platform.param("since");
  // Stops the test if the parameter is missing or repeated, because the next lines index its first
  // value.
  ASSERT_EQ(since.size(), 1u);
  const auto start = core::parse_iso(since[0]);
  ASSERT_TRUE(start) << since[0];
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(core::now() - *start).count();
  // The command fixed the start before this clock reading, so the age can't be below 7 * 86400 =
  // 604800 seconds. The 300 seconds on top leave room for a slow machine.
  EXPECT_GE(age, 7 * 86400);
  EXPECT_LT(age, 7 * 86400 + 300);
  // Compares the last six characters: UTC is spelled as a numeric offset, not as `Z`.
  EXPECT_EQ(since[0].substr(since[0].size() - 6), "+00:00");
}

TEST_F(LogEndToEnd, JsonIsThePlatformsDocumentIndentedByTwo) {
  link_project();
  const std::string document = history_file("project_changes.json");
  platform.answer(200, document);
  // The values are picked to strain the query: a type given twice, an element with a space and a
  // slash that must survive URL encoding, and a negative limit that is passed on as typed instead
  // of being refused.
  const TolvekRun run = log({"--json", "--type", "element", "--type", "rule", "--source", "live", "--element", "el 1/2",
                             "--since", "24h", "--limit", "-3"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The expected text comes from the same JSON code the tests link against, so a mistake in that
  // code could cancel itself out. The two literal checks that follow pin the key order, the
  // indentation and the escaping independently.
  EXPECT_EQ(run.out, core::dump_json(core::parse_json(document), core::JsonStyle::Indent2));
  // `rfind` with position 0 can match only at the very start, which makes this a "begins with"
  // test.
  EXPECT_EQ(run.out.rfind("{\n  \"project_id\": 42,\n  \"window\": {\n    \"since\": ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\"primitive_name\": \"Project sync \\u2014 v2\""), std::string::npos);

  // Two `--type` flags become two parameters of the same name, in the order typed.
  EXPECT_EQ(platform.param("primitive_type"), (std::vector<std::string>{"element", "rule"}));
  EXPECT_EQ(platform.param("source"), std::vector<std::string>{"live"});
  EXPECT_EQ(platform.param("element"), std::vector<std::string>{"el 1/2"});
  EXPECT_EQ(platform.param("limit"), std::vector<std::string>{"-3"});
  const auto start = core::parse_iso(platform.param("since").at(0));
  ASSERT_TRUE(start);
  // An upper bound is enough: 24 hours plus the margin is 86700 seconds, far below the default
  // window of 604800, so a `--since` that was ignored would fail here.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(core::now() - *start).count(), 24 * 3600 + 300);
}

// What the platform sent, not what a 64-bit number or a map would make of it.
TEST_F(LogEndToEnd, JsonPassesTheDocumentThroughWhateverItHolds) {
  link_project();
  // The first document has integers beyond 64 bits, which must come out digit for digit, and keys
  // out of alphabetical order: a sorted map would print `ratio` before `total`. A fraction is
  // normalized, though, so 1.50 becomes 1.5. The other rows show that an array, a bare string and
  // padded text are accepted as well, and that the output ends in one newline.
  const struct {
    const char* sent;
    const char* printed;
  } cases[] = {
      {R"({"changes": [], "total": 12345678901234567890123, "ratio": 1.50, "tiny": -98765432109876543210})",
       "{\n  \"changes\": [],\n  \"total\": 12345678901234567890123,\n  \"ratio\": 1.5,\n"
       "  \"tiny\": -98765432109876543210\n}\n"},
      {R"([1, {"a": "\u00e9"}, []])", "[\n  1,\n  {\n    \"a\": \"\\u00e9\"\n  },\n  []\n]\n"},
      {R"("only text")", "\"only text\"\n"},
      {"  {}  ", "{}\n"},
  };
  for (const auto& c : cases) {
    platform.answer(200, c.sent);
    // The same bytes are expected from plain JSON mode, with the gate on, and in system mode. None
    // of these documents has runs, so `--fail-on` finds nothing to trip on and the status stays 0,
    // even where the document is no object.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--json"}, {"--json", "--fail-on", "error"}, {"--system", "4", "--json"}}) {
      const TolvekRun run = log(args);
      EXPECT_EQ(run.exit_code, 0) << c.sent << " " << args.size() << ": " << run.err;
      EXPECT_EQ(run.out, c.printed) << c.sent;
    }
  }
  // The timeline still needs an object.
  platform.answer(200, R"([1])");
  EXPECT_EQ(log({"--system", "4"}).err, "Error: the platform's change history is not a JSON object\n");
}

// The MCP server's get_changes is the same call as `log --json`: the same request for the same
// filters (the window's start aside, taken a moment apart).
TEST_F(LogEndToEnd, TheMcpToolSendsTheRequestOfLogJson) {
  link_project();
  platform.answer(200, R"({"changes": []})");
  // Each row spells one set of filters twice, as tool arguments and as flags. A list argument
  // stands for a repeatable flag, and a boolean for a flag without a value.
  const struct {
    const char* arguments;
    std::vector<std::string> flags;
  } cases[] = {
      {"{}", {}},
      {R"({"commit": "abc123", "since": "2w"})", {"--commit", "abc123", "--since", "2w"}},
      {R"({"limit": 7, "category": ["security"], "severity": "error", "include_attestations": true})",
       {"--limit", "7", "--category", "security", "--severity", "error", "--attestations"}},
  };
  // The parameters are kept sorted by key, so two requests compare equal whatever order their keys
  // were sent in, while the values of a repeated key still have to agree in order. Erasing works
  // on a copy and leaves the recorded request alone.
  auto request_without_start = [&] {
    httplib::Params params = platform.seen().params;
    params.erase("since");
    return std::vector<std::pair<std::string, std::string>>(params.begin(), params.end());
  };
  for (const auto& c : cases) {
    // One JSON-RPC message, ended by the newline that separates messages on standard input. It is
    // the whole input: no `initialize` goes before it, and the server is expected to answer and
    // then exit with 0.
    const std::string call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_changes","arguments":)" +
        std::string(c.arguments) + "}}\n";
    const TolvekRun served = run_tolvek({"mcp", "serve"}, repo.path(), call,
                                        {{"HOME", home.path().string()},
                                         {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                                         {"TOLVEK_API_KEY", "secret-key"},
                                         {"TOLVEK_API_URL", platform.url()}});
    ASSERT_EQ(served.exit_code, 0) << served.err;
    // A tool that fails still answers with a normal result and marks it with `isError`, so the
    // exit status alone would not show that the call went wrong.
    ASSERT_NE(served.out.find("\"isError\":false"), std::string::npos) << served.out;
    // Has to be read before `log` runs, because the platform keeps only the last request.
    const auto from_mcp = request_without_start();
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // An assertion, not an expectation: if `log` failed before sending anything, the platform
    // would still hold the MCP request, and the comparison below would match it against itself.
    ASSERT_EQ(log(args).exit_code, 0);
    EXPECT_EQ(request_without_start(), from_mcp) << c.arguments;
  }
}

TEST_F(LogEndToEnd, ScopeFlagsWidenWhatIsAskedAndShown) {
  link_project();
  platform.answer(200, history_file("project_changes.json"));
  // Naming a commit or a pull request, or asking for detail, also asks for attestations; narrowing
  // by category or picking sections does not. `--pr 0` is in the table because a given 0 must
  // count as given, not as absent.
  const struct {
    std::vector<std::string> args;
    const char* attestations;
    std::vector<std::string> category;
  } cases[] = {
      {{"--commit", "a1b2c3d"}, "true", {}},
      {{"--pr", "0"}, "true", {}},
      {{"--attestations"}, "true", {}},
      {{"-v"}, "true", {}},
      {{"--category", "rules", "--category", "impact"}, "false", {"rules", "impact"}},
      {{"--interop", "--findings"}, "false", {}},
  };
  for (const auto& c : cases) {
    const TolvekRun run = log(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(platform.param("include_attestations"), std::vector<std::string>{c.attestations}) << c.args[0];
    EXPECT_EQ(platform.param("category"), c.category) << c.args[0];
    // In project mode neither the pull request number nor a surface switch is sent as a parameter.
    // `--pr` shows its effect through the attestations and the view, `--interop` not through this
    // parameter.
    EXPECT_TRUE(platform.param("pr").empty());
    EXPECT_TRUE(platform.param("include_surface").empty());
  }
  // --pr shows everything the verbose view shows.
  EXPECT_EQ(log({"--pr", "7"}).out, history_file("project_verbose.golden"));
}

TEST_F(LogEndToEnd, FailOnGatesAtEachSeverityWithAndWithoutJson) {
  link_project();
  // Errors trip both thresholds, since a threshold means "this severity or worse".
  const char* with_error = R"({"runs": [{"commit_sha": "a", "findings": [{"severity": "error", "title": "x"}]}]})";
  // This run lists no single findings, only counts per category. The gate has to read these as
  // well: two warnings pass at `error` and fail at `warning`.
  const char* with_warning = R"({"runs": [{"commit_sha": "a", "findings_summary": {"rules": {"warning": 2}}}]})";
  // Neither `info` nor a severity outside the known ones reaches the lower threshold, so this
  // document passes at both.
  const char* with_info =
      R"({"runs": [{"commit_sha": "a", "findings": [{"severity": "info"}, {"severity": "notice"}]}]})";
  const char* clean = R"({"changes": [], "runs": []})";
  const struct {
    const char* document;
    const char* threshold;
    int status;
  } cases[] = {
      {with_error, "error", 1}, {with_error, "warning", 1}, {with_warning, "error", 0}, {with_warning, "warning", 1},
      {with_info, "error", 0},  {with_info, "warning", 0},  {clean, "error", 0},        {clean, "warning", 0},
  };
  for (const auto& c : cases) {
    platform.answer(200, c.document);
    // The output format must not change the verdict: each row has to give the same exit status in
    // both forms.
    for (bool json : {false, true}) {
      std::vector<std::string> args{"--fail-on", c.threshold};
      if (json) args.push_back("--json");
      const TolvekRun run = log(args);
      EXPECT_EQ(run.exit_code, c.status) << c.document << " at " << c.threshold << (json ? " --json" : "");
      // A tripped gate is no error of the command. It prints its normal output, leaves standard
      // error empty and speaks through the exit status alone.
      EXPECT_EQ(run.err, "");
      if (json)
        EXPECT_EQ(core::parse_json(run.out), core::parse_json(c.document));
      else
        EXPECT_FALSE(run.out.empty());
    }
  }
}

// Misuse is refused before anything is read or asked, even without a credential or a repository.
TEST_F(LogEndToEnd, RejectedOptionCombinationsAreUsageErrors) {
  TempDir outside;
  // In the first row `--system` is followed by another option, so it counts as given without a
  // value and does not swallow `--project-id`. The `=` form binds whatever follows it to the
  // option, which is how an empty value and a negative number get as far as the integer check.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--system", "--project-id", "3"}, "Error: --system and --project-id are mutually exclusive."},
      {{"--system", "5", "--fail-on", "error"},
       "Error: --fail-on is not supported with --system (findings are not fetched in system mode)."},
      {{"--system", "abc"}, "Error: --system expects an integer id or no value (auto-resolve); got 'abc'."},
      {{"--system="}, "Error: --system expects an integer id or no value (auto-resolve); got ''."},
      {{"--system=-4"}, "Error: --system expects an integer id or no value (auto-resolve); got '-4'."},
      {{"--source", "pr"}, "Error: Invalid value for '--source': 'pr' is not one of 'live', 'attestation'."},
      {{"--fail-on", "info"}, "Error: Invalid value for '--fail-on': 'info' is not one of 'error', 'warning'."},
      {{"--limit", "many"}, "Error: Invalid value for '--limit': 'many' is not a valid integer."},
      {{"--since", "a week"},
       "Error: Invalid value for '--since': invalid duration 'a week': use a whole number and a unit"},
  };
  for (const auto& c : cases) {
    const TolvekRun run = log(c.args, "", outside.path());
    // Status 2 is for misuse; failures while running, as in the next test, give 1.
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_EQ(run.out, "");
    // Only a part of the message is searched for, so the text around it may change freely.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // The counter runs through the whole test, so this one check covers all rows.
  EXPECT_EQ(platform.seen().requests, 0);
}

TEST_F(LogEndToEnd, MissingCredentialProjectOrFailedRequestExitsOne) {
  const std::string auth = "Error: This command requires authentication. Run `tolvek auth login`.\n";
  const std::string unlinked = "Error: No project linked. Pass --project-id or run `tolvek setup` in the repo.\n";
  EXPECT_EQ(log({}, "").err, auth);  // the credential is checked before the project
  // A failed run under `--fail-on` exits with 1 just like a tripped gate. A CI job can tell them
  // apart by standard error, which the gate leaves empty.
  EXPECT_EQ(log({"--fail-on", "error"}, "").exit_code, 1);
  TolvekRun run = log({});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, unlinked);
  // Without an id the system is looked up through the linked project, so the same link is needed
  // here.
  EXPECT_EQ(log({"--system"}).err, unlinked);
  EXPECT_EQ(platform.seen().requests, 0);

  link_project();
  platform.answer(500, R"({"detail": "database unavailable"})");
  // Timeline, gated JSON and system mode must fail alike, with the platform's `detail` text in the
  // message. Standard output stays empty even with `--json`, so a consumer is not handed an error
  // as a document.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--json", "--fail-on", "warning"}, {"--system", "4"}}) {
    run = log(args);
    EXPECT_EQ(run.exit_code, 1) << args.size();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: the platform refused the request (HTTP 500): database unavailable\n");
  }
  // Valid JSON with a good status, yet not an object: the timeline and its gate must fail instead
  // of treating it as a history without findings.
  platform.answer(200, "[]");
  run = log({"--fail-on", "error"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: the platform's change history is not a JSON object\n");
}

TEST_F(LogEndToEnd, ProjectIdFlagAndConfiguredIds) {
  platform.answer(200, "{}");
  EXPECT_EQ(log({"--project-id", "0"}).exit_code, 0);
  EXPECT_EQ(platform.seen().path, "/api/agent/projects/0/changes");

  // A configured id may be a number or text. "0017" is read as decimal, giving 17 and not the
  // octal 15, while zero, empty text and words all mean that no project is linked.
  const struct {
    Value configured;
    std::optional<std::string> path;
  } cases[] = {
      {"0017", "/api/agent/projects/17/changes"},
      {0, std::nullopt},
      {"", std::nullopt},
      {"seventeen", std::nullopt},
  };
  for (const auto& c : cases) {
    config::save_local_config(repo.path(), Value{{"project_id", c.configured}});
    const TolvekRun run = log({});
    if (c.path) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(platform.seen().path, *c.path);
    } else {
      // The platform still holds the path of the earlier successful run, so the refused rows check
      // the status and the message instead of the path.
      EXPECT_EQ(run.exit_code, 1) << c.configured.dump();
      EXPECT_NE(run.err.find("No project linked."), std::string::npos);
    }
  }
}

TEST_F(LogEndToEnd, SystemModeResolvesAndReportsOnStandardError) {
  link_project();
  platform.answer(200, history_file("system_changes.json"));
  // `--system` is followed by another flag, so it has no id and the path uses `auto`. `--category`
  // and `--severity` are accepted here but never sent, as the list of absent parameters below
  // confirms.
  TolvekRun run = log({"--system", "--changes", "--category", "rules", "--severity", "error"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, history_file("system_changes.golden"));
  // The name of the resolved system goes to standard error, which keeps standard output equal to
  // the golden file and fit for a pipe.
  EXPECT_EQ(run.err, "Showing changes for system: Payments (id=9)\n");
  EXPECT_EQ(platform.seen().path, "/api/agent/systems/auto/changes");
  // The linked project tells the platform which system `auto` stands for.
  EXPECT_EQ(platform.param("project_id"), std::vector<std::string>{"42"});
  EXPECT_EQ(platform.param("include_surface"), std::vector<std::string>{"false"});
  for (const char* absent : {"primitive_type", "category", "severity", "include_findings", "include_attestations"}) {
    EXPECT_TRUE(platform.param(absent).empty()) << absent;
  }

  // With `--json` the note about the resolved system is dropped as well.
  run = log({"--system", "--json"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(core::parse_json(run.out), core::parse_json(history_file("system_changes.json")));

  // `--interop` turns the surface on and asks for two types by default, but an explicit `--type`
  // replaces these two instead of adding to them. "0012" ends up as 12 in the path.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> types;
    const char* surface;
  } cases[] = {
      {{"--system", "0012", "--interop"}, {"surface_entry", "external_service"}, "true"},
      {{"--system", "12", "--interop", "--type", "rule"}, {"rule"}, "true"},
      {{"--system", "12", "--pr", "3", "--commit", "abc"}, {}, "false"},
  };
  for (const auto& c : cases) {
    // `run` is reused on purpose: after the loop it holds the output of the last row, which the
    // checks below read. A new row at the end would change what they test.
    run = log(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(platform.seen().path, "/api/agent/systems/12/changes");
    EXPECT_EQ(platform.param("primitive_type"), c.types);
    EXPECT_EQ(platform.param("include_surface"), std::vector<std::string>{c.surface});
    // The project is sent only when the system has to be looked up; with an explicit id it is left
    // out although the repository is linked.
    EXPECT_TRUE(platform.param("project_id").empty());
  }
  // An explicit id is the header's id; --commit filters but widens nothing in system mode.
  EXPECT_NE(run.out.find("SYSTEM   #12  (3 projects)"), std::string::npos) << run.out;
  EXPECT_EQ(platform.param("commit"), std::vector<std::string>{"abc"});
  EXPECT_EQ(run.out.find("[surface_entry]"), std::string::npos) << run.out;
}

TEST_F(LogEndToEnd, AmbiguousSystemListsTheCandidates) {
  link_project();
  // Here `detail` is an object with a message and candidates, not plain text as in the HTTP 500
  // case. The second candidate has neither name nor description, so it is listed as `?` without a
  // dash.
  platform.answer(409, R"({"detail": {"message": "Project 42 belongs to 2 systems.", "candidate_systems": [
      {"id": 1, "name": "Payments", "description": "Money in and out"}, {"id": 2, "name": "", "description": ""}]}})");
  const TolvekRun run = log({"--system"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Project 42 belongs to 2 systems.\n"
            "Candidates:\n"
            "  1: Payments \u2014 Money in and out\n"
            "  2: ?\n"
            "Pass --system <id> to disambiguate.\n");
}

// The platform's texts reach the output without their control characters also when it is piped
// (to a pager, a file, an agent): every text field of the history, shown in the verbose view, and
// the candidate systems of an ambiguous request.
TEST_F(LogEndToEnd, PlatformTextsLoseTheirControlCharactersOffATerminal) {
  link_project();
  Value document = core::parse_json(history_file("project_changes.json"));
  // A window-title sequence ended by the bell character, a screen clear, and U+009B, the
  // single-character form of `ESC [`, as its two UTF-8 bytes.
  const std::string control = "\x1b]0;owned\x07\x1b[2J\xc2\x9b";
  // Appends the control text to string values of objects, in place and at any depth. Strings that
  // stand directly in an array are left as they are. `std::function` is used because the lambda
  // has to call itself.
  const std::function<void(Value&)> poison = [&](Value& value) {
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        // These keys keep their values: a time with a tail would no longer parse, and a severity
        // or a source with one would be a different word.
        static const std::set<std::string> kept = {"created_at", "commit_sha",  "since", "until",
                                                   "severity",   "change_type", "source"};
        if (it->is_string() && !kept.count(it.key())) {
          it.value() = it->get<std::string>() + control;
        } else {
          poison(it.value());
        }
      }
    } else if (value.is_array()) {
      for (Value& item : value) poison(item);
    }
  };
  poison(document);
  platform.answer(200, core::dump_json(document));
  const TolvekRun verbose = log({"--pr", "7"});
  ASSERT_EQ(verbose.exit_code, 0) << verbose.err;
  // Only the control characters go, the printable rest stays. Finding it proves that altered
  // fields were really shown; otherwise the search for leftovers below could pass on output that
  // never had any.
  EXPECT_NE(verbose.out.find("]0;owned[2J"), std::string::npos) << verbose.out;

  // Here the control characters travel as JSON escapes and become real ones only when the reply is
  // parsed, and the text ends up on standard error instead of standard output.
  platform.answer(409, R"({"detail": {"message": "Two \u001b[8msystems", "candidate_systems": [
      {"id": 1, "name": "Pay\u0007ments", "description": "Money\u001b]0;x\u0007"}]}})");
  const TolvekRun ambiguous = log({"--system"});
  EXPECT_EQ(ambiguous.exit_code, 1);
  EXPECT_EQ(ambiguous.err,
            "Two [8msystems\n"
            "Candidates:\n"
            "  1: Payments \u2014 Money]0;x\n"
            "Pass --system <id> to disambiguate.\n");
  for (const TolvekRun* run : {&verbose, &ambiguous}) {
    // U+009B is searched for as its byte pair, because the byte 9b alone may be part of another,
    // harmless UTF-8 character.
    for (const char* character : {"\x1b", "\x07", "\xc2\x9b"}) {
      EXPECT_EQ((run->out + run->err).find(character), std::string::npos) << run->out << run->err;
    }
  }
}

}  // namespace
}  // namespace tolvek::testing
