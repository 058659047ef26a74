// The first-run wizard on a terminal: the real binary on a pseudo-terminal, the platform played by
// a loopback server and the browser by a recording `xdg-open` on PATH.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/loopback_server.hpp"
#include "support/pty_session.hpp"
#include "support/setup_test_support.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

// Drives the wizard through the runs that should not reach the platform: local mode, ended input,
// a missing or unconfirmed address, and plain http. The loopback server has no routes; it merely
// counts requests, so a test can prove that none was made. A test seeds the home folder and the
// repository, starts the binary on a pseudo-terminal, answers its questions in order, and waits
// for the exit before it looks at files and the counter. Home folder, browser record and counter
// last for a whole test, so runs in a loop share them.
class SetupWizardEndToEnd : public WizardTerminal {
 protected:
  SetupWizardEndToEnd()
      : platform([this](httplib::Server& server) {
          // Runs before routing, so requests to unknown paths are counted as well. Returning
          // Unhandled lets the server carry on with its normal answer.
          server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requests;
            return httplib::Server::HandlerResponse::Unhandled;
          });
        }) {}

  // Adds no platform address of its own: a test that passes none runs the wizard without one in
  // its environment.
  std::unique_ptr<PtySession> start(const fs::path& cwd, const std::map<std::string, std::string>& extra = {},
                                    const std::vector<std::string>& args = {}) {
    return start_setup(cwd, extra, args);
  }

  // The question shows, then the answer is typed.
  static void answer(PtySession& session, std::string_view question, std::string_view keys) {
    // A failed ASSERT leaves this helper but not the test, so the later steps still run and may
    // report further failures.
    ASSERT_TRUE(session.wait_for(question)) << session.output();
    session.type(keys);
  }

  // The key prompt discards what was typed before it turned echo off: wait for that first.
  static void answer_hidden(PtySession& session, std::string_view question, std::string_view keys) {
    ASSERT_TRUE(session.answer_hidden(question, keys)) << session.output();
  }

  static void expect_terminal_restored(const PtySession& session) {
    EXPECT_EQ(session.settings().c_lflag, session.initial_settings().c_lflag);
  }

  // Tests compare this with an empty string to show that the run left no user configuration
  // behind.
  std::string global_config() const { return read_raw(home.path() / ".tolvek/config.yaml"); }

  // Declared before the server, so it is ready when the handler can first run and is destroyed
  // after the server. It is atomic because the handler runs on the server's threads.
  std::atomic<int> requests{0};
  LoopbackServer platform;
};

TEST_F(SetupWizardEndToEnd, LocalModeWritesTheLocalConfigurationAndNeverContactsThePlatform) {
  GitRepo repo;
  TempDir docs;
  // Creates the folder under the test's home that the answer "~/arch" will point to; the wizard
  // accepts only a path that exists.
  write_raw(home.path() / "arch/overview.md", "# arch\n");
  repo.write(".tolvek/.platform/config.yaml", "agents:\n- claude-code\n");
  auto session = start(repo.path(), {{"TOLVEK_API_URL", platform.url()}});
  answer(*session, "Connect this repo to your tolvek project in the web portal?", "n\n");
  // No shell is involved, so the wizard has to expand the tilde itself. The configuration below
  // must hold the full path.
  answer(*session, "Path to your architecture docs", "~/arch\n");
  // An empty answer means no such docs, and the expected file has no entry for them.
  answer(*session, "Path to your rules/constraints docs", "\n");
  answer(*session, "Enable tolvek commit hooks?", "n\n");
  answer(*session, "Enable tolvek MCP server?", "y\n");
  ASSERT_EQ(session->wait_exit(), 0) << session->output();
  const std::string out = session->output();
  // Each line is searched from the start of the output, so this proves presence but not order.
  for (const char* line :
       {"  API: ", "  ● Git repository\r\n", "  ○ API key\r\n", "  ○ Project\r\n", "  ● Config written\r\n",
        "  ○ Hooks — run tolvek setup hooks later\r\n", "  ● MCP server configured\r\n",
        "  ○ Platform skills — local mode: no platform to take them from\r\n",
        "  ✨ Ready · tolvek rules add · tolvek rules show\r\n",
        "  Now what?? Just use your coding agents like normal."}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
  }
  EXPECT_EQ(out.find("Context sync"), std::string::npos);
  // A fresh setup replaces the whole local configuration.
  EXPECT_EQ(read_raw(repo.path() / ".tolvek/.platform/config.yaml"),
            "project_id: null\napi_url: " + platform.url() +
                "\napi_key_env: TOLVEK_API_KEY\nlocal_arch_path: " + (home.path() / "arch").string() + "\n");
  EXPECT_EQ(global_config(), "");
  // The platform's address was known from the environment, so a zero here shows that local mode
  // itself kept the wizard from using it.
  EXPECT_EQ(requests.load(), 0);
  EXPECT_TRUE(fs::exists(repo.path() / ".mcp.json"));
  expect_terminal_restored(*session);
}

// The user's own "tolvek" server that runs another program stays, and the step says why.
TEST_F(SetupWizardEndToEnd, AHandWrittenServerOfTheToolsNameIsNeverReplaced) {
  GitRepo repo;
  // The entry has the name the wizard would use, but its command is node, which marks it as the
  // user's own.
  const std::string mine = R"({"mcpServers": {"tolvek": {"command": "node", "args": ["mine.js"]}}})";
  repo.write(".mcp.json", mine);
  auto session = start(repo.path(), {{"TOLVEK_API_URL", platform.url()}});
  answer(*session, "Connect this repo to your tolvek project in the web portal?", "n\n");
  answer(*session, "Path to your architecture docs", "\n");
  answer(*session, "Path to your rules/constraints docs", "\n");
  answer(*session, "Enable tolvek commit hooks?", "n\n");
  answer(*session, "Enable tolvek MCP server?", "y\n");
  ASSERT_EQ(session->wait_exit(), 0) << session->output();
  const std::string line = "  ○ MCP server — " + (repo.path() / ".mcp.json").string() +
                           ": its \"tolvek\" server runs another program; left untouched\r\n";
  EXPECT_NE(session->output().find(line), std::string::npos) << session->output();
  // Compares the text byte for byte, so even rewriting the same JSON with other spacing would
  // fail.
  EXPECT_EQ(read_raw(repo.path() / ".mcp.json"), mine);
}

TEST_F(SetupWizardEndToEnd, ADocsPathThatDoesNotExistEndsTheRunBeforeAnythingIsWritten) {
  GitRepo repo;
  // Taken before the start, so the comparison at the end covers the whole repository and not just
  // the files the wizard usually writes.
  const auto before = snapshot(repo.path());
  auto session = start(repo.path());
  answer(*session, "Connect this repo", "no\n");
  answer(*session, "Path to your architecture docs", "~/missing\n");
  ASSERT_EQ(session->wait_exit(), 1) << session->output();
  // The message names the expanded path, which shows the user where the wizard really looked.
  EXPECT_NE(session->output().find("Error: Path does not exist: " + (home.path() / "missing").string()),
            std::string::npos)
      << session->output();
  EXPECT_EQ(snapshot(repo.path()), before);
}

// End of input answers no question: it must not start a browser sign-in nobody chose.
TEST_F(SetupWizardEndToEnd, EndOfInputAtTheQuestionsStartsNoSignIn) {
  GitRepo repo;
  TempDir plain;
  // The two folders reach the key prompt by different ways: the repository asks about connecting
  // first, the plain folder goes straight to the key.
  for (const fs::path& cwd : {repo.path(), plain.path()}) {
    SCOPED_TRACE(cwd.string());
    auto session = start(cwd, {{"TOLVEK_API_URL", platform.url()}});
    if (cwd == repo.path()) {
      // End of input at the first question lasts: the key prompt then takes its default unread.
      answer(*session, "Connect this repo", "\x04");
    } else {
      answer_hidden(*session, "Enter your tolvek API key", "\x04");
    }
    // "\x04" is Ctrl-D, which a terminal in line mode turns into end of input when the line is
    // empty.
    session->type("\x04");
    ASSERT_EQ(session->wait_exit(), 0) << session->output();
    EXPECT_NE(session->output().find("No key entered. Run tolvek auth login to authenticate via browser"),
              std::string::npos)
        << session->output();
    EXPECT_EQ(session->output().find("Sign in via your browser now?"), std::string::npos);
    expect_terminal_restored(*session);
  }
  // Checked after both runs: the recording browser would have created this file had either one
  // opened an address.
  EXPECT_FALSE(fs::exists(bin.path() / "opened"));
  EXPECT_EQ(requests.load(), 0);
  EXPECT_EQ(global_config(), "");
  EXPECT_FALSE(fs::exists(repo.path() / ".tolvek"));
}

// A first run with no platform address anywhere: Enter at the first question asks for the
// address, which goes into the user's own configuration; an empty answer goes on locally.
TEST_F(SetupWizardEndToEnd, AFirstRunWithoutAnEndpointAsksForTheAddress) {
  for (const bool give_address : {true, false}) {
    SCOPED_TRACE(give_address ? "address given" : "blank");
    GitRepo repo;
    // Both passes use the same home, and the first saves an address there. Without this removal
    // the second pass would find it and never ask.
    fs::remove(home.path() / ".tolvek/config.yaml");
    auto session = start(repo.path());
    answer(*session, "Connect this repo to your tolvek project in the web portal?", "\r");
    // Enter is sent as "\r", the key's own code, which the terminal passes on to the program as a
    // newline.
    answer(*session, "Platform address", give_address ? platform.url() + "\r" : "\r");
    if (give_address) {
      answer_hidden(*session, "Enter your tolvek API key", "\x04");
      session->type("\x04");
      ASSERT_EQ(session->wait_exit(), 0) << session->output();
      // The address is kept although no key was entered, so the next run need not ask for it
      // again.
      EXPECT_NE(global_config().find("api_url: " + platform.url()), std::string::npos) << global_config();
      EXPECT_FALSE(fs::exists(repo.path() / ".tolvek"));
    } else {
      answer(*session, "Enable tolvek commit hooks?", "n\r");
      answer(*session, "Enable tolvek MCP server?", "n\r");
      ASSERT_EQ(session->wait_exit(), 0) << session->output();
      EXPECT_NE(session->output().find("Ready"), std::string::npos) << session->output();
      // The blank answer leaves out the api_url line altogether instead of writing an empty one.
      EXPECT_EQ(read_raw(repo.path() / ".tolvek/.platform/config.yaml"),
                "project_id: null\napi_key_env: TOLVEK_API_KEY\n");
      EXPECT_EQ(global_config(), "");
    }
    EXPECT_EQ(session->output().find("No platform endpoint is configured"), std::string::npos) << session->output();
    EXPECT_EQ(requests.load(), 0);
    expect_terminal_restored(*session);
  }
}

TEST_F(SetupWizardEndToEnd, WithoutAnEndpointTheWizardSaysHowToSetOneAndEnds) {
  GitRepo repo;
  // With a key in the environment the wizard does not ask about connecting or for an address, as
  // it does in the test above; it stops with an error.
  auto session = start(repo.path(), {{"TOLVEK_API_KEY", "tk_from_env"}});
  ASSERT_EQ(session->wait_exit(), 1) << session->output();
  const std::string out = session->output();
  EXPECT_NE(out.find("No platform endpoint is configured"), std::string::npos) << out;
  EXPECT_NE(out.find("Set TOLVEK_API_URL to your platform's address"), std::string::npos) << out;
  EXPECT_EQ(out.find("tk_from_env"), std::string::npos);
  EXPECT_EQ(global_config(), "");
}

// A cloned repository may name its own platform: the key goes there only when the user agrees.
TEST_F(SetupWizardEndToEnd, AnEndpointOnlyTheRepositoryNamesNeedsTheUsersConfirmation) {
  GitRepo repo;
  repo.write(".tolvek/.platform/config.yaml", "api_url: " + platform.url() + "\n");
  // The repository can be reused because a refusal must end the run. Ended input counts as a
  // refusal just like "n", so silence never sends the key.
  for (const char* keys : {"n\n", "\x04"}) {
    auto session = start(repo.path(), {{"TOLVEK_API_KEY", "tk_from_env"}});
    answer(*session, "Send your API key to " + platform.url() + "?", keys);
    ASSERT_EQ(session->wait_exit(), 1) << session->output();
    EXPECT_NE(session->output().find("Not sending your API key to " + platform.url()), std::string::npos)
        << session->output();
  }
  // Not even the key check may run, since that request would already carry the key.
  EXPECT_EQ(requests.load(), 0);
  EXPECT_EQ(global_config(), "");
}

TEST_F(SetupWizardEndToEnd, PlainHttpToAnotherMachineNeverCarriesAKey) {
  TempDir plain;
  // The other tests reach the loopback server over plain http without this refusal; it is the
  // foreign host that makes the difference. The run ends by itself, with no question to answer.
  auto session =
      start(plain.path(), {{"TOLVEK_API_KEY", "tk_from_env"}, {"TOLVEK_API_URL", "http://platform.example"}});
  ASSERT_EQ(session->wait_exit(), 1) << session->output();
  EXPECT_NE(session->output().find("refusing to send the API key over plain http"), std::string::npos)
      << session->output();
  EXPECT_EQ(global_config(), "");
}

TEST_F(SetupWizardEndToEnd, ThePromptlessSetupRunsWhenStandardInputIsNotATerminal) {
  GitRepo repo;
  repo.write("CLAUDE.md", "# notes\n");
  // This helper gives the child no terminal, which is what selects the promptless path.
  const TolvekRun run = run_setup_binary({"setup"}, repo.path(), home.path(), {{"TOLVEK_API_URL", platform.url()}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // notice is the first thing printed.
  EXPECT_EQ(run.out.rfind("  non-interactive shell detected — running promptless setup\n", 0), 0u) << run.out;
  EXPECT_EQ(run.out.find("API:"), std::string::npos);
  EXPECT_EQ(requests.load(), 0);
}

}  // namespace
}  // namespace tolvek::testing
