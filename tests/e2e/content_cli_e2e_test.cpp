// The `spec`, `docs` and `context` groups as the desktop app and developers run them: the real
// binary, a real git repository, a temporary home folder and a loopback platform.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "config/paths.hpp"
#include "core/json.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with an empty home
// and a new repository, and state carries over only between the runs inside one test.
class ContentCliEndToEnd : public ::testing::Test {
 protected:
  // Runs the command inside the repository with both home variables pointing at the temporary
  // home, where the tests also write personal files. The key and the URL are passed even when
  // empty, so a call with the defaults is a signed-out run with no endpoint.
  TolvekRun tolvek(const std::vector<std::string>& args, const std::string& api_url = "",
                   const std::string& api_key = "") {
    return run_tolvek(args, repo.path(), std::nullopt,
                      {{"HOME", home.path().string()},
                       {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                       {"TOLVEK_API_KEY", api_key},
                       {"TOLVEK_API_URL", api_url}});
  }
  // Unwraps the {"v":1,"data":...} envelope of a --json answer and also requires exit status 0. It
  // uses EXPECT because GoogleTest's ASSERT macros need a function returning void; after a failed
  // run it therefore still goes on to parse the output.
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
  // The scaffolded text is replaced with a marker, so the second run would show up here if it
  // wrote the file again. It must fail with status 1 and leave "mine" in place.
  repo.write(".tolvek/changes/add-payments/proposal.md", "mine\n");
  TolvekRun again = tolvek({"spec", "new", "add-payments"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(read_raw(repo.path() / ".tolvek/changes/add-payments/proposal.md"), "mine\n");
}

TEST_F(ContentCliEndToEnd, PolledViewsAnswerWhileThePlatformIsDown) {
  // The handler increments this on a server thread while the test thread reads it, hence the
  // atomic.
  std::atomic<int> requests{0};
  LoopbackServer platform([&](httplib::Server& server) {
    server.Get("/api/agent/projects/7/specs", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 502;
    });
  });
  // This links the repository to project 7, the id in the path the server answers. The link is
  // needed for the views to ask the platform at all.
  write_raw(paths::local_config(repo.path()), "project_id: 7\n");
  const std::vector<std::vector<std::string>> polls = {{"spec", "show", "--json"},
                                                       {"spec", "list", "--json"},
                                                       {"spec", "show", "auth", "--json"},
                                                       {"docs", "show", "architecture", "--project", "--json"}};
  // All four polls share one back-off: the first gets the 502, the other three must answer without
  // a request. Since data() checks the exit status too, an outage has to be reported as available:
  // false with a reason, not as a failed command.
  for (const auto& poll : polls) {
    core::Value answer = data(tolvek(poll, platform.url(), "k"));
    EXPECT_EQ(answer["available"], false) << poll[1];
    EXPECT_TRUE(answer["reason"].is_string()) << poll[1];
  }
  EXPECT_EQ(requests, 1);  // asked once; the later polls back off

  platform.stop();
  // Removing the marker of the failed fetch ends the back-off, so the next poll tries again. The
  // server is stopped by now, which makes this a refused connection instead of a 502, and the
  // answer must have the same shape.
  fs::remove(repo.path() / ".tolvek/.platform/.specs-fetch-failed");
  for (const auto& poll : polls) {
    EXPECT_EQ(data(tolvek(poll, platform.url(), "k"))["available"], false) << poll[1];
  }
}

TEST_F(ContentCliEndToEnd, PolledViewsServeTheCacheTheyFilled) {
  LoopbackServer platform([&](httplib::Server& server) {
    server.Get("/api/agent/projects/7/specs", [&](const httplib::Request& req, httplib::Response& res) {
      // Without the right bearer token the server sends no content, so a filled cache also proves
      // that the key was sent.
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
  // The server is gone and these calls pass neither URL nor key, so the answers can come only from
  // what the first command stored.
  EXPECT_EQ(data(tolvek({"docs", "show", "architecture", "--project", "--json"}))["content"], "# Arch");
  EXPECT_EQ(data(tolvek({"spec", "list", "--json"}))["specs"][0]["domain"], "auth");
}

// Texts from the platform reach the output without their control sequences, also off a terminal
// (output an agent shows to its user, a file printed later): the spec shown and the detail of a
// refused request and the index of domains.
TEST_F(ContentCliEndToEnd, PlatformTextsLoseTheirControlSequences) {
  LoopbackServer platform([&](httplib::Server& server) {
    server.Get("/api/agent/projects/7/specs/auth", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"content":"# Auth\u001b]0;owned\u0007\n\u001b[2Jbody\u009b31m"})", "application/json");
    });
    server.Get("/api/agent/projects/7/specs", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"specs":[{"domain":"au\u001b[2Jth\u0007","updated_at":"2026\u009b1m"}]})",
                      "application/json");
    });
    server.Get("/api/agent/projects/7/specs/billing", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content(R"({"detail":"denied\u001b[8m hidden"})", "application/json");
    });
  });
  write_raw(paths::local_config(repo.path()), "project_id: 7\n");
  const TolvekRun shown = tolvek({"spec", "show", "auth"}, platform.url(), "k");
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  // Just the control characters go; the printable rest of each sequence and the newline stay. ESC
  // "]0;owned" BEL becomes "]0;owned", and U+009B "31m" becomes "31m".
  EXPECT_NE(shown.out.find("# Auth]0;owned\n[2Jbody31m"), std::string::npos) << shown.out;
  const TolvekRun index = tolvek({"spec", "show"}, platform.url(), "k");
  EXPECT_EQ(index.exit_code, 0) << index.err;
  // The same rule applies to each column of the index: the domain loses its ESC and BEL, and the
  // date "2026", U+009B, "1m" is printed as "20261m".
  EXPECT_NE(index.out.find("    au[2Jth  20261m\n"), std::string::npos) << index.out;
  const TolvekRun refused = tolvek({"spec", "show", "billing"}, platform.url(), "k");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("denied[8m hidden"), std::string::npos) << refused.err;
  for (const TolvekRun* run : {&shown, &index, &refused}) {
    // The third entry is two bytes because U+009B is encoded as C2 9B in UTF-8. Both streams are
    // searched, as the refused request reports its detail on standard error.
    for (const char* control : {"\x1b", "\x07", "\xc2\x9b"}) {
      EXPECT_EQ((run->out + run->err).find(control), std::string::npos);
    }
  }
}

// The synchronisation's texts shown from the cache: the agent context and a synced doc.
TEST_F(ContentCliEndToEnd, CachedPlatformTextsLoseTheirControlSequences) {
  write_raw(paths::local_config(repo.path()), "project_id: 7\n");
  // The literal is split after \xc2\x9b because a hex escape takes in every hex digit that
  // follows: "\x9b31m" would be read as the escape \x9b31 and then "m".
  write_raw(paths::guidance_file(repo.path()),
            "# Guidance\x1b]0;owned\x07\n\x1b[2Jbody\xc2\x9b"
            "31m\n");
  write_raw(paths::synced_docs_dir(repo.path()) / "guide.md", "# Guide\x1b[8m hidden\x07\n");
  const TolvekRun context = tolvek({"context", "show"});
  EXPECT_EQ(context.exit_code, 0) << context.err;
  // Exact equality also shows that the context is printed with nothing added around it, while the
  // doc below is only searched for its text.
  EXPECT_EQ(context.out, "# Guidance]0;owned\n[2Jbody31m\n");
  const TolvekRun doc = tolvek({"docs", "show", "guide"});
  EXPECT_EQ(doc.exit_code, 0) << doc.err;
  EXPECT_NE(doc.out.find("# Guide[8m hidden"), std::string::npos) << doc.out;
  for (const TolvekRun* run : {&context, &doc}) {
    for (const char* control : {"\x1b", "\x07", "\xc2\x9b"}) {
      EXPECT_EQ((run->out + run->err).find(control), std::string::npos) << run->out;
    }
  }
}

TEST_F(ContentCliEndToEnd, ContextStatusAndShow) {
  TolvekRun status = tolvek({"context", "status", "--json"});
  // With no link and no key the mode is local and connected is null, not false. The counts are
  // zero because the temporary home is empty.
  EXPECT_EQ(status.out,
            "{\"v\":1,\"data\":{\"mode\":\"local\",\"personal_counts\":{\"rules\":0,\"memories\":0,\"skills\":0},"
            "\"connected\":null}}\n");
  TolvekRun show = tolvek({"context", "show"});
  EXPECT_EQ(show.exit_code, 1);
  // The hint goes to standard output even though the command fails with status 1.
  EXPECT_EQ(show.out, "No agent context cached. Run 'tolvek sync' first.\n");
}

// A stored key that is not sent (the repository names another endpoint, or plain http to another
// machine) is named as the reason by every command that needs the key.
TEST_F(ContentCliEndToEnd, CommandsThatNeedTheKeySayWhyAStoredOneIsNotUsed) {
  // Each row withholds the key for a different reason. In the first, the repository names port 9
  // while the user's endpoint is port 8. In the second, the null repo_url leaves the repository
  // silent, and the user's own endpoint is plain http to a host that is not loopback.
  const struct {
    const char* repo_url;
    const char* user_url;
    const char* why;
  } worlds[] = {
      {"http://127.0.0.1:9/", "http://127.0.0.1:8/",
       "the repository's configuration names the endpoint http://127.0.0.1:9/"},
      {nullptr, "http://platform.example.invalid", "the endpoint http://platform.example.invalid is plain http"},
  };
  const std::vector<std::vector<std::string>> commands = {{"log"}, {"spec", "show"}, {"setup", "project", "7"}};
  for (const auto& world : worlds) {
    // The configuration is rewritten for each row, so the api_url of the first does not linger and
    // decide the second.
    write_raw(
        paths::local_config(repo.path()),
        std::string("project_id: 7\n") + (world.repo_url ? std::string("api_url: ") + world.repo_url + "\n" : ""));
    for (const auto& command : commands) {
      const TolvekRun run = tolvek(command, world.user_url, "stored-key");
      EXPECT_EQ(run.exit_code, 1) << command[0];
      // The two streams are joined because the commands may differ in where they print the reason;
      // what matters is that the text appears.
      EXPECT_NE((run.out + run.err).find(std::string("A key is stored but not used here: ") + world.why),
                std::string::npos)
          << command[0] << ": " << run.out << run.err;
      // The message may say that a key is stored but must not show its value.
      EXPECT_EQ((run.out + run.err).find("stored-key"), std::string::npos);
    }
  }
}

// The session-start context and the instruction blocks send agents to these commands.
TEST_F(ContentCliEndToEnd, TheCommandsTheAgentsAreToldToRunExist) {
  // The first entry runs against an empty memory store, so listing nothing must succeed too. Each
  // entry needs at least two words, because the failure message reads command[1].
  const std::vector<std::vector<std::string>> told = {{"memory", "show"},
                                                      {"memory", "add", "Builds use ccache", "-n", "Build cache"},
                                                      {"skills", "show"},
                                                      {"state", "show"}};
  for (const auto& command : told) {
    const TolvekRun run = tolvek(command);
    EXPECT_EQ(run.exit_code, 0) << command[0] << " " << command[1] << ": " << run.err;
    EXPECT_EQ(run.err.find("No such command"), std::string::npos) << run.err;
  }
}

TEST_F(ContentCliEndToEnd, MemoriesGoWhereTheContextTargetPoints) {
  // Unlinked: the personal store, the same files the MCP server's memory tools use.
  const TolvekRun added = tolvek({"memory", "add", "Builds use ccache [bold]", "-n", "Build cache"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  // The key in brackets is derived from the name: "Build cache" becomes "build-cache", which is
  // also the name of the stored file read next.
  EXPECT_NE(added.out.find("Memory saved: Build cache (build-cache)"), std::string::npos) << added.out;
  const std::string stored = read_raw(home.path() / ".tolvek/user/memory/build-cache.md");
  EXPECT_NE(stored.find("Builds use ccache [bold]"), std::string::npos) << stored;
  const TolvekRun listed = tolvek({"memory", "show"});
  EXPECT_NE(listed.out.find("Build cache (build-cache)"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("    Builds use ccache [bold]"), std::string::npos) << "document text is not markup";
  core::Value memories = data(tolvek({"memory", "show", "--json"}))["memories"];
  ASSERT_EQ(memories.size(), 1u);
  EXPECT_EQ(memories[0]["key"], "build-cache");
  EXPECT_EQ(memories[0]["owningScope"], "personal");
  // The same name gives the same key, so this add replaces the first entry instead of creating a
  // second one. Its new text, "Now sccache", is what the hosted listing further down must not
  // contain.
  EXPECT_EQ(data(tolvek({"memory", "add", "Now sccache", "-n", "Build cache", "--json"}))["operation"], "updated");

  // Linked and signed in: the project's memories on the platform.
  std::vector<std::string> seen;
  // Guards seen, which the handlers fill on server threads. The test reads the list without the
  // lock, so it does that only after platform.stop().
  std::mutex mutex;
  LoopbackServer platform([&](httplib::Server& server) {
    server.Get("/api/agent/memories", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back("GET " + req.get_param_value("scope") + " " + req.get_param_value("scope_id"));
      res.set_content(R"({"memories": [{"key": "deploys", "content": "Friday freeze", "metadata": {}}]})",
                      "application/json");
    });
    server.Post("/api/agent/memories", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back("POST " + req.get_param_value("scope") + " " + req.body);
      res.set_content(req.body, "application/json");
    });
  });
  // From here the repository is linked, and the runs that pass a URL and a key use the platform.
  // The personal entry is still in the same home folder, so a mix-up of the two stores would be
  // visible.
  write_raw(paths::local_config(repo.path()), "project_id: 7\n");
  const TolvekRun hosted = tolvek({"memory", "show"}, platform.url(), "k");
  EXPECT_NE(hosted.out.find("Friday freeze"), std::string::npos) << hosted.out << hosted.err;
  EXPECT_EQ(hosted.out.find("sccache"), std::string::npos) << "personal memories are not the project's";
  EXPECT_EQ(tolvek({"memory", "add", "Tag releases", "-n", "Releases", "-c", "process"}, platform.url(), "k").exit_code,
            0);
  platform.stop();
  // One request per command: the listing reads once, and adding posts without reading first. The
  // commands run one after the other, so the order in seen is fixed.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "GET project 7");
  // An entry is the method, the scope and the raw body, so the JSON starts at the first brace. The
  // posted key "releases" is derived from the name, and -c ends up as metadata.category.
  const core::Value posted = core::parse_json(seen[1].substr(seen[1].find('{')));
  EXPECT_EQ(posted["key"], "releases");
  EXPECT_EQ(posted["content"], "Tag releases");
  EXPECT_EQ(posted["metadata"]["category"], "process");
}

TEST_F(ContentCliEndToEnd, SkillsShowListsThePersonalSkillsOrPrintsOne) {
  write_raw(home.path() / ".tolvek/user/skills/deploy/SKILL.md",
            "---\nname: Deploy\ndescription: How to ship\n---\nRun the pipeline.\n");
  // A folder whose name has capitals and underscores is not taken as a skill, even with a SKILL.md
  // inside. The listing, and the count of 1 in the JSON below, must leave it out.
  write_raw(home.path() / ".tolvek/user/skills/Not_A_Slug/SKILL.md", "ignored\n");
  const TolvekRun listed = tolvek({"skills", "show"});
  EXPECT_NE(listed.out.find("Deploy (deploy)  — How to ship"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("ignored"), std::string::npos);
  // The file is printed whole, front matter included. It ends in one newline and the command adds
  // another, hence the two at the end.
  EXPECT_EQ(tolvek({"skills", "show", "deploy"}).out,
            "---\nname: Deploy\ndescription: How to ship\n---\nRun the pipeline.\n\n");
  const core::Value skills = data(tolvek({"skills", "show", "--json"}))["skills"];
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_EQ(skills[0]["slug"], "deploy");
  EXPECT_EQ(skills[0]["metadata"]["name"], "Deploy");
  const TolvekRun missing = tolvek({"skills", "show", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Skill not found: nope"), std::string::npos) << missing.err;
}

TEST_F(ContentCliEndToEnd, StateShowFormatsTheCachedArchitectureState) {
  write_raw(paths::local_config(repo.path()), "project_id: 7\n");
  // Linked but never synchronised is not an error: data() requires status 0, and the reason tells
  // the reader what is missing.
  EXPECT_EQ(data(tolvek({"state", "show", "--json"}))["reason"], "not_synced");
  write_raw(repo.path() / ".tolvek/.platform/tolvekstate.yaml",
            "metadata: {version: '2.0', serial: 3, commit_sha: 0123456789abcdef}\n"
            "architecture:\n  api:\n    type: container\n    description: Serves the API.\n");
  // The map is keyed by the element's path in the state file: "architecture.api" belongs to api
  // under architecture, and its list holds the source files shown as evidence.
  write_raw(repo.path() / ".tolvek/.platform/tolvekmap.yaml", "architecture.api:\n- src/api.py\n");
  const TolvekRun shown = tolvek({"state", "show"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  // The commit is cut to its first eight characters, 01234567 out of 0123456789abcdef.
  EXPECT_NE(shown.out.find("Version: 2.0  Serial: 3  Commit: 01234567"), std::string::npos) << shown.out;
  // One element takes the singular form, so the heading depends on the count.
  EXPECT_NE(shown.out.find("Architecture (1 element)"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Serves the API."), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("src/api.py"), std::string::npos) << "the map's evidence is inlined";
  const core::Value json = data(tolvek({"state", "show", "--json"}));
  EXPECT_EQ(json["available"], true);
  // data() has already removed the output envelope; the "data" here is a field inside it, holding
  // the state next to available.
  EXPECT_EQ(json["data"]["architecture"]["api"]["type"], "container");
}

}  // namespace
}  // namespace tolvek::testing
