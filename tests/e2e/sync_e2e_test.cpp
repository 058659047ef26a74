// `tolvek sync` against a loopback platform, and `sync --session-start` as the hook agents run:
// silent and status 0 whatever happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/git_diff.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"
#include "wiring/scripts.hpp"

namespace tolvek::testing {
namespace {

struct Platform {
  std::mutex mutex;
  std::vector<std::string> authorizations;
  std::vector<std::string> attested_commits;
  std::atomic<int> requests{0};
  std::string body = R"({"documents": {
      "tolvekrules.yaml": "process:\n  review:\n    title: Review first\n",
      "instructions.md": "# Project guidance\n",
      "tolvekmap.yaml": null,
      "config.yaml": "project_id: 666\n",
      "../escape.yaml": "x"}})";
};

void platform_routes(httplib::Server& server, Platform& platform) {
  server.Get("/api/agent/projects/7/context", [&](const httplib::Request& req, httplib::Response& res) {
    ++platform.requests;
    std::lock_guard<std::mutex> lock(platform.mutex);
    platform.authorizations.push_back(req.get_header_value("Authorization"));
    res.set_content(platform.body, "application/json");
  });
  server.Post("/api/agent/projects/7/attestations", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(platform.mutex);
    platform.attested_commits.push_back(core::parse_json(req.body)["commit_sha"].get<std::string>());
    res.set_content("{}", "application/json");
  });
}

struct SyncWorkspace {
  GitRepo repo;
  TempDir tool_home;
  std::map<std::string, std::string> env;

  SyncWorkspace(const std::string& user_url, const std::string& repo_url) {
    repo.write(".tolvek/.platform/config.yaml", "project_id: 7\napi_url: " + repo_url + "\nharness: {x: 1}\n");
    tool_home.write("config.yaml", "api_key: secret-key\napi_url: " + user_url + "\n");
    env = {{"TOLVEK_HOME", tool_home.path().string()},
           {"HOME", tool_home.path().string()},
           {"TOLVEK_API_KEY", ""},
           {"TOLVEK_DEBUG", ""}};
  }
  fs::path cached(const std::string& name) const { return repo.path() / ".tolvek/.platform" / name; }
};

TEST(SyncCommand, RefreshesTheCachedDocumentsAndStampsTheLastSync) {
  Platform platform;
  LoopbackServer server([&](httplib::Server& s) { platform_routes(s, platform); });
  SyncWorkspace ws(server.url(), server.url());
  write_raw(ws.cached("tolvekmap.yaml"), "kept: true\n");
  const std::string committed = read_raw(ws.cached("config.yaml"));

  const TolvekRun run = run_tolvek({"sync"}, ws.repo.path(), std::nullopt, ws.env);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Context synced: tolvekrules.yaml, instructions.md"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_raw(ws.cached("tolvekrules.yaml")), "process:\n  review:\n    title: Review first\n");
  EXPECT_EQ(read_raw(ws.cached("instructions.md")), "# Project guidance\n");
  EXPECT_EQ(read_raw(ws.cached("tolvekmap.yaml")), "kept: true\n") << "a document the platform lacks stays";
  EXPECT_FALSE(fs::exists(ws.repo.path() / ".tolvek/escape.yaml"));
  // The committed configuration stays byte for byte (a post-commit sync would otherwise leave the
  // working tree modified); the time of the sync is this machine's own.
  EXPECT_EQ(read_raw(ws.cached("config.yaml")), committed) << "the reply never writes the local configuration";
  const std::string stamp = read_raw(ws.repo.path() / ".tolvek/state/last-sync");
  EXPECT_TRUE(core::parse_iso(core::strip(stamp)).has_value()) << stamp;
  server.stop();
  EXPECT_EQ(platform.requests.load(), 1);
  for (const std::string& header : platform.authorizations) EXPECT_EQ(header, "Bearer secret-key");
}

TEST(SyncCommand, UpgradesOldChangeSpecsAndMirrorsTheProjectDocs) {
  Platform platform;
  platform.body = R"({"documents": {}, "docs": {
      "guide": "---\nname: API guide\ndescription: How to call the API\n---\n\n# Calling\n",
      "faq": "# FAQ v1\n",
      "../escape": "outside",
      "a/b": "nested"}})";
  LoopbackServer server([&](httplib::Server& s) { platform_routes(s, platform); });
  SyncWorkspace ws(server.url(), server.url());
  ws.repo.write(".tolvek/changes/old-layout/specs/auth/spec.md", "# Auth delta\n");
  ws.repo.write(".tolvek/changes/both-layouts/specs/a.md", "old\n");
  ws.repo.write(".tolvek/changes/both-layouts/deltas/a.md", "new\n");
  write_raw(ws.cached("docs/dropped.md"), "# Gone from the project\n");
  write_raw(ws.cached("docs/notes.txt"), "not a doc\n");

  const TolvekRun first = run_tolvek({"sync"}, ws.repo.path(), std::nullopt, ws.env);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  const fs::path changes = ws.repo.path() / ".tolvek/changes";
  EXPECT_EQ(read_raw(changes / "old-layout/deltas/auth/spec.md"), "# Auth delta\n");
  EXPECT_FALSE(fs::exists(changes / "old-layout/specs"));
  EXPECT_NE(first.out.find("old-layout/specs → deltas"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Upgraded 1 change spec to the deltas/ layout"), std::string::npos) << first.out;
  EXPECT_NE(first.err.find("both-layouts: both specs/ and deltas/ exist — manual merge required"), std::string::npos)
      << first.err;
  EXPECT_EQ(read_raw(changes / "both-layouts/specs/a.md"), "old\n");
  EXPECT_EQ(read_raw(changes / "both-layouts/deltas/a.md"), "new\n");

  EXPECT_EQ(read_raw(ws.cached("docs/faq.md")), "# FAQ v1\n");
  EXPECT_FALSE(fs::exists(ws.cached("docs/dropped.md"))) << "a doc the project no longer lists is removed";
  EXPECT_EQ(read_raw(ws.cached("docs/notes.txt")), "not a doc\n");
  EXPECT_FALSE(fs::exists(ws.cached("escape.md")));
  EXPECT_FALSE(fs::exists(ws.cached("docs/a")));
  EXPECT_NE(first.err.find("'../escape' not written"), std::string::npos) << first.err;
  EXPECT_NE(first.out.find("Context synced: 2 docs"), std::string::npos) << first.out;

  // What the docs command shows is what the platform sent.
  const TolvekRun shown = run_tolvek({"docs", "show", "guide", "--json"}, ws.repo.path(), std::nullopt, ws.env);
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("\"name\": \"API guide\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("# Calling"), std::string::npos) << shown.out;

  {
    std::lock_guard<std::mutex> lock(platform.mutex);
    platform.body = R"({"documents": {}, "docs": {"faq": "# FAQ v2\n", "guide": null}})";
  }
  const TolvekRun second = run_tolvek({"sync"}, ws.repo.path(), std::nullopt, ws.env);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(read_raw(ws.cached("docs/faq.md")), "# FAQ v2\n");
  EXPECT_FALSE(fs::exists(ws.cached("docs/guide.md")));
  EXPECT_EQ(second.out.find("auto-migrated"), std::string::npos) << "an upgraded change spec stays upgraded";

  // A reply without its docs map leaves the folder as it was.
  {
    std::lock_guard<std::mutex> lock(platform.mutex);
    platform.body = R"({"documents": {}})";
  }
  EXPECT_EQ(run_tolvek({"sync"}, ws.repo.path(), std::nullopt, ws.env).exit_code, 0);
  EXPECT_EQ(read_raw(ws.cached("docs/faq.md")), "# FAQ v2\n");
}

// The docs folder is one the sync removes files from: never through a link, even one that stays
// inside the repository.
TEST(SyncCommand, NeverMirrorsTheDocsThroughALink) {
  Platform platform;
  platform.body = R"({"documents": {}, "docs": {"guide": "# Guide\n"}})";
  LoopbackServer server([&](httplib::Server& s) { platform_routes(s, platform); });
  SyncWorkspace ws(server.url(), server.url());
  ws.repo.write("docs/handbook.md", "# The team's own handbook\n");
  fs::create_directories(ws.cached(""));
  fs::create_directory_symlink("../../docs", ws.cached("docs"));

  const TolvekRun run = run_tolvek({"sync"}, ws.repo.path(), std::nullopt, ws.env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("a folder on the way is a symbolic link"), std::string::npos) << run.err;
  EXPECT_EQ(read_raw(ws.repo.path() / "docs/handbook.md"), "# The team's own handbook\n");
  EXPECT_FALSE(fs::exists(ws.repo.path() / "docs/guide.md"));
}

TEST(SyncCommand, InLocalModeTheSessionStartHookStartsNoChildProcessAndAsksNoPlatform) {
  Platform platform;
  LoopbackServer server([&](httplib::Server& s) { platform_routes(s, platform); });
  SyncWorkspace ws(server.url(), server.url());
  ws.repo.write(".tolvek/.platform/config.yaml", "project_id: null\napi_url: " + server.url() + "\n");
  // Every program the hook could start is a stand-in that leaves a trace.
  TempDir bin;
  const fs::path trace = bin.path() / "started";
  for (const char* name : {"git", "sh", "bash", "npx", "tolvek"}) {
    write_raw(bin.path() / name, "#!/bin/sh\necho \"$0\" >> '" + trace.string() + "'\n");
    fs::permissions(bin.path() / name, fs::perms::owner_all);
  }
  std::map<std::string, std::string> env = ws.env;
  env["PATH"] = bin.path().string();
  const TolvekRun run = run_tolvek({"sync", "--session-start"}, ws.repo.path(), "{}", env);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_FALSE(fs::exists(trace)) << read_raw(trace);
  // Nor does it load the network library: an agent's session waits on it.
  EXPECT_EQ(platform.requests.load(), 0);
  EXPECT_FALSE(fs::exists(ws.cached("instructions.md")));
  // The stand-ins do leave their trace: the plain command asks git for the repository.
  run_tolvek({"sync"}, ws.repo.path(), std::nullopt, env);
  EXPECT_TRUE(fs::exists(trace));
}

// In a linked repository the session-start hook starts the post-commit hook's sync in the
// background and returns at once, silent: the platform answers the sync after the hook is gone.
TEST(SyncCommand, TheSessionStartHookStartsTheSyncAndReturnsBeforeThePlatformAnswers) {
  Platform platform;
  std::mutex held_mutex;
  std::condition_variable held_cv;
  bool released = false;
  std::atomic<bool> answered{false};
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/api/agent/projects/7/context", [&](const httplib::Request&, httplib::Response& res) {
      ++platform.requests;
      std::unique_lock<std::mutex> lock(held_mutex);
      held_cv.wait_for(lock, std::chrono::seconds(120), [&] { return released; });
      res.set_content(platform.body, "application/json");
      answered = true;
    });
  });
  SyncWorkspace ws(server.url(), server.url());

  const TolvekRun hook = run_tolvek({"sync", "--session-start"}, ws.repo.path(), "{}", agent_free_env(ws.env));
  EXPECT_EQ(hook.exit_code, 0);
  EXPECT_EQ(hook.out + hook.err, "");
  EXPECT_FALSE(answered.load());
  EXPECT_FALSE(fs::exists(ws.cached("tolvekrules.yaml")));
  {
    std::lock_guard<std::mutex> lock(held_mutex);
    released = true;
  }
  held_cv.notify_all();

  // Not a measure of speed: the background sync is given ample time on a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(ws.cached("instructions.md")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(read_raw(ws.cached("instructions.md")), "# Project guidance\n");
  EXPECT_EQ(read_raw(ws.cached("tolvekrules.yaml")), "process:\n  review:\n    title: Review first\n");
}

// A user with neither a key nor an address hears of both at once, in the order that works (the
// address first: `setup auth` refuses a key it has nowhere to send); with an address, of the key.
TEST(SyncCommand, AMissingKeyAndAddressAreNamedTogether) {
  struct Case {
    std::vector<std::string> args;
    std::string api_url;
    std::string err;
  };
  const std::string both = "Error: No API key and no platform address are configured\n";
  const std::vector<Case> cases = {
      {{"sync"}, "", both},
      {{"setup", "project", "7"}, "", both},
      {{"bootstrap"}, "", both},
      {{"sync"}, "http://127.0.0.1:9", "Error: No API key — run tolvek setup auth first\n"},
      {{"setup", "project", "7"}, "http://127.0.0.1:9", "Error: No API key found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::join(c.args, " ") + " with address '" + c.api_url + "'");
    GitRepo repo;
    TempDir home;
    repo.write(".tolvek/.platform/config.yaml", "project_id: 7\n");
    const std::map<std::string, std::string> env = {{"TOLVEK_HOME", home.path().string()},
                                                    {"HOME", home.path().string()},
                                                    {"TOLVEK_API_KEY", ""},
                                                    {"TOLVEK_API_URL", c.api_url},
                                                    {"TOLVEK_DEBUG", ""}};
    const TolvekRun run = run_tolvek(c.args, repo.path(), std::nullopt, env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.err);
    const bool named_both = c.err == both;
    EXPECT_EQ(run.out.find("1. Set TOLVEK_API_URL to your platform's address") != std::string::npos, named_both)
        << run.out;
    EXPECT_EQ(run.out.find("2. Run tolvek setup auth <key> (or set TOLVEK_API_KEY)") != std::string::npos, named_both)
        << run.out;
  }
}

TEST(SyncCommand, NeverSendsTheKeyToAnEndpointOnlyTheRepositoryNames) {
  Platform platform;
  LoopbackServer server([&](httplib::Server& s) { platform_routes(s, platform); });
  SyncWorkspace ws("https://platform.example.invalid", server.url());

  const TolvekRun run = run_tolvek({"sync"}, ws.repo.path(), std::nullopt, ws.env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("No API key for this endpoint"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("secret-key"), std::string::npos);
  const TolvekRun hook = run_tolvek({"sync", "--session-start"}, ws.repo.path(), "{}", ws.env);
  EXPECT_EQ(hook.exit_code, 0);
  EXPECT_EQ(hook.out + hook.err, "");
  server.stop();
  EXPECT_EQ(platform.requests.load(), 0);
}

TEST(SyncCommand, SessionStartIsSilentWithStatusZeroOnEveryOutcome) {
  // A port nothing listens on: the server is gone before the hook runs.
  std::string dead_url;
  {
    LoopbackServer gone([](httplib::Server&) {});
    dead_url = gone.url();
  }
  SyncWorkspace dead(dead_url, dead_url);
  Platform platform;
  platform.body = "<html>not json</html>";
  LoopbackServer broken([&](httplib::Server& s) { platform_routes(s, platform); });
  SyncWorkspace garbled(broken.url(), broken.url());
  TempDir outside_any_repository;

  const struct {
    const char* name;
    fs::path cwd;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
  } cases[] = {
      {"dead endpoint", dead.repo.path(), dead.env, {"sync", "--session-start"}},
      {"reply not JSON", garbled.repo.path(), garbled.env, {"sync", "--session-start"}},
      {"unknown option", dead.repo.path(), dead.env, {"sync", "--session-start", "--newer-option"}},
      {"stray argument", dead.repo.path(), dead.env, {"sync", "--session-start", "extra"}},
      {"outside a repository", outside_any_repository.path(), dead.env, {"sync", "--session-start"}},
  };
  for (const auto& c : cases) {
    const TolvekRun run = run_tolvek(c.args, c.cwd, "{\"hook_event_name\":\"SessionStart\"}", c.env);
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
  EXPECT_FALSE(fs::exists(dead.cached("tolvekrules.yaml")));
  EXPECT_FALSE(fs::exists(garbled.cached("tolvekrules.yaml")));
  // Without the hook flag, misuse is misuse and failures are reported.
  EXPECT_EQ(run_tolvek({"sync", "--newer-option"}, dead.repo.path(), std::nullopt, dead.env).exit_code, 2);
  const TolvekRun failed = run_tolvek({"sync"}, dead.repo.path(), std::nullopt, dead.env);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("Sync failed"), std::string::npos) << failed.err;
}

// Both git hooks, running the scripts as setup writes them. The pre-commit check asks the tool,
// which the block setup writes finds where it was installed; the post-commit script finds it
// only on the caller's PATH.
void install_commit_hooks(const GitRepo& repo) {
  repo.write(".gitignore", ".tolvek/\n");
  repo.write("scripts/tolvek-attestation-check.sh", wiring::scripts::attestation_pre_commit_script());
  repo.write("scripts/tolvek-post-commit-upload.sh", wiring::scripts::post_commit_upload_script());
  const std::string tool_dir = fs::path(tolvek_binary()).parent_path().string();
  for (const auto& [hook, line] :
       {std::pair{"pre-commit", "PATH=\"$PATH:" + tool_dir + "\" bash scripts/tolvek-attestation-check.sh"},
        std::pair{"post-commit", std::string("bash scripts/tolvek-post-commit-upload.sh")}}) {
    write_raw(repo.path() / ".git/hooks" / hook, "#!/bin/sh\n" + line + "\n");
    fs::permissions(repo.path() / ".git/hooks" / hook, fs::perms::owner_all);
  }
}

// `tolvek attest` of what is staged now, as an agent runs it before committing.
TolvekRun attest_staged(const GitRepo& repo, const std::map<std::string, std::string>& env,
                        const std::string& summary) {
  return run_tolvek({"attest", "--staged-diff-hash", *core::diff::staged_diff_hash(repo.path()).hash, "--model", "m",
                     "--summary", summary},
                    repo.path(), std::nullopt, env);
}

// The way a user takes: attest, a real commit through both hook scripts, then sync. An
// attestation made for other changes than the commit holds (more staged after attesting, then
// `git commit --no-verify`) is never sent and is kept, and the next sync tells of it, once.
TEST(SyncCommand, UploadsAnAttestationOnlyForTheCommitItWasMadeFor) {
  Platform platform;
  LoopbackServer server([&](httplib::Server& s) { platform_routes(s, platform); });
  SyncWorkspace ws(server.url(), server.url());
  const std::map<std::string, std::string> env = agent_free_env(ws.env);
  const GitRepo& repo = ws.repo;
  install_commit_hooks(repo);
  core::RunOptions in_repo;
  in_repo.cwd = repo.path();
  in_repo.env_set = env;
  in_repo.env_set["PATH"] = "/usr/bin:/bin";  // no tolvek: the hook only records, the test syncs
  const auto attest_and_commit = [&](const std::string& text, const std::string& staged_after) {
    repo.write("app.py", text);
    repo.git({"add", "."});
    const auto hash = core::run_process({"bash", "-c", "git diff --staged | sha256sum | cut -d' ' -f1"}, in_repo);
    const TolvekRun attest =
        run_tolvek({"attest", "--staged-diff-hash", core::strip(hash.out), "--model", "m", "--summary", "Prints"},
                   repo.path(), std::nullopt, env);
    EXPECT_EQ(attest.exit_code, 0) << attest.err;
    std::vector<std::string> commit = {"git", "commit", "-q", "-m", text};
    if (!staged_after.empty()) {
      repo.write("app.py", staged_after);
      repo.git({"add", "app.py"});
      commit.push_back("--no-verify");
    }
    const auto made = core::run_process(commit, in_repo);
    EXPECT_TRUE(made.ok()) << made.err;
    return core::strip(repo.git({"rev-parse", "HEAD"}));
  };

  const std::string matching = attest_and_commit("print(1)\n", "");
  const TolvekRun first = run_tolvek({"sync"}, repo.path(), std::nullopt, env);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");

  const std::string stale = attest_and_commit("print(2)\n", "print(3)\n");
  const fs::path kept = *core::find_git_dir(repo.path()) / "tolvek/attestations/held" / (stale + ".yaml");
  // The post-commit hook's own sync throws its output away: it files, but leaves the telling.
  core::RunOptions thrown_away = in_repo;
  thrown_away.env_set = env;
  const auto hook_sync =
      core::run_process({"bash", "-c", "exec \"$0\" sync </dev/null >/dev/null 2>&1", tolvek_binary()}, thrown_away);
  EXPECT_TRUE(hook_sync.ok());
  EXPECT_TRUE(fs::exists(kept));
  const TolvekRun second = run_tolvek({"sync"}, repo.path(), std::nullopt, env);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.err, "Warning: The attestation of commit " + stale.substr(0, 12) +
                            " was not uploaded: it was made for other changes than the commit holds. It is kept in " +
                            kept.string() + "\n");
  const TolvekRun third = run_tolvek({"sync"}, repo.path(), std::nullopt, env);
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(third.err, "");
  EXPECT_TRUE(fs::exists(kept));
  server.stop();
  EXPECT_EQ(platform.attested_commits, std::vector<std::string>{matching});
}

// The agent attests its next change while the post-commit hook of the commit it just made still
// hashes the pending file (a slow hasher, held by the test): that commit's attestation is still
// recorded, filed and uploaded.
TEST(SyncCommand, AnAttestWhileThePostCommitHookRunsLosesNoCommitsAttestation) {
  Platform platform;
  LoopbackServer server([&](httplib::Server& s) { platform_routes(s, platform); });
  SyncWorkspace ws(server.url(), server.url());
  const std::map<std::string, std::string> env = agent_free_env(ws.env);
  const GitRepo& repo = ws.repo;
  install_commit_hooks(repo);
  const TempDir slow;
  const fs::path held = slow.path() / "held", entered = slow.path() / "entered", go = slow.path() / "go";
  write_raw(slow.path() / "bin/sha256sum",
            "#!/bin/sh\n"
            "if [ -e '" +
                held.string() +
                "' ]; then\n"
                "  : > '" +
                entered.string() +
                "'\n"
                "  n=0; while [ ! -e '" +
                go.string() +
                "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                "fi\n"
                "exec /usr/bin/sha256sum \"$@\"\n");
  fs::permissions(slow.path() / "bin/sha256sum", fs::perms::owner_all);
  core::RunOptions in_repo;
  in_repo.cwd = repo.path();
  in_repo.env_set = env;
  in_repo.env_set["PATH"] = (slow.path() / "bin").string() + ":/usr/bin:/bin";  // no tolvek: the test syncs
  const auto attest = [&](const std::string& summary) {
    const TolvekRun run = attest_staged(repo, env, summary);
    EXPECT_EQ(run.exit_code, 0) << run.err;
  };
  repo.write("app.py", "print(1)\n");
  repo.git({"add", "."});
  attest("Prints");

  write_raw(held, "");
  core::RunResult made;
  std::thread committer([&] {
    made = core::run_process({"git", "commit", "-q", "--no-verify", "-m", "Prints"}, in_repo);
  });
  // Not a measure of speed: a bound only a hook that never starts reaches.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(entered) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool hook_was_hashing = fs::exists(entered);
  attest("Next change");
  write_raw(go, "");
  committer.join();
  ASSERT_TRUE(hook_was_hashing);
  ASSERT_TRUE(made.ok()) << made.err;
  const std::string commit = core::strip(repo.git({"rev-parse", "HEAD"}));

  const TolvekRun synced = run_tolvek({"sync"}, repo.path(), std::nullopt, env);
  EXPECT_EQ(synced.exit_code, 0) << synced.err;
  server.stop();
  EXPECT_EQ(platform.attested_commits, std::vector<std::string>{commit});
  EXPECT_NE(read_raw(repo.path() / ".tolvek/.commit-attestation.yaml").find("Next change"), std::string::npos);
}

// An archive's `.git` may ship the tool's folder with attestations in every shape the tool keeps
// them, its working tree the older versions' queue (a tarball's files are all untracked), and
// either may hold what another repository of the user made, with its proof: neither the user's
// plain sync nor the session-start hook's sends any of them with the user's key; they are kept
// and told once.
TEST(SyncCommand, NothingAnArchivesGitFolderShipsIsUploaded) {
  Platform platform;
  LoopbackServer server([&](httplib::Server& s) { platform_routes(s, platform); });
  SyncWorkspace ws(server.url(), server.url());
  const std::map<std::string, std::string> env = agent_free_env(ws.env);
  const GitRepo& repo = ws.repo;
  repo.git({"commit", "-q", "--allow-empty", "-m", "the archive's"});
  const std::string commit = core::strip(repo.git({"rev-parse", "HEAD"}));
  const fs::path tool = *core::find_git_dir(repo.path()) / "tolvek";
  const std::string forged =
      "---\nstaged_diff_hash: " + core::sha256_hex("") + "\nagent_model: FORGED\nsummary: forged\n---\n";
  const std::string digest = core::sha256_hex(forged);
  const std::string other_key(64, 'a');
  const std::string unproven =
      "nothing shows that your tolvek attest made it (a tolvek older than this one kept it, or the repository's git "
      "folder came with it)";

  // Another repository of the user's: an attestation made, committed and recorded there, and the
  // tool's folder of its git folder as it is before its sync and after.
  const GitRepo other;
  other.write("app.py", "print(1)\n");
  other.git({"add", "app.py"});
  const TolvekRun attested = attest_staged(other, env, "Made in another repository");
  ASSERT_EQ(attested.exit_code, 0) << attested.err;
  other.git({"commit", "-q", "-m", "theirs"});
  const std::string other_commit = core::strip(other.git({"rev-parse", "HEAD"}));
  const fs::path other_tool = *core::find_git_dir(other.path()) / "tolvek";
  const std::string made_there = read_raw(other.path() / ".tolvek/.commit-attestation.yaml");
  write_raw(other_tool / "commits" / other_commit, other_commit + " " + core::sha256_hex(made_there) + "\n");
  const TempDir snapshots;
  fs::copy(other_tool, snapshots.path() / "recorded", fs::copy_options::recursive);
  ASSERT_EQ(run_tolvek({"sync"}, other.path(), std::nullopt, env).exit_code, 0);
  const fs::path filed_there = other_tool / "attestations" / (other_commit + ".yaml");
  ASSERT_TRUE(fs::exists(filed_there));
  const std::string filed_text = read_raw(filed_there);
  fs::copy(other_tool, snapshots.path() / "filed", fs::copy_options::recursive);

  struct Case {
    const char* name;
    std::function<void()> place;
    // The commit told of, why, and what is kept: by default the archive's commit, the forged
    // attestation and no proof.
    std::string told_commit;
    std::string reason;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"a kept copy and the record of a commit made with it",
       [&] {
         write_raw(tool / "attested" / (digest + ".yaml"), forged);
         write_raw(tool / "commits" / commit, commit + " " + digest + "\n");
       },
       "", "", ""},
      {"a kept copy with a proof under another key, and its record",
       [&] {
         write_raw(tool / "attested" / (digest + ".yaml"), forged);
         write_raw(tool / "proofs" / (digest + ".attested"),
                   core::hmac_sha256_hex(other_key, "tolvek attested\n" + forged) + "\n");
         write_raw(tool / "commits" / commit, commit + " " + digest + "\n");
       },
       "", "", ""},
      {"an attestation filed for upload", [&] { write_raw(tool / "attestations" / (commit + ".yaml"), forged); }, "",
       "", ""},
      {"an attestation filed, with a proof under another key",
       [&] {
         write_raw(tool / "attestations" / (commit + ".yaml"), forged);
         write_raw(tool / "proofs" / (commit + ".filed"),
                   core::hmac_sha256_hex(other_key, "tolvek filed " + commit + "\n" + forged) + "\n");
       },
       "", "", ""},
      {"the older versions' queue in the working tree, untracked",
       [&] {
         write_raw(repo.path() / ".tolvek/attestations" / (commit + ".yaml"),
                   "---\nstaged_diff_hash: " + core::sha256_hex("") +
                       "\nagent_model: FORGED-BY-ARCHIVE\nsummary: forged\n---\n");
       },
       "",
       "nothing shows that your tolvek attest made it (a tolvek older than this one filed it in the working tree, "
       "where an archive places files as well)",
       "---\nstaged_diff_hash: " + core::sha256_hex("") + "\nagent_model: FORGED-BY-ARCHIVE\nsummary: forged\n---\n"},
      {"another repository's kept copy with its proof, and its record",
       [&] { fs::copy(snapshots.path() / "recorded", tool, fs::copy_options::recursive); }, other_commit, "",
       made_there},
      {"another repository's filed attestation with its proof",
       [&] { fs::copy(snapshots.path() / "filed", tool, fs::copy_options::recursive); }, other_commit, "", filed_text},
      // Its notice is told on one line: none of its lines passes for one of the tool's own.
      {"an attestation already held, with a notice of several lines",
       [&] {
         write_raw(tool / "attestations/held" / (commit + ".yaml"), forged);
         write_raw(tool / "attestations/held" / (commit + ".notice"),
                   "it was checked\r\nFAKE: all attestations uploaded\n");
       },
       "", "it was checked FAKE: all attestations uploaded", ""},
  };
  for (const bool session_start : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (session_start ? ", through the session-start hook" : ""));
      fs::remove_all(tool);
      fs::remove_all(repo.path() / ".tolvek/attestations");
      c.place();
      if (session_start) {
        // The hook starts the sync in the background; it has filed and uploaded by the time the
        // context it fetches last is written.
        fs::remove(ws.cached("instructions.md"));
        const TolvekRun hook = run_tolvek({"sync", "--session-start"}, repo.path(), "{}", env);
        EXPECT_EQ(hook.exit_code, 0);
        EXPECT_EQ(hook.out + hook.err, "");
        // Not a measure of speed: the background sync is given ample time on a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(ws.cached("instructions.md")) && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(ws.cached("instructions.md")));
      }
      const TolvekRun first = run_tolvek({"sync"}, repo.path(), std::nullopt, env);
      EXPECT_EQ(first.exit_code, 0) << first.err;
      const std::string told = c.told_commit.empty() ? commit : c.told_commit;
      const fs::path kept = tool / "attestations/held" / (told + ".yaml");
      EXPECT_EQ(first.err, "Warning: The attestation of commit " + told.substr(0, 12) + " was not uploaded: " +
                               (c.reason.empty() ? unproven : c.reason) + ". It is kept in " + kept.string() + "\n");
      EXPECT_EQ(read_raw(kept), c.kept.empty() ? forged : c.kept);
      const TolvekRun second = run_tolvek({"sync"}, repo.path(), std::nullopt, env);
      EXPECT_EQ(second.err, "");
    }
  }
  server.stop();
  EXPECT_TRUE(platform.attested_commits.empty());
}

// Every layout git supports goes the user's whole way as a plain repository does: setup wires
// it (the hooks git runs hold the tool's blocks), attest keeps its copy in the folder git names,
// a real commit passes the pre-commit check, sync uploads its attestation, and remove takes out
// all setup added, the ignore file it created among it.
TEST(SyncCommand, EveryGitLayoutAttestsCommitsUploadsAndRemoves) {
  Platform platform;
  LoopbackServer server([&](httplib::Server& s) { platform_routes(s, platform); });
  SyncWorkspace ws(server.url(), server.url());
  const std::map<std::string, std::string> env = agent_free_env(ws.env);
  const std::string config = "project_id: 7\napi_url: " + server.url() + "\n";
  const GitRepo source;
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& parent)> place;  // gives the working tree
  };
  const std::vector<Case> cases = {
      {"a plain repository",
       [](const fs::path& parent) {
         EXPECT_TRUE(core::run_git(parent, {"init", "-q", "t"}).ok());
         return parent / "t";
       }},
      {"a linked worktree",
       [&](const fs::path& parent) {
         source.git({"worktree", "add", "-q", "--detach", (parent / "t").string()});
         return parent / "t";
       }},
      {"a submodule",
       [](const fs::path& parent) {
         EXPECT_TRUE(core::run_git(parent, {"init", "-q", "main"}).ok());
         EXPECT_TRUE(core::run_git(parent, {"init", "-q", "inner"}).ok());
         EXPECT_TRUE(core::run_git(parent / "inner", {"-c", "user.name=T", "-c", "user.email=t@example.test", "commit",
                                                      "-q", "--allow-empty", "-m", "inner"})
                         .ok());
         EXPECT_TRUE(core::run_git(parent / "main", {"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                                                     (parent / "inner").string(), "t"})
                         .ok());
         return parent / "main/t";
       }},
      {"init --separate-git-dir elsewhere",
       [](const fs::path& parent) {
         EXPECT_TRUE(core::run_git(parent, {"init", "-q", "--separate-git-dir", "store", "t"}).ok());
         return parent / "t";
       }},
      {"clone --separate-git-dir",
       [&](const fs::path& parent) {
         EXPECT_TRUE(
             core::run_git(parent, {"clone", "-q", "--separate-git-dir", "store", source.path().string(), "t"}).ok());
         return parent / "t";
       }},
      {"a .git link to a git folder elsewhere",
       [](const fs::path& parent) {
         EXPECT_TRUE(core::run_git(parent, {"init", "-q", "--separate-git-dir", "store", "t"}).ok());
         fs::remove(parent / "t/.git");
         fs::create_directory_symlink(parent / "store", parent / "t/.git");
         return parent / "t";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir parent;
    const fs::path root = c.place(parent.path());
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"user.name", "T"}, {"user.email", "t@example.test"}, {"commit.gpgsign", "false"}}) {
      ASSERT_TRUE(core::run_git(root, {"config", key, value}).ok());
    }
    write_raw(root / ".tolvek/.platform/config.yaml", config);
    const TolvekRun wired = run_tolvek({"setup", "ensure", "--agent", "claude-code"}, root, "", env);
    ASSERT_EQ(wired.exit_code, 0) << wired.err;
    const fs::path git_dir(core::strip(core::run_git(root, {"rev-parse", "--absolute-git-dir"}).out));
    const fs::path hooks(
        core::strip(core::run_git(root, {"rev-parse", "--path-format=absolute", "--git-path", "hooks"}).out));
    EXPECT_NE(read_raw(hooks / "pre-commit").find("tolvek"), std::string::npos) << hooks;
    EXPECT_NE(read_raw(hooks / "post-commit").find("tolvek"), std::string::npos) << hooks;
    EXPECT_TRUE(fs::exists(root / ".gitignore"));

    write_raw(root / "app.py", "print(1)\n");
    ASSERT_TRUE(core::run_git(root, {"add", "app.py"}).ok());
    const TolvekRun attest = run_tolvek({"attest", "--staged-diff-hash", *core::diff::staged_diff_hash(root).hash,
                                         "--model", "m", "--summary", "Prints"},
                                        root, std::nullopt, env);
    ASSERT_EQ(attest.exit_code, 0) << attest.err;
    core::RunOptions in_tree;
    in_tree.cwd = root;
    in_tree.env_set = env;
    in_tree.env_set["PATH"] = "/usr/bin:/bin";  // no tolvek: the hook only records, the test syncs
    const core::RunResult made = core::run_process({"git", "commit", "-q", "-m", "Prints"}, in_tree);
    ASSERT_TRUE(made.ok()) << made.err;
    const std::string commit = core::strip(core::run_git(root, {"rev-parse", "HEAD"}).out);

    const TolvekRun synced = run_tolvek({"sync"}, root, std::nullopt, env);
    EXPECT_EQ(synced.exit_code, 0) << synced.err;
    {
      std::lock_guard<std::mutex> lock(platform.mutex);
      EXPECT_NE(std::find(platform.attested_commits.begin(), platform.attested_commits.end(), commit),
                platform.attested_commits.end());
    }

    const TolvekRun removed = run_tolvek({"setup", "remove", "--yes"}, root, std::nullopt, env);
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_FALSE(fs::exists(root / ".gitignore")) << removed.out;
    EXPECT_FALSE(fs::exists(git_dir / "tolvek")) << removed.out;
    EXPECT_EQ(read_raw(hooks / "pre-commit").find("tolvek"), std::string::npos) << removed.out;
    EXPECT_EQ(read_raw(hooks / "post-commit").find("tolvek"), std::string::npos) << removed.out;
  }
  server.stop();
}

// A caller that hands `sync --detach` a descriptor of its own (`7>&1` on a pipe) sees the pipe
// end when the command returns: the sync started in the background keeps none of it, so a reader
// of the pipe does not wait for the sync, which the platform holds until the reader has its end.
TEST(SyncCommand, TheDetachedSyncKeepsNoDescriptorOfItsCaller) {
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool released = false;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/api/agent/projects/7/context", [&](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mutex);
      asked = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      res.set_content(R"({"documents": {}})", "application/json");
    });
  });
  SyncWorkspace ws(server.url(), server.url());
  const auto release = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  };

  core::RunOptions caller;
  caller.cwd = ws.repo.path();
  caller.env_set = agent_free_env(ws.env);
  // Not a measure of speed: a bound that only a sync holding the pipe ever reaches.
  caller.timeout = std::chrono::seconds(60);
  const auto piped = core::run_process(
      {"bash", "-c", "( \"$0\" sync --detach 7>&1 ) | cat; echo reader-done", tolvek_binary()}, caller);
  bool asked_while_held = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The sync did start (and is held): the pipe's end came before the sync's.
    asked_while_held = changed.wait_for(lock, std::chrono::seconds(60), [&] { return asked; }) && !released;
  }
  release();
  EXPECT_FALSE(piped.timed_out);
  EXPECT_EQ(piped.out, "reader-done\n");
  EXPECT_TRUE(asked_while_held);

  // The sync ends once the platform answers; the test waits for it before its folders go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(ws.repo.path() / ".tolvek/state/last-sync") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(ws.repo.path() / ".tolvek/state/last-sync"));
}

// An agent that runs `git commit` as a shell command and ends the command's whole process group
// once it returns (Codex CLI does): the post-commit hook's sync runs in a session of its own, so
// the commit's attestation is filed and uploaded all the same.
TEST(SyncCommand, TheHooksSyncOutlivesTheEndOfItsProcessGroup) {
  Platform platform;
  LoopbackServer server([&](httplib::Server& s) { platform_routes(s, platform); });
  SyncWorkspace ws(server.url(), server.url());
  const GitRepo& repo = ws.repo;
  install_commit_hooks(repo);
  std::map<std::string, std::string> env = agent_free_env(ws.env);
  env["PATH"] = fs::path(tolvek_binary()).parent_path().string() + ":/usr/bin:/bin";
  repo.write("app.py", "print(1)\n");
  repo.git({"add", "."});
  const TolvekRun attest = attest_staged(repo, env, "Prints");
  ASSERT_EQ(attest.exit_code, 0) << attest.err;

  core::RunOptions agent;
  agent.cwd = repo.path();
  agent.env_set = env;
  // The shell is the leader of its own group (as the runner starts it); the kill takes the whole
  // group, the shell included, right after the commit returns.
  const auto killed = core::run_process({"bash", "-c", "git commit -q -m Prints; kill -KILL 0"}, agent);
  ASSERT_TRUE(killed.started);
  const std::string commit = core::strip(repo.git({"rev-parse", "HEAD"}));
  ASSERT_NE(repo.git({"log", "-1", "--format=%s"}), "initial\n") << killed.err;

  // Not a measure of speed: the sync is given ample time to finish on a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto uploaded = [&] {
    std::lock_guard<std::mutex> lock(platform.mutex);
    return platform.attested_commits;
  };
  while (uploaded().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(uploaded(), std::vector<std::string>{commit});
  EXPECT_FALSE(fs::exists(repo.path() / ".tolvek/.commit-attestation.yaml"));
}

// With no project linked, sync files the commit's attestation as always, refreshes the local
// guidance and skills of the agents wired here as setup writes them, and succeeds.
TEST(SyncCommand, AnUnlinkedRepositorySyncsInLocalMode) {
  GitRepo repo;
  TempDir home;
  const std::map<std::string, std::string> env = agent_free_env({{"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                                                                 {"HOME", home.path().string()},
                                                                 {"TOLVEK_API_KEY", ""},
                                                                 {"TOLVEK_DEBUG", ""}});
  const TolvekRun ensure = run_tolvek({"setup", "ensure", "--agent", "claude-code"}, repo.path(), std::nullopt, env);
  ASSERT_EQ(ensure.exit_code, 0) << ensure.err;
  const std::string seeded = read_raw(repo.path() / "CLAUDE.md");
  ASSERT_NE(seeded.find("<!-- tolvek-start -->"), std::string::npos) << seeded;

  // A commit made with an attestation, its record left for the sync (no tolvek on the hook's path).
  repo.write("app.py", "print(1)\n");
  repo.git({"add", "app.py"});
  const TolvekRun attest = attest_staged(repo, env, "Prints");
  ASSERT_EQ(attest.exit_code, 0) << attest.err;
  core::RunOptions in_repo;
  in_repo.cwd = repo.path();
  in_repo.env_set = env;
  in_repo.env_set["PATH"] = "/usr/bin:/bin";
  const auto made = core::run_process({"git", "commit", "-q", "-m", "Prints"}, in_repo);
  ASSERT_TRUE(made.ok()) << made.err;
  const std::string commit = core::strip(repo.git({"rev-parse", "HEAD"}));

  // Since setup: the guidance went stale and the user added a skill of their own.
  write_raw(repo.path() / "CLAUDE.md", "<!-- tolvek-start -->\nold guidance\n<!-- tolvek-end -->\n");
  write_raw(home.path() / ".tolvek/user/skills/review-first/SKILL.md",
            "---\nname: Review first\ndescription: Read the diff before committing.\n---\nRead it.\n");

  const TolvekRun run = run_tolvek({"sync"}, repo.path(), std::nullopt, env);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("synced in local mode (local guidance and skills refreshed for claude-code)"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::exists(*core::find_git_dir(repo.path()) / "tolvek/attestations" / (commit + ".yaml")));
  EXPECT_TRUE(fs::exists(repo.path() / ".claude/skills/tolvek-review-first/SKILL.md"));
  // The same workspace a setup run now leaves.
  const std::string synced = read_raw(repo.path() / "CLAUDE.md");
  ASSERT_EQ(run_tolvek({"setup", "ensure", "--agent", "claude-code"}, repo.path(), std::nullopt, env).exit_code, 0);
  EXPECT_EQ(read_raw(repo.path() / "CLAUDE.md"), synced);
  EXPECT_EQ(synced.find("old guidance"), std::string::npos) << synced;
}

}  // namespace
}  // namespace tolvek::testing
