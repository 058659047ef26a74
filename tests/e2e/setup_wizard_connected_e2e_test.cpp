// The first-run wizard in connected mode: the real binary on a pseudo-terminal against a loopback
// platform (key check, project list, device sign-in, context, bootstrap) and a recording browser.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "config/settings.hpp"
#include "core/yaml.hpp"
#include "support/loopback_server.hpp"
#include "support/pty_session.hpp"
#include "support/setup_test_support.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

using core::Value;

// Runs the real setup binary on a pseudo-terminal against canned HTTP answers and checks what it
// prints, writes and sends. The handlers answer from the fields of FakePlatform and log each
// request; the fixture serves them on a loopback server and passes its address to the child
// process. A test sets the canned fields and seeds files first, then starts a session, answers the
// questions in the order they appear, waits for the exit, and only then reads the files. The log
// is guarded by the mutex, but the canned fields are not, so change them only while no wizard is
// running.
struct FakePlatform {
  std::mutex mutex;
  std::vector<std::string> seen;  // "METHOD path Authorization"
  // The title holds text that looks like markup, so a test notices if the wizard interprets it
  // instead of printing it. The id 7 must match the 7 in the context and bootstrap routes below.
  std::string projects = R"({"projects": [{"id": 7, "title": "Demo [bold]x[/bold]"}]})";
  std::string bootstrap = R"({"ok": true})";
  // Applies to the device code request alone; 500 there makes the browser sign-in fail at its
  // first step.
  int device_status = 200;

  // Handlers run on the server's threads while the test thread may call sent(), hence the lock. A
  // request without the header is logged with nothing after the last space.
  void note(const httplib::Request& req) {
    std::lock_guard<std::mutex> guard(mutex);
    seen.push_back(req.method + " " + req.path + " " + req.get_header_value("Authorization"));
  }
  // A plain substring search: "tk_old" matches that key in any request, while "GET
  // /api/agent/auth/verify Bearer tk_env" ties method, path and key together. A key that merely
  // begins with the given text matches too.
  bool sent(const std::string& what) {
    std::lock_guard<std::mutex> guard(mutex);
    for (const std::string& line : seen) {
      if (line.find(what) != std::string::npos) return true;
    }
    return false;
  }
  void routes(httplib::Server& server) {
    server.Get("/api/agent/auth/verify", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      // The key itself picks the outcome: "Bearer tk_bad" contains "bad" and gets 401, while other
      // values, even a missing header, get 200.
      res.status = req.get_header_value("Authorization").find("bad") == std::string::npos ? 200 : 401;
      res.set_content("{}", "application/json");
    });
    server.Get("/api/agent/projects", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_content(projects, "application/json");
    });
    server.Get("/api/agent/projects/7/context", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_content(R"({"documents": {"instructions.md": "# Guidance\n"}})", "application/json");
    });
    server.Post("/api/agent/projects/7/bootstrap", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_content(bootstrap, "application/json");
    });
    server.Post("/api/auth/device/code", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      // The body below is the same for a failing status, so the status alone has to tell the
      // wizard that the request failed.
      res.status = device_status;
      // The two addresses differ on purpose: the terminal is expected to show the short one, and
      // the browser to open the one that carries the code. The interval of one second keeps
      // polling quick.
      res.set_content(
          R"({"device_code": "dev-1", "user_code": "WXYZ-1234", "verification_uri": "http://127.0.0.1/verify",
                          "verification_uri_complete": "http://127.0.0.1/verify?code=WXYZ-1234",
                          "expires_in": 60, "interval": 1})",
          "application/json");
    });
    // Approves at the first poll; there is no pending answer, so the sign-in test never waits for
    // a second round.
    server.Post("/api/auth/device/token", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      res.set_content(R"({"api_key": "tk_device", "user_email": "dev@example.com"})", "application/json");
    });
  }
};

// A text that fails to load becomes a null Value and is not reported here, so the caller's checks
// on the keys have to reveal it.
Value read_yaml_file(const fs::path& path) {
  auto value = core::try_load_yaml(read_raw(path));
  return value ? *value : Value(nullptr);
}

class SetupWizardConnected : public WizardTerminal {
 protected:
  // Takes the environment by value because it adds the server address to its own copy.
  std::unique_ptr<PtySession> start(const fs::path& cwd, std::map<std::string, std::string> extra,
                                    const std::vector<std::string>& args = {}) {
    // emplace leaves an existing entry alone, so a test can pass its own TOLVEK_API_URL, even an
    // empty one, and it wins over the server's address.
    extra.emplace("TOLVEK_API_URL", server.url());
    return start_setup(cwd, extra, args);
  }
  // Waiting for the question first keeps keys from reaching an earlier prompt. A failed ASSERT
  // returns from this helper only, so the test goes on and fails again at a later step; the macro
  // also requires the void return type.
  static void answer(PtySession& session, std::string_view question, std::string_view keys) {
    ASSERT_TRUE(session.wait_for(question)) << session.output();
    session.mark();
    session.type(keys);
  }

  // The key prompt discards what was typed before it turned echo off: wait for that first.
  static void answer_hidden(PtySession& session, std::string_view question, std::string_view keys) {
    ASSERT_TRUE(session.answer_hidden(question, keys)) << session.output();
  }
  // Checks order as well as presence: each search starts where the last match ended. A match at 40
  // for a line of 10 characters moves the start to 50, so two equal lines need two occurrences. A
  // missing line leaves the start where it was, so the lines after it are still checked.
  static void expect_lines(const std::string& out, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
      const std::size_t found = out.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n---\n" << out;
      if (found != std::string::npos) at = found + line.size();
    }
  }
  fs::path global_path() const { return home.path() / ".tolvek/config.yaml"; }

  // Must stay declared before the server: members are destroyed in reverse order, so the server
  // goes first and no handler is left using a destroyed platform.
  FakePlatform platform;
  LoopbackServer server{[this](httplib::Server& s) { platform.routes(s); }};
};

TEST_F(SetupWizardConnected, FreshSetupLinksTheProjectWritesBothConfigurationsAndWiresTheRepository) {
  GitRepo repo;
  // The clone_context entry is what this test and the failed bootstrap test add to the project;
  // both expect a bootstrap step in the output.
  platform.projects = R"({"projects": [{"id": 7, "title": "Demo [bold]x[/bold]", "clone_context": {"from": 3}}]})";
  // A local configuration without a project_id does not count as an existing project, so the full
  // setup runs; the agents entry is there to show that it gets replaced.
  repo.write(".tolvek/.platform/config.yaml", "agents:\n- claude-code\n");
  // The environment's key wins over a stored one.
  write_raw(global_path(), "theme: dark\napi_key: tk_old\nprojects:\n  /elsewhere: '9'\n");
  // The skills tool as it leaves a workspace: the lock file and the listed skill folder.
  write_npx("mkdir -p .agents/skills/tolvek-review\necho '{\"skills\": {\"tolvek-review\": {}}}' > skills-lock.json\n");
  auto session = start(repo.path(), {{"TOLVEK_API_KEY", "tk_env"}});
  answer(*session, "Use project Demo [bold]x[/bold] (7)?", "y\n");
  answer(*session, "Enable tolvek commit hooks?", "y\n");
  // A bare Enter takes the default, which is yes here: the output below must say that the server
  // was configured.
  answer(*session, "Enable tolvek MCP server?", "\n");
  ASSERT_EQ(session->wait_exit(), 0) << session->output();
  const std::string out = session->output();
  // The lines end in "\r\n" because the terminal turns each newline the program writes into that
  // pair.
  expect_lines(out, {"  API: " + server.url() + "\r\n", "setup", "  ● Git repository\r\n",
                     "  ● API key · from TOLVEK_API_KEY\r\n", "  ● Project linked · Demo [bold]x[/bold] (7)\r\n",
                     "  ● Config written\r\n", "  ● Hooks installed\r\n", "  ● MCP server configured\r\n",
                     "  ● Context synced\r\n", "  ● Platform skills · installed via npx\r\n",
                     "  Running bootstrap to reconcile cloned state with your codebase...\r\n",
                     "  ● Bootstrap complete\r\n", "  ✨ Ready · tolvek rules show · tolvek state show\r\n"});
  // The key's source may be named on screen, but its value may not.
  EXPECT_EQ(out.find("tk_env"), std::string::npos);
  EXPECT_TRUE(platform.sent("GET /api/agent/auth/verify Bearer tk_env"));
  // Searching for the bare key covers all routes: the stored key must not be used even once when
  // the environment supplies another.
  EXPECT_FALSE(platform.sent("tk_old"));
  EXPECT_TRUE(platform.sent("POST /api/agent/projects/7/bootstrap Bearer tk_env"));

  // A fresh setup replaces the local configuration (the context sync notes its time on this
  // machine only); the global one keeps its other keys.
  const std::string local = read_raw(repo.path() / ".tolvek/.platform/config.yaml");
  // Compares the whole file, so a leftover agents entry would fail the test. The file names the
  // variable that holds the key, not the key.
  EXPECT_EQ(local, "project_id: 7\napi_url: " + server.url() + "\napi_key_env: TOLVEK_API_KEY\n");
  EXPECT_TRUE(fs::exists(repo.path() / ".tolvek/state/last-sync"));
  const Value global = read_yaml_file(global_path());
  EXPECT_EQ(global["theme"], "dark");
  EXPECT_EQ(global["api_key"], "tk_env");
  EXPECT_EQ(global["api_url"], server.url());
  EXPECT_EQ(global["projects"]["/elsewhere"], "9");
  // Projects are keyed by the resolved path, so the expectation resolves symbolic links too. The
  // platform sends the number 7, but the file holds it as a string.
  EXPECT_EQ(global["projects"][fs::canonical(repo.path()).string()], "7");
  // The file now holds a key, so only its owner may read or write it.
  EXPECT_EQ(mode_of(global_path()), 0600u);
  EXPECT_NE(read_raw(repo.path() / ".mcp.json").find("\"tolvek\""), std::string::npos);
  EXPECT_TRUE(fs::exists(repo.path() / "scripts/tolvek-attestation-check.sh"));
  // The local flags include echo and line editing; the user's shell would inherit them if the
  // wizard left them changed.
  EXPECT_EQ(session->settings().c_lflag, session->initial_settings().c_lflag);
}

TEST_F(SetupWizardConnected, AKeptProjectIsRefreshedWithoutQuestionsAndKeepsTheOtherKeys) {
  GitRepo repo;
  // The title differs from the stored project_name, which shows that the platform's title is used
  // in the question and then written to the file.
  platform.projects = R"({"projects": [{"id": 7, "title": "From the platform"}]})";
  repo.write(".tolvek/.platform/config.yaml", "project_id: 7\nproject_name: Old name\nagents:\n- codex\n");
  write_raw(global_path(), "api_key: tk_saved\napi_url: " + server.url() + "\n");
  // The empty address blocks the one start() would add, so the wizard has to take both address and
  // key from the global configuration written above.
  auto session = start(repo.path(), {{"TOLVEK_API_URL", ""}}, {"--no-hooks"});
  answer(*session, "Found existing project: From the platform (7). Keep and refresh hooks + MCP?", "y\n");
  ASSERT_EQ(session->wait_exit(), 0) << session->output();
  const std::string out = session->output();
  expect_lines(out, {"  ● API key · from config\r\n", "  ● Project linked · From the platform (7)\r\n",
                     "  ● Config updated\r\n", "  ○ Hooks — --no-hooks — run tolvek setup hooks later\r\n",
                     "  ● MCP server configured\r\n", "  ● Context synced\r\n"});
  EXPECT_EQ(out.find("Enable tolvek"), std::string::npos) << "upgrade mode asks no wiring question";
  EXPECT_EQ(out.find("Bootstrap"), std::string::npos);
  // With --no-hooks the attestation script is not installed, and nothing else may create its
  // folder.
  EXPECT_FALSE(fs::exists(repo.path() / "scripts"));
  const std::string local = read_raw(repo.path() / ".tolvek/.platform/config.yaml");
  // A refresh edits in place: project_id and agents stay where they were, project_name gets its
  // new value, and the two missing keys are added at the end.
  EXPECT_EQ(local, "project_id: 7\nproject_name: From the platform\nagents:\n- codex\napi_url: " + server.url() +
                       "\napi_key_env: TOLVEK_API_KEY\n");
}

TEST_F(SetupWizardConnected, AProjectMissingFromThePlatformRunsTheChooser) {
  GitRepo repo;
  // The platform lists only project 7, so the stored 99 cannot be found and the keep-and-refresh
  // question must not appear.
  repo.write(".tolvek/.platform/config.yaml", "project_id: 99\n");
  auto session = start(repo.path(), {{"TOLVEK_API_KEY", "tk_env"}});
  answer(*session, "Use project", "y\n");
  answer(*session, "Enable tolvek commit hooks?", "n\n");
  answer(*session, "Enable tolvek MCP server?", "n\n");
  ASSERT_EQ(session->wait_exit(), 0) << session->output();
  expect_lines(session->output(),
               {"Warning: Project 99 not found on platform — running full setup",
                "  ● Project linked · Demo [bold]x[/bold] (7)\r\n", "  ○ Hooks — run tolvek setup hooks later\r\n",
                "  ○ MCP server — run tolvek setup mcp later\r\n"});
  EXPECT_EQ(session->output().find("Found existing project"), std::string::npos);
}

TEST_F(SetupWizardConnected, ARefusedKeyEndsTheRunBeforeAnyConfigurationIsWritten) {
  GitRepo repo;
  write_raw(global_path(), "theme: dark\n");
  auto session = start(repo.path(), {{"TOLVEK_API_KEY", "tk_bad"}});
  ASSERT_EQ(session->wait_exit(), 1) << session->output();
  // The first line reports where the key came from, not that it is valid; it is printed before the
  // verification error.
  expect_lines(session->output(), {"  ● API key · from TOLVEK_API_KEY\r\n", "Error: API key verification failed — "});
  EXPECT_EQ(read_raw(global_path()), "theme: dark\n");
  // Nothing was seeded in this repository, so the folder could exist only if the wizard had
  // created it before the key was verified.
  EXPECT_FALSE(fs::exists(repo.path() / ".tolvek"));
}

TEST_F(SetupWizardConnected, BrowserSignInStandaloneSavesTheKeyAndKeepsWhatTheSignInWrote) {
  // A plain folder without a repository makes the run standalone: the question about connecting
  // this repo and the wiring questions are not expected.
  TempDir plain;
  write_raw(global_path(), "theme: dark\n");
  auto session = start(plain.path(), {});
  // An empty key does not end the run; it leads to the offer of a browser sign-in.
  answer_hidden(*session, "Enter your tolvek API key", "\n");
  answer(*session, "Sign in via your browser now?", "y\n");
  answer(*session, "Use project", "y\n");
  ASSERT_EQ(session->wait_exit(), 0) << session->output();
  expect_lines(session->output(),
               {"  Opening browser to http://127.0.0.1/verify\r\n",
                "  If the browser doesn't open, visit http://127.0.0.1/verify and enter the code:\r\n",
                "    WXYZ-1234\r\n", "  Waiting for approval...\r\n", "  ● Signed in · dev@example.com\r\n",
                "  ○ Git repository — remote-only mode\r\n", "  ● API key · via browser sign-in\r\n",
                "  ● Project linked · Demo [bold]x[/bold] (7)\r\n", "  ○ Config — no git repository\r\n",
                "  ○ Hooks — no git repository\r\n", "  ○ MCP server — no git repository\r\n",
                "  ✨ Ready · tolvek sync to download project context\r\n"});
  EXPECT_EQ(session->output().find("tk_device"), std::string::npos);
  // The recording browser writes what it was given to this file. Comparing the whole content also
  // shows that it was opened once.
  EXPECT_EQ(read_raw(bin.path() / "opened"), "http://127.0.0.1/verify?code=WXYZ-1234\n");
  const Value global = read_yaml_file(global_path());
  EXPECT_EQ(global["theme"], "dark");
  EXPECT_EQ(global["api_key"], "tk_device");
  EXPECT_EQ(global["api_url"], server.url());
  // The projects map is keyed by repository path, and this run has no repository, so the chosen
  // project leaves no entry.
  EXPECT_FALSE(global.contains("projects"));
  // The key from the sign-in goes through the same verification as one from the environment.
  EXPECT_TRUE(platform.sent("GET /api/agent/auth/verify Bearer tk_device"));
}

TEST_F(SetupWizardConnected, StandaloneTheProjectChoiceMaySkipAndTheKeyIsStillSaved) {
  TempDir plain;
  auto session = start(plain.path(), {{"TOLVEK_API_KEY", "tk_env"}});
  // Declining the one listed project skips the step in a standalone run, and the setup still ends
  // with success.
  answer(*session, "Use project", "n\n");
  ASSERT_EQ(session->wait_exit(), 0) << session->output();
  expect_lines(session->output(), {"  ○ Git repository — remote-only mode\r\n", "  ● API key · from TOLVEK_API_KEY\r\n",
                                   "  ○ Project — skipped\r\n", "  ○ Config — no git repository\r\n",
                                   "  ✨ Ready · tolvek sync to download project context\r\n"});
  const Value global = read_yaml_file(global_path());
  EXPECT_EQ(global["api_key"], "tk_env");
  EXPECT_EQ(global["api_url"], server.url());
  EXPECT_FALSE(global.contains("projects"));
  EXPECT_EQ(mode_of(global_path()), 0600u);
}

TEST_F(SetupWizardConnected, AFailedBootstrapSaysHowToRetry) {
  GitRepo repo;
  platform.projects = R"({"projects": [{"id": 7, "title": "Demo", "clone_context": {"from": 3}}]})";
  // The route still answers with status 200, so the wizard has to look at "ok" in the body to
  // notice the failure.
  platform.bootstrap = R"({"ok": false})";
  auto session = start(repo.path(), {{"TOLVEK_API_KEY", "tk_env"}}, {"--no-hooks"});
  answer(*session, "Use project", "y\n");
  answer(*session, "Enable tolvek MCP server?", "n\n");
  // A failed bootstrap does not fail the setup: the exit code stays 0 and the retry hint carries
  // the news.
  ASSERT_EQ(session->wait_exit(), 0) << session->output();
  // What the skills step says depends on this machine's Node; only that it was skipped counts here.
  expect_lines(session->output(), {"  ● Context synced\r\n", "  ○ Platform skills — ",
                                   "  ○ Bootstrap — failed — run tolvek bootstrap to retry\r\n", "  ✨ Ready"});
}

TEST_F(SetupWizardConnected, ATypedKeyIsNeverEchoedAndIsVerifiedBeforeUse) {
  GitRepo repo;
  auto session = start(repo.path(), {});
  // Enter accepts the default, yes, which is why the key prompt comes next.
  answer(*session, "Connect this repo to your tolvek project in the web portal?", "\n");
  answer_hidden(*session, "Enter your tolvek API key", "tk_typed\n");
  answer(*session, "Use project", "y\n");
  answer(*session, "Enable tolvek commit hooks?", "n\n");
  answer(*session, "Enable tolvek MCP server?", "n\n");
  ASSERT_EQ(session->wait_exit(), 0) << session->output();
  // A typed key has no source after its label, unlike one from the environment or the
  // configuration.
  expect_lines(session->output(), {"  ● API key\r\n", "  ● Project linked · Demo [bold]x[/bold] (7)\r\n"});
  EXPECT_EQ(session->output().find("tk_typed"), std::string::npos);
  EXPECT_TRUE(platform.sent("GET /api/agent/auth/verify Bearer tk_typed"));
  EXPECT_EQ(read_yaml_file(global_path())["api_key"], "tk_typed");
  // The hidden prompt turned echo off during this run, so this shows that it was turned on again.
  EXPECT_EQ(session->settings().c_lflag, session->initial_settings().c_lflag);
}

// Inside a repository a sign-in that fails or is declined leaves the run in local mode.
TEST_F(SetupWizardConnected, NoSignInInsideARepositoryContinuesInLocalMode) {
  struct Case {
    const char* name;
    int device_status;
    const char* browser_answer;
    std::vector<std::string> lines;
  } cases[] = {
      {"sign-in fails",
       500,
       "y\n",
       {"Warning: Browser sign-in failed: ", "  Continuing in local mode. Run tolvek auth login later to connect.\r\n",
        "  ○ API key\r\n", "  ○ Project\r\n", "  ● Config written\r\n"}},
      {"sign-in declined",
       200,
       "n\n",
       {"Warning: Skipping sign-in — continuing in local mode.",
        "  Run tolvek auth login later to connect this repo.\r\n", "  ○ API key\r\n", "  ○ Project\r\n",
        "  ● Config written\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    // Set before the session starts, because the handler reads it when the sign-in asks for a
    // code. In the declined case the value does not matter, as the sign-in is never begun.
    platform.device_status = c.device_status;
    auto session = start(repo.path(), {});
    answer(*session, "Connect this repo", "y\n");
    answer_hidden(*session, "Enter your tolvek API key", "\n");
    answer(*session, "Sign in via your browser now?", c.browser_answer);
    answer(*session, "Enable tolvek commit hooks?", "n\n");
    answer(*session, "Enable tolvek MCP server?", "n\n");
    ASSERT_EQ(session->wait_exit(), 0) << session->output();
    expect_lines(session->output(), c.lines);
    // The questions about docs paths belong to a user who declines at the first question; falling
    // back to local mode later does not bring them up.
    EXPECT_EQ(session->output().find("Path to your architecture docs"), std::string::npos);
    // A null project_id marks the local mode, yet the address is still written, so a later sign-in
    // has it at hand.
    EXPECT_EQ(read_raw(repo.path() / ".tolvek/.platform/config.yaml"),
              "project_id: null\napi_url: " + server.url() + "\napi_key_env: TOLVEK_API_KEY\n");
  }
  // Both passes share one home folder, so a single check after the loop covers them both: without
  // a key, nothing is written there.
  EXPECT_FALSE(fs::exists(global_path()));
}

}  // namespace
}  // namespace tolvek::testing
