// setup auth, setup project and connect, run as the real binary against a loopback platform.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "config/local_config.hpp"
#include "config/settings.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "services/attestation_store.hpp"
#include "support/loopback_server.hpp"
#include "support/setup_test_support.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

using core::Value;

// The platform: a key containing "bad" is refused; every request is counted.
class AccountPlatform {
 public:
  // The default list holds one project whose title carries square-bracket tags, so the tests can
  // show that the binary prints such a title literally instead of reading it as markup.
  explicit AccountPlatform(std::string projects = R"({"projects":[{"id":42,"title":"Shop [red]app[/red]"}]})")
      : projects_(std::move(projects)) {}
  std::string url() const { return server_.url(); }
  // Handlers run on the server's threads while the test body runs on its own, so the count is read
  // under the same lock that guards its increment.
  int requests() {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }
  // A plain int, unlike upload_status: set it before the binary starts and leave it alone while
  // requests can arrive. It only shows for an accepted key, because a refused one gets 401
  // whatever this says.
  int project_status = 200;
  std::atomic<int> upload_status{200};
  // Hands out a copy made under the lock, so the caller can examine it while handlers go on
  // appending.
  std::vector<std::string> uploads() {
    std::lock_guard<std::mutex> guard(mutex_);
    return uploads_;
  }

 private:
  // Counts the request and tells whether its key is acceptable, judged by the text "bad" anywhere
  // in the Authorization header. A request without that header counts as accepted, since the empty
  // text does not contain "bad". It takes mutex_, which is not recursive, so a caller must not
  // already hold it.
  bool note(const httplib::Request& req) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++requests_;
    return req.get_header_value("Authorization").find("bad") == std::string::npos;
  }
  std::string projects_;
  std::mutex mutex_;
  int requests_ = 0;
  std::vector<std::string> uploads_;
  // Declared last on purpose: the handlers use the members above through this, so those have to
  // exist before the server starts and outlive it. Members are destroyed in reverse order, which
  // takes the server down first.
  LoopbackServer server_{[this](httplib::Server& server) {
    server.Post("/api/agent/projects/42/attestations", [this](const httplib::Request& req, httplib::Response& res) {
      // The verdict is ignored here; the call only counts. It has released the lock by the time it
      // returns, so the guard on the next line can take the same mutex.
      note(req);
      std::lock_guard<std::mutex> guard(mutex_);
      // The body is recorded before the status is chosen, so an upload answered with 503 still
      // appears in uploads(). That lets a test tell a failed attempt from no attempt.
      uploads_.push_back(req.body);
      res.status = upload_status.load();
      res.set_content("{}", "application/json");
    });
    server.Get("/api/agent/auth/verify", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = note(req) ? 200 : 401;
      res.set_content("{}", "application/json");
    });
    server.Get("/api/agent/projects", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = note(req) ? project_status : 401;
      res.set_content(projects_, "application/json");
    });
  }};
};

// Text that does not parse becomes a null Value, so a damaged file shows up as a failed comparison
// in the calling test.
Value read_yaml(const fs::path& path) {
  auto value = core::try_load_yaml(read_raw(path));
  return value ? *value : Value(nullptr);
}

// Each test gets its own home folder. The configuration is written in this process through the
// config library and read back by path, while the binary runs as a child that is handed the same
// home. The tests hold together only as long as TempHome makes save_config write to the file that
// global_path() names.
class AuthEndToEnd : public ::testing::Test {
 protected:
  TempHome home;
  fs::path global_path() const { return home.path() / ".tolvek/config.yaml"; }
  void write_global(const Value& config) const { config::save_config(config); }
  // Runs the real binary to its end in cwd and returns exit code, stdout and stderr separately.
  // env adds variables for this run only, and input is empty unless a test supplies some.
  TolvekRun tolvek(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::map<std::string, std::string>& env = {}, const std::string& input = "") const {
    return run_setup_binary(args, cwd, home.path(), env, input);
  }
};

// One platform and one home serve all the cases, and write_global puts the global file back to a
// known state at the start of each. The first key has spaces around and inside it, to show that it
// is stored without trimming.
TEST_F(AuthEndToEnd, SetupAuthSavesOnlyAVerifiedKeyWithItsEndpoint) {
  AccountPlatform platform;
  struct Case {
    const char* name;
    std::string key;
    bool url_in_config;  // else TOLVEK_API_URL
    int code;
    std::string out;  // exact
    std::string err;  // exact
    bool saved;
  } cases[] = {
      {"accepted, exactly as typed", " good key ", true, 0,
       "setup auth\n\n✓ API key verified and saved to global config\n", "", true},
      {"accepted, endpoint from the environment", "good", false, 0,
       "setup auth\n\n✓ API key verified and saved to global config\n", "", true},
      {"refused", "bad", true, 1, "setup auth\n\n",
       "Error: API key verification failed — the platform rejected the key (HTTP 401)\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    // The old key must be replaced and the unrelated project link must survive, so both are there
    // before the run.
    Value before{{"projects", Value{{"/elsewhere", "9"}}}, {"api_key", "old"}};
    if (c.url_in_config) before["api_url"] = platform.url();
    write_global(before);
    const std::string before_text = read_raw(global_path());
    std::map<std::string, std::string> env;
    // The endpoint comes from exactly one place per case. When it comes from the environment, the
    // file has no api_url beforehand, and the check below expects the command to have added it.
    if (!c.url_in_config) env["TOLVEK_API_URL"] = platform.url();
    TolvekRun run = tolvek({"setup", "auth", c.key}, repo.path(), env);
    EXPECT_EQ(run.exit_code, c.code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    if (c.saved) {
      // Built from the earlier content, so the comparison fails if the command drops or adds any
      // other setting. Only the key and its endpoint may differ.
      Value expected = before;
      expected["api_key"] = c.key;
      expected["api_url"] = platform.url();
      EXPECT_EQ(read_yaml(global_path()), expected);
      // The file holds a secret, so only its owner may read or write it.
      EXPECT_EQ(mode_of(global_path()), 0600u);
    } else {
      // Compared as raw text instead of parsed data: after a refusal not even the formatting may
      // change.
      EXPECT_EQ(read_raw(global_path()), before_text);
    }
  }
}

TEST_F(AuthEndToEnd, SetupAuthNeverSendsTheKeyWhereOnlyTheRepositoryPoints) {
  AccountPlatform platform;
  GitRepo repo;
  // The endpoint stands in the repository's configuration alone. No global file is written in this
  // test, which is why its absence can be checked after each run.
  config::save_local_config(repo.path(), Value{{"project_id", 1}, {"api_url", platform.url()}});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {"only the repository names an endpoint",
       {"setup", "auth", "good"},
       1,
       "Error: Not sending your API key to " + platform.url() + ": only this repository's configuration names it.\n"},
      {"no argument", {"setup", "auth"}, 2, "Error: Missing argument 'API_KEY'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TolvekRun run = tolvek(c.args, repo.path());
    EXPECT_EQ(run.exit_code, c.code);
    // A substring check, because the usage error for a missing argument is given here only in
    // part.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(global_path()));
  }
  // Read once after both cases: neither the withheld key nor the missing argument may cause a
  // single request.
  EXPECT_EQ(platform.requests(), 0);

  // Outside a repository there is no configuration to name an endpoint, so the command fails with
  // a different error and puts the advice on stdout.
  TempDir outside;
  TolvekRun none = tolvek({"setup", "auth", "good"}, outside.path());
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "Error: No platform endpoint is configured, so there is nowhere to send an API key.\n");
  EXPECT_NE(none.out.find("Set TOLVEK_API_URL"), std::string::npos) << none.out;
}

TEST_F(AuthEndToEnd, SetupProjectLinks) {
  // The texts use {url} and {global} as placeholders, since the server's address and the temporary
  // home are known only once the case runs. An empty local_after marks a case in which both
  // configuration files must stay as they were.
  struct Case {
    const char* name;
    std::string local_before;  // YAML; empty: none
    std::vector<std::string> args;
    bool in_repo;
    bool with_key;
    int code;
    std::string out;
    std::string err;
    std::string local_after;  // YAML; empty: unchanged
  } cases[] = {
      {"fresh link",
       "",
       {"42"},
       true,
       true,
       0,
       "✓ Linked to project 42\n",
       "",
       "project_id: 42\napi_url: {url}\napi_key_env: TOLVEK_API_KEY\n"},
      {"other keys and the key's variable stay",
       "harness:\n  gate: true\napi_key_env: TOLVEK_OTHER\nproject_id: 3\n",
       {"7"},
       true,
       true,
       0,
       "✓ Linked to project 7\n",
       "",
       "harness:\n  gate: true\napi_key_env: TOLVEK_OTHER\nproject_id: 7\napi_url: {url}\n"},
      {"no key and no address",
       "",
       {"42"},
       true,
       false,
       1,
       "  1. Set TOLVEK_API_URL to your platform's address (or api_url in {global})\n"
       "  2. Run tolvek setup auth <key> (or set TOLVEK_API_KEY)\n",
       "Error: No API key and no platform address are configured\n",
       ""},
      {"no id",
       "",
       {},
       true,
       true,
       1,
       "  tolvek setup project --check-access to list projects\n",
       "Error: Provide a project ID: tolvek setup project <pid>\n",
       ""},
      {"no id outside a repository",
       "",
       {},
       false,
       true,
       1,
       "  tolvek setup project --check-access to list projects\n",
       "Error: Provide a project ID: tolvek setup project <pid>\n",
       ""},
      {"outside a repository",
       "",
       {"42"},
       false,
       true,
       1,
       "",
       "Error: Not in a git repository — linking a project requires a repo\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPlatform platform;
    // The link of another repository is present in each case, so that adding this one can be seen
    // to leave it in place.
    Value global{{"projects", Value{{"/elsewhere", "9"}}}};
    if (c.with_key) {
      global["api_key"] = "good";
      global["api_url"] = platform.url();
    }
    write_global(global);
    GitRepo repo;
    TempDir outside;
    const fs::path cwd = c.in_repo ? repo.path() : outside.path();
    // Taken from the repository even when the command runs outside it, so the cases outside can
    // also check that nothing was written there.
    const fs::path local = repo.path() / ".tolvek/.platform/config.yaml";
    if (!c.local_before.empty()) write_raw(local, c.local_before);
    std::vector<std::string> args{"setup", "project"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TolvekRun run = tolvek(args, cwd);
    EXPECT_EQ(run.exit_code, c.code);
    std::string out = c.out;
    // The 8 is the length of "{global}". Only the first occurrence is replaced, and cases without
    // the placeholder pass through unchanged.
    if (const auto at = out.find("{global}"); at != std::string::npos) out.replace(at, 8, global_path().string());
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(platform.requests(), 0) << "linking never asks the platform";
    if (c.local_after.empty()) {
      // Where no local file existed, both sides are empty text; this counts on read_raw giving an
      // empty text for a file that is not there.
      EXPECT_EQ(read_raw(local), c.local_before);
      EXPECT_EQ(read_yaml(global_path()), global);
    } else {
      std::string expected = c.local_after;
      // Each case with a local_after needs the {url} placeholder: without it find returns npos and
      // replace throws. The 5 is the length of "{url}".
      expected.replace(expected.find("{url}"), 5, platform.url());
      // Both sides are parsed first, so the check is about the settings and not about how the YAML
      // is laid out.
      EXPECT_EQ(read_yaml(local), core::load_yaml(expected));
      Value after = global;
      // The global file is keyed by the canonical path, because a temporary folder may be reached
      // through a symbolic link. The id is the text "42" here, while the repository's own file
      // holds the number 42.
      after["projects"][fs::canonical(repo.path()).string()] = c.args[0];
      EXPECT_EQ(read_yaml(global_path()), after);
    }
  }
  GitRepo repo;
  // An id that is not a number is a usage error with code 2, as a missing argument is, in contrast
  // to the code 1 of the failures above.
  EXPECT_EQ(tolvek({"setup", "project", "forty"}, repo.path()).exit_code, 2);
}

TEST_F(AuthEndToEnd, SetupProjectListsAccessibleProjects) {
  // Exactly at the limit: 60 characters are printed whole. One more, the "é", makes 61, and the
  // description is cut to 57 characters plus "...", which is 60 again. The "é" takes two bytes in
  // UTF-8 but fills one column.
  const std::string sixty(60, 'd');
  struct Case {
    const char* name;
    std::string projects;
    int status;
    int code;
    // Fragments instead of the whole output. They pin the right-aligned ids (" 7" under "42"), the
    // blank title column of project 7, and the row of project 8, which has neither title nor
    // description and ends right after its id.
    std::vector<std::string> out_parts;
    std::string err;
  } cases[] = {
      {"table, descriptions cut past 60 characters",
       R"({"projects":[{"id":42,"title":"Shop [red]app[/red]","description":")" + sixty +
           R"("},{"id":7,"description":")" + sixty + "é" + R"("},{"id":8,"description":null}]})",
       200,
       0,
       {"Accessible Projects", "ID  Title                Description\n", "\n42  Shop [red]app[/red]  " + sixty + "\n",
        "\n 7                       " + std::string(57, 'd') + "...\n", "\n 8\n"},
       ""},
      {"empty list", R"({"projects":[]})", 200, 0, {"setup project\n\n  No projects found for this API key.\n"}, ""},
      {"fetch failed",
       "{}",
       500,
       1,
       {"setup project\n\n"},
       "Error: Could not fetch projects — check your API key and network\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPlatform platform(c.projects);
    platform.project_status = c.status;
    write_global(Value{{"api_key", "good"}, {"api_url", platform.url()}});
    GitRepo repo;
    // The widest row needs 85 columns (2 for the id, 19 for the title, 60 for the description and
    // two gaps of 2), more than a usual 80, so the width is set to 120. The id 5 is passed along
    // to show that listing takes precedence over linking.
    TolvekRun run = tolvek({"setup", "project", "--check-access", "5"}, repo.path(), {{"COLUMNS", "120"}});
    EXPECT_EQ(run.exit_code, c.code);
    for (const std::string& part : c.out_parts) EXPECT_NE(run.out.find(part), std::string::npos) << run.out;
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(fs::exists(repo.path() / ".tolvek")) << "listing links nothing";
  }
}

// A repository that setup prepared.
void prepare(const GitRepo& repo) { config::save_local_config(repo.path(), Value{{"harness", Value{{"gate", true}}}}); }

// Follows a complete first connect with the key in the environment, then checks the output, both
// configuration files and the fate of two attestations that must not be uploaded.
TEST_F(AuthEndToEnd, ConnectLinksTheAccountAndTheProject) {
  AccountPlatform platform;
  GitRepo repo;
  prepare(repo);
  write_global(Value{{"projects", Value{{"/elsewhere", "9"}}}, {"api_url", platform.url()}});
  // An attestation an older version filed in the working tree for the first commit (an empty
  // change), where an archive places one as well, and one a clone brought along in its history:
  // neither is ever sent.
  const std::string sha = core::strip(repo.git({"rev-parse", "HEAD"}));
  const fs::path made_here = repo.path() / ".tolvek/attestations" / (sha + ".yaml");
  write_raw(made_here, "staged_diff_hash: " + core::sha256_hex("") + "\ntask_type: feature\n");
  const fs::path shipped = repo.path() / ".tolvek/attestations" / (std::string(40, 'b') + ".yaml");
  write_raw(shipped, "staged_diff_hash: " + core::sha256_hex("") + "\nsummary: not yours\n");
  // Both files are added, by force so that an ignore rule cannot keep them out. The next command
  // takes made_here out of the index again but leaves it on disk. After the commit, shipped is
  // part of the history and made_here is merely an untracked file, and that difference is what the
  // test is about.
  repo.git({"add", "-f", ".tolvek/attestations"});
  repo.git({"rm", "-q", "--cached", made_here.lexically_relative(repo.path()).string()});
  repo.git({"commit", "-q", "-m", "ships an attestation"});
  TolvekRun run = tolvek({"connect", "--project-id", "42"}, repo.path(), {{"TOLVEK_API_KEY", "good-key"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Inside .git, so the held file is no longer in the working tree and cannot be committed by
  // accident.
  const fs::path held = repo.path() / ".git/tolvek/attestations/held" / (sha + ".yaml");
  EXPECT_EQ(run.err, "Warning: The attestation of commit " + sha.substr(0, 12) +
                         " was not uploaded: nothing shows that your tolvek attest made it (a tolvek older than this "
                         "one filed it in the working tree, where an archive places files as well). It is kept in " +
                         held.string() + "\n");
  // Compared as a whole, which fixes the order of the steps: the key is verified before a project
  // is selected, both files are written next, and the sync comes last.
  EXPECT_EQ(run.out,
            "tolvek connect\nLink tolvek Account\n\n"
            "Verifying API key...\n"
            "✓ API key verified\n\n"
            "✓ Selected project: Shop [red]app[/red]\n\n"
            "✓ Updated .tolvek/.platform/config.yaml\n"
            "✓ Saved API key to global config\n\n"
            "Syncing pending attestations...\n\n"
            "tolvek connected!\nConnected to project Shop [red]app[/red]\n\n"
            "Attestations will now upload automatically after each commit.\n");
  // The harness settings from prepare survive. Unlike a fresh setup project, connect adds no
  // api_key_env here, and the exact comparison would catch one.
  EXPECT_EQ(read_yaml(repo.path() / ".tolvek/.platform/config.yaml"),
            (Value{{"harness", Value{{"gate", true}}}, {"project_id", 42}, {"api_url", platform.url()}}));
  // The key came from the environment and is now stored for later runs. The new link joins the
  // existing one under the repository's canonical path.
  EXPECT_EQ(read_yaml(global_path()),
            (Value{{"projects", Value{{"/elsewhere", "9"}, {fs::canonical(repo.path()).string(), "42"}}},
                   {"api_url", platform.url()},
                   {"api_key", "good-key"}}));
  EXPECT_EQ(mode_of(global_path()), 0600u);
  EXPECT_EQ(run.out.find("good-key"), std::string::npos);
  // The older version's is held, out of the working tree; the shipped one is left as it was.
  EXPECT_TRUE(platform.uploads().empty());
  // The file was moved and not copied: it is gone from the working tree, and the next check finds
  // its content unchanged in the held folder.
  EXPECT_FALSE(fs::exists(made_here));
  EXPECT_EQ(read_raw(held), "staged_diff_hash: " + core::sha256_hex("") + "\ntask_type: feature\n");
  EXPECT_EQ(read_raw(shipped), "staged_diff_hash: " + core::sha256_hex("") + "\nsummary: not yours\n");
}

TEST_F(AuthEndToEnd, ConnectSaysSoWhenAttestationsStayBehind) {
  AccountPlatform platform;
  // Only uploads fail. Key check and project list still answer 200, so connect gets as far as the
  // sync.
  platform.upload_status = 503;
  GitRepo repo;
  prepare(repo);
  write_global(Value{{"api_url", platform.url()}});
  const std::string sha = core::strip(repo.git({"rev-parse", "HEAD"}));
  // Directly in the attestations folder, where files wait for upload, and not in its held
  // subfolder.
  const fs::path pending = repo.path() / ".git/tolvek/attestations" / (sha + ".yaml");
  // Filed by this user's sync, for a commit of the repository: only such an attestation is ever sent.
  services::attestation_store::file_for_upload(repo.path(), repo.path() / ".git", sha, "task_type: feature\n");
  TolvekRun run = tolvek({"connect", "--project-id", "42"}, repo.path(), {{"TOLVEK_API_KEY", "good-key"}});
  // Attestations left behind do not make connect fail: the link itself is complete, and a later
  // sync can send them.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The two streams are joined because the test does not care which of them carries the notice.
  EXPECT_NE((run.out + run.err)
                .find("1 attestation was not uploaded; it stays in .git/tolvek/attestations for the next sync."),
            std::string::npos)
      << run.out << run.err;
  EXPECT_NE(run.out.find("tolvek connected!"), std::string::npos);
  // Exactly one attempt was made: the platform records the body even though it answers 503, so a
  // retry within the same run would show as a second entry.
  EXPECT_EQ(platform.uploads().size(), 1u);
  EXPECT_TRUE(fs::exists(pending));
}

TEST_F(AuthEndToEnd, ConnectAgainWithANamelessProjectReplacesTheLink) {
  // Project 7 has no title, so the messages have to fall back to its id.
  AccountPlatform platform(R"({"projects":[{"id":42,"title":"Shop"},{"id":7}]})");
  GitRepo repo;
  prepare(repo);
  const std::string root = fs::canonical(repo.path()).string();
  write_global(Value{
      {"api_url", platform.url()}, {"api_key", "good-stored"}, {"projects", Value{{"/elsewhere", "9"}, {root, "42"}}}});
  // No key is given by argument or environment, so the one stored in the global file is used.
  TolvekRun run = tolvek({"connect", "--project-id", "7"}, repo.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Using existing API key from config\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("✓ Selected project: 7\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Connected to project 7\n"), std::string::npos) << run.out;
  // The entry for this repository changes from "42" to "7" instead of gaining a second one, and
  // the other repository's link is untouched.
  EXPECT_EQ(read_yaml(global_path())["projects"], (Value{{"/elsewhere", "9"}, {root, "7"}}));
  EXPECT_EQ(read_yaml(repo.path() / ".tolvek/.platform/config.yaml")["project_id"], 7);
}

// The cases follow the order in which connect gives up: tool folder, local configuration, key,
// verification, project. Each sets up just enough to pass the earlier checks and fail its own, and
// none may leave a trace on disk.
TEST_F(AuthEndToEnd, ConnectStopsBeforeWritingAnything) {
  struct Case {
    const char* name;
    bool tool_dir;
    bool local_config;
    bool stored_key;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::vector<std::string> out_parts;
    std::string err;
  } cases[] = {
      {"no tool folder",
       false,
       false,
       true,
       {},
       {},
       {},
       "Error: No tolvek/ directory found. Run 'tolvek setup' first.\n"},
      {"no local configuration",
       true,
       false,
       true,
       {},
       {},
       {},
       "Error: No project config found. Run 'tolvek setup' first.\n"},
      {"no key anywhere",
       true,
       true,
       false,
       {},
       {},
       {"Link tolvek Account", "Enter your tolvek API key: \n"},
       "Error: API key is required. Get one at {url}/settings/api\n"},
      {"a rejected key",
       true,
       true,
       true,
       {},
       {"--api-key", "bad-key"},
       {"Verifying API key...\n", "  Tip: You can find your API key at {url}/settings\n",
        "  Run 'tolvek connect --api-key <key>' to retry with a new key\n"},
       "Error: API key verification failed — the platform rejected the key (HTTP 401)\n"},
      {"a project the key cannot reach",
       true,
       true,
       true,
       {},
       {"--project-id", "5"},
       {"Using existing API key from config\n", "✓ API key verified\n"},
       "Error: Project 5 is not among the projects this API key can access\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPlatform platform;
    GitRepo repo;
    if (c.tool_dir) fs::create_directories(repo.path() / ".tolvek");
    if (c.local_config) prepare(repo);
    Value global{{"api_url", platform.url()}};
    // This key would be accepted, so the rejected-key case also shows that --api-key takes
    // precedence over the stored key.
    if (c.stored_key) global["api_key"] = "good-stored";
    write_global(global);
    // Taken after all the preparation, so any later difference in the repository comes from the
    // command itself.
    const auto before = snapshot(repo.path());
    const std::string global_before = read_raw(global_path());
    std::vector<std::string> args{"connect"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TolvekRun run = tolvek(args, repo.path(), c.env);
    // Fills in the server's address, known only at run time. Texts without the placeholder come
    // back unchanged, so it can be applied to every expectation.
    auto with_url = [&](std::string text) {
      if (auto at = text.find("{url}"); at != std::string::npos) text.replace(at, 5, platform.url());
      return text;
    };
    EXPECT_EQ(run.exit_code, 1);
    for (const std::string& part : c.out_parts) EXPECT_NE(run.out.find(with_url(part)), std::string::npos) << run.out;
    EXPECT_EQ(run.err, with_url(c.err));
    EXPECT_EQ(snapshot(repo.path()), before);
    EXPECT_EQ(read_raw(global_path()), global_before);
  }
  GitRepo repo;
  prepare(repo);
  EXPECT_EQ(tolvek({"connect", "--project-id", "x"}, repo.path()).exit_code, 2);
}

TEST_F(AuthEndToEnd, ConnectNeverSendsTheKeyWhereOnlyTheRepositoryPoints) {
  AccountPlatform platform;
  GitRepo repo;
  config::save_local_config(repo.path(), Value{{"api_url", platform.url()}});
  // The global file has a key but no endpoint, which leaves the repository's configuration as the
  // only one to name an address. Passing a key on the command line does not count as consent to
  // send it there.
  write_global(Value{{"api_key", "good-stored"}});
  TolvekRun run = tolvek({"connect", "--api-key", "good"}, repo.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: Not sending your API key to " + platform.url() +
                         ": only this repository's configuration names it.\n");
  EXPECT_EQ(platform.requests(), 0);
}

// Uses its own server instead of AccountPlatform, because it needs the bootstrap route. The
// project list is a bare array here, while the tests above wrap it in an object with "projects";
// the binary has to read both forms.
TEST_F(AuthEndToEnd, BootstrapRetriesTheLinkedProjectsReconciliation) {
  struct Case {
    const char* name;
    std::string projects;
    int bootstrap_status;
    bool linked;
    int code;
    std::string out;
    std::string err;
    // How many bootstrap requests must arrive. The failed case expects 1, so an error reply is not
    // retried within the run, and the last two cases must stop before sending any.
    int bootstraps;
  } cases[] = {
      {"completed", R"([{"id":42,"clone_context":{"from":3}}])", 200, true, 0,
       "  Running bootstrap to reconcile cloned state with your codebase...\n✓ Bootstrap complete\n", "", 1},
      {"failed", R"([{"id":42,"clone_context":{"from":3}}])", 500, true, 1,
       "  Running bootstrap to reconcile cloned state with your codebase...\n",
       "Error: Bootstrap failed — check your network and run 'tolvek bootstrap' again\n", 1},
      {"nothing cloned", R"([{"id":42}])", 200, true, 0, "Project 42 has no cloned context to reconcile.\n", "", 0},
      {"not linked", "[]", 200, false, 1, "",
       "Error: This repository is not linked to a project. Run 'tolvek setup' first.\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Plain variables written by the server's threads. They are declared before the server so that
    // they outlive it, and are read only after it has stopped.
    int bootstraps = 0;
    std::string body;
    LoopbackServer platform([&](httplib::Server& server) {
      server.Get("/api/agent/projects", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(c.projects, "application/json");
      });
      server.Post("/api/agent/projects/42/bootstrap", [&](const httplib::Request& req, httplib::Response& res) {
        ++bootstraps;
        body = req.body;
        res.status = c.bootstrap_status;
        res.set_content(R"({"ok":true})", "application/json");
      });
    });
    write_global(Value{{"api_key", "good"}, {"api_url", platform.url()}});
    GitRepo repo;
    if (c.linked) config::save_local_config(repo.path(), Value{{"project_id", 42}, {"api_url", platform.url()}});
    TolvekRun run = tolvek({"bootstrap"}, repo.path());
    // Has to come before the checks below, which read what the handlers wrote without a lock.
    platform.stop();
    EXPECT_EQ(run.exit_code, c.code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(bootstraps, c.bootstraps);
    // Where a request was sent, it must carry the clone_context exactly as the project list gave
    // it.
    if (bootstraps) {
      EXPECT_NE(body.find(R"("clone_context":{"from":3})"), std::string::npos) << body;
    }
  }
}

TEST_F(AuthEndToEnd, AuthLoginSignsInThroughTheBrowser) {
  struct Case {
    const char* name;
    std::string token_reply;
    int token_status;
    int code;
    std::string out_part;
    std::string err;
    bool saved;
    std::string user_code = "CODE-1";  // as the platform sends it (JSON text)
    std::string shown_code = "CODE-1";
  } cases[] = {
      {"approved", R"({"api_key":"tv-issued","user_email":"dev@example.test"})", 200, 0,
       "  ● Signed in · dev@example.test\n✓ API key saved to global config\n", "", true},
      {"denied", R"({"error":"access_denied"})", 400, 1, "  Waiting for approval...\n",
       "Error: Browser sign-in failed: the sign-in was denied\n", false},
      // The platform's texts lose their control sequences.
      {"control sequences", R"({"error":"server_error","error_description":"bad\u001b[8m hidden\u0007"})", 400, 1,
       "  Waiting for approval...\n",
       "Error: Browser sign-in failed: the sign-in failed: server_error: bad[8m hidden\n", false, "CODE-\\u001b[2J1",
       "CODE-[2J1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer platform([&](httplib::Server& server) {
      server.Post("/api/auth/device/code", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"device_code":"d","user_code":")" + c.user_code +
                            R"(","verification_uri":"https://example.test/device","expires_in":60,"interval":1})",
                        "application/json");
      });
      server.Post("/api/auth/device/token", [&](const httplib::Request&, httplib::Response& res) {
        res.status = c.token_status;
        res.set_content(c.token_reply, "application/json");
      });
    });
    // No key is stored at the start, so a null api_key afterwards means that nothing was saved.
    write_global(Value{{"api_url", platform.url()}});
    TempDir cwd;
    TempDir bin;  // a browser opener that finds no browser, whatever this machine has
    write_raw(bin.path() / "xdg-open", "#!/bin/sh\nexit 3\n");
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    // The folder with the failing xdg-open comes first and wins over an installed one; the system
    // folders stay on the path for other programs.
    TolvekRun run = tolvek({"auth", "login"}, cwd.path(), {{"PATH", bin.path().string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(run.exit_code, c.code);
    EXPECT_NE(run.out.find("Could not open browser automatically. Visit the URL below.\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("    " + c.shown_code + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.out_part), std::string::npos) << run.out;
    EXPECT_EQ(run.err, c.err);
    // Reading a key that is not in the file gives null, which is what the denied and failed cases
    // expect.
    EXPECT_EQ(read_yaml(global_path())["api_key"], c.saved ? Value("tv-issued") : Value(nullptr));
  }
}

}  // namespace
}  // namespace tolvek::testing
