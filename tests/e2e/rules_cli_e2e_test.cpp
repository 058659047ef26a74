// `rules show`, `rules add` and `rules check` as a developer runs them: the real binary, real git
// repositories, a temporary home folder.
#include <gtest/gtest.h>
#include "core/json.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

constexpr const char* kRules =
    "principles:\n"
    "  keep-it-simple:\n"
    "    description: Prefer the plain solution\n"
    "guardrails:\n"
    "  no-secrets:\n"
    "    condition: {check_type: forbidden_pattern, params: {pattern: 'API_KEY='}}\n";

class RulesCliEndToEnd : public ::testing::Test {
 protected:
  TolvekRun tolvek(const std::vector<std::string>& args, const fs::path& cwd, const std::string& api_url = "",
                   const std::string& api_key = "") {
    return run_tolvek(args, cwd, std::nullopt,
                      {{"HOME", home.path().string()},
                       {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                       {"TOLVEK_API_KEY", api_key},
                       {"TOLVEK_API_URL", api_url}});
  }
  TempDir home;
  GitRepo repo;
};

TEST_F(RulesCliEndToEnd, ShowListsTheLinkedCacheInJson) {
  repo.write(".tolvek/.platform/config.yaml", "project_id: 7\n");
  repo.write(".tolvek/.platform/tolvekrules.yaml", kRules);
  TolvekRun run = tolvek({"rules", "show", "--json"}, repo.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  core::Value envelope = core::parse_json(run.out);
  EXPECT_EQ(envelope["data"]["rules"][0]["id"], "project:principle:keep-it-simple");
  EXPECT_EQ(envelope["data"]["rules"][1]["id"], "project:constraint:no-secrets");
}

TEST_F(RulesCliEndToEnd, AddThenCheckAgainstStagedChanges) {
  TolvekRun added =
      tolvek({"rules", "add", "-t", "principle", "-n", "Small modules", "-d", "One concept each"}, repo.path());
  ASSERT_EQ(added.exit_code, 0) << added.err;
  repo.write(".tolvek/.platform/tolvekrules.yaml", kRules);

  repo.write("app.env", "API_KEY=abc\n");
  repo.git({"add", "app.env"});
  TolvekRun failing = tolvek({"rules", "check"}, repo.path());
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_NE(failing.err.find("no-secrets"), std::string::npos) << failing.err;
  EXPECT_NE(failing.out.find("small-modules (principle)"), std::string::npos) << failing.out;

  repo.write("app.env", "API_URL=x\n");
  repo.git({"add", "app.env"});
  TolvekRun passing = tolvek({"rules", "check"}, repo.path());
  EXPECT_EQ(passing.exit_code, 0) << passing.err;
  EXPECT_NE(passing.out.find("All 1 constraints passed"), std::string::npos) << passing.out;
}

// A rules document's texts hold control sequences (a clipboard write, a screen clear): the check's
// lines and its closing reminder show the texts without them, also when the output is piped.
TEST_F(RulesCliEndToEnd, CheckShowsRuleTextsWithoutTheirControlSequences) {
  repo.write(".tolvek/.platform/tolvekrules.yaml",
             "principles:\n"
             "  \"keep\\e[2J-simple\":\n"
             "    description: \"Prefer\\e]52;c;AAAA\\a\\e[2J the plain way\\x9b1m\"\n"
             "guardrails:\n"
             "  \"no-\\e]0;owned\\asecrets\":\n"
             "    condition: {check_type: forbidden_pattern, params: {pattern: 'API_KEY='}}\n");
  for (const char* staged : {"API_KEY=abc\n", "API_URL=x\n"}) {
    repo.write("app.env", staged);
    repo.git({"add", "app.env"});
    const TolvekRun run = tolvek({"rules", "check"}, repo.path());
    SCOPED_TRACE(run.out + run.err);
    EXPECT_NE(run.out.find("keep[2J-simple (principle)"), std::string::npos);
    EXPECT_NE(run.out.find("Prefer]52;c;AAAA[2J the plain way1m"), std::string::npos);
    EXPECT_NE((run.out + run.err).find("no-]0;ownedsecrets"), std::string::npos);
    for (const char* control : {"\x1b", "\x07", "\xc2\x9b"}) {
      EXPECT_EQ((run.out + run.err).find(control), std::string::npos);
    }
  }
}

// The sample repository's constraints have the shape the check reads: a staged print in src/
// fails the pattern constraint, a staged key file the path guardrail; the retired and the unknown
// check types are unevaluated with a reason that says why.
TEST_F(RulesCliEndToEnd, TheSampleRepositorysConstraintsAreChecked) {
  fs::copy(source_dir() / "samples/repo", repo.path(), fs::copy_options::recursive);
  struct Case {
    std::vector<std::pair<std::string, std::string>> staged;
    int exit_code;
    std::vector<std::string> err;  // parts of standard error
    std::string out;               // a part of standard output
  };
  const std::vector<Case> cases = {
      {{{"src/new.py", "print('hello')\n"}},
       1,
       {"Error: no-print-in-src \u00b7 forbidden pattern in added line src/new.py:1",
        "Warning: licence-header \u00b7 unevaluated \u00b7 status rejected: not checked",
        "Warning: max-file-size \u00b7 unevaluated \u00b7 unknown check_type 'file_size'"},
       "1 error(s) \u00b7 0 warning(s) \u00b7 1 passed"},
      {{{"src/new.py", "value = 1\n"}, {"deploy.pem", "-----BEGIN-----\n"}},
       1,
       {"Error: no-secrets \u00b7 forbidden path staged: deploy.pem"},
       "1 error(s) \u00b7 0 warning(s) \u00b7 1 passed"},
      {{{"src/new.py", "value = 1\n"}}, 0, {}, "2 constraint(s) passed; 2 unevaluated (see above)"},
  };
  for (const Case& c : cases) {
    for (const auto& [path, text] : c.staged) {
      repo.write(path, text);
      repo.git({"add", path});
    }
    const TolvekRun run = tolvek({"rules", "check"}, repo.path());
    SCOPED_TRACE(run.out + run.err);
    EXPECT_EQ(run.exit_code, c.exit_code);
    for (const std::string& part : c.err) EXPECT_NE(run.err.find(part), std::string::npos) << part;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.out;
    for (const auto& [path, text] : c.staged) {
      repo.git({"rm", "-q", "--cached", path});
      fs::remove(repo.path() / path);
    }
  }
}

// The released binary loads the HTTP library only when it talks to the platform; this runs that
// path for real against a loopback server.
TEST_F(RulesCliEndToEnd, ShowProjectScopeAsksThePlatform) {
  std::string authorization;
  int requests = 0;
  LoopbackServer platform([&](httplib::Server& server) {
    server.Get("/api/agent/rules", [&](const httplib::Request& req, httplib::Response& res) {
      authorization = req.get_header_value("Authorization");
      ++requests;
      res.set_content(R"({"rules":[{"slug":"from-platform","ruleType":"adr","name":"From platform"}]})",
                      "application/json");
    });
  });
  repo.write(".tolvek/.platform/config.yaml", "project_id: 7\n");

  TolvekRun run = tolvek({"rules", "show", "--scope", "project", "--json"}, repo.path(), platform.url(), "secret-key");
  platform.stop();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(authorization, "Bearer secret-key");
  core::Value envelope = core::parse_json(run.out);
  EXPECT_EQ(envelope["data"]["rules"][0]["id"], "project:adr:from-platform");
}

TEST_F(RulesCliEndToEnd, CheckOutsideARepositoryFails) {
  TempDir outside;
  TolvekRun run = tolvek({"rules", "check"}, outside.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Not inside a git repository"), std::string::npos) << run.err;
}

// A dotfile manager links the personal rules file into the home folder: `rules add` writes the
// file the link names and keeps the link.
TEST_F(RulesCliEndToEnd, AddWritesThroughTheUsersOwnLink) {
  const fs::path target = home.path() / "dotfiles" / "tolvek-rules.yaml";
  write_raw(target, "principles: {}\n");
  const fs::path link = home.path() / ".tolvek" / "user" / "rules.yaml";
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);

  TolvekRun added =
      tolvek({"rules", "add", "-t", "principle", "-n", "Small modules", "-d", "One concept each"}, repo.path());
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(read_raw(target).find("small-modules"), std::string::npos) << read_raw(target);
  EXPECT_EQ(mode_of(target), 0600u);
}

// The personal store's migration never prints itself; its warnings reach the user through the
// command line on standard error, and the command goes on with the legacy folder.
TEST_F(RulesCliEndToEnd, MigrationWarningsReachStandardError) {
  // A tool folder so deep that the legacy tree still fits in a path but the migration's lock
  // folder does not, so the migration fails.
  fs::path deep = home.path();
  const std::string segment(200, 'd');
  while (deep.string().size() + segment.size() + 1 < 4070) deep /= segment;
  deep /= std::string(4080 - deep.string().size() - 1, 'e');
  write_raw(deep / "context" / "rules.yaml", "principles: {}\n");

  TolvekRun run = run_tolvek({"rules", "show", "--local", "--json"}, repo.path(), std::nullopt,
                             {{"HOME", home.path().string()}, {"TOLVEK_HOME", deep.string()}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.rfind("tolvek: could not acquire personal-tree migration lock: ", 0), 0u) << run.err;
  EXPECT_EQ(core::parse_json(run.out)["v"], 1) << run.out;
}

}  // namespace
}  // namespace tolvek::testing
