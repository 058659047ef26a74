// The attestation step of every sync: a real commit through the post-commit script, then filing
// and uploading against a loopback platform.
#include <gtest/gtest.h>

#include <mutex>

#include "config/paths.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "hooks/scripts.hpp"
#include "services/sync_service.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::sync_service {
namespace {

using core::Value;
using testing::GitRepo;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

struct Upload {
  std::string target;
  std::string authorization;
  Value body;
};

class SyncAttestations : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"CLAUDECODE", "CLAUDE_CODE", "CLAUDE_CODE_ENTRYPOINT", "CODEX_CLI_SESSION",
                             "CODEX_THREAD_ID", "CODEX_ENV", "CURSOR_SESSION_ID", "CURSOR_TRACE_ID", "AIDER_MODEL",
                             "AIDER_ANALYTICS_LOG", "GEMINI_CLI", "TOLVEK_AGENT", "TOLVEK_SESSION_ID"}) {
      env_.unset(name);
    }
    // The script hands over to `tolvek sync`; a stand-in that does nothing keeps the filing below
    // in the test's hands.
    testing::write_raw(bin_.path() / "tolvek", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin_.path() / "tolvek", fs::perms::owner_all);
    env_.set("PATH", bin_.path().string() + ":" + std::string(std::getenv("PATH")));

    repo_.write("scripts/tolvek-post-commit-upload.sh", hooks::scripts::post_commit_upload_script());
    testing::write_raw(repo_.path() / ".git/hooks/post-commit", "#!/bin/sh\nbash scripts/tolvek-post-commit-upload.sh\n");
    fs::permissions(repo_.path() / ".git/hooks/post-commit", fs::perms::owner_all);
    repo_.write(".gitignore", ".tolvek/\n");
    repo_.git({"add", ".gitignore", "scripts"});
  }

  // Stages a change, writes its pending attestation and commits; gives the commit.
  std::string attested_commit(const std::string& summary) {
    repo_.write("app.py", summary + "\n");
    repo_.git({"add", "app.py"});
    repo_.write(".tolvek/.commit-attestation.yaml",
                "---\nstaged_diff_hash: abc\ntimestamp: '2026-12-17T08:00:00Z'\nagent_model: m\nsummary: " + summary +
                    "\n---\n");
    repo_.git({"commit", "-q", "-m", summary});
    return core::strip(repo_.git({"rev-parse", "HEAD"}));
  }

  fs::path pending() const { return paths::commit_attestation(repo_.path()); }
  fs::path marker() const { return paths::commit_attestation_marker(repo_.path()); }
  fs::path archived(const std::string& commit) const { return paths::attestations_dir(repo_.path()) / (commit + ".yaml"); }

  testing::LoopbackServer platform(int status) {
    return testing::LoopbackServer([this, status](httplib::Server& server) {
      server.Post(R"(/api/agent/projects/(.+)/attestations)", [this, status](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> hold(mutex_);
        uploads_.push_back({req.target, req.get_header_value("Authorization"), core::parse_json(req.body)});
        res.status = status;
        res.set_content(status < 300 ? R"({"id":1})" : R"({"detail":"no"})", "application/json");
      });
    });
  }

  TempHome home_;
  TempDir bin_;
  ScopedEnv env_;
  GitRepo repo_;
  std::mutex mutex_;
  std::vector<Upload> uploads_;
};

TEST_F(SyncAttestations, AMadeCommitsAttestationIsFiledWithItsFactsAndUploaded) {
  const std::string commit = attested_commit("Greets the user");
  ASSERT_TRUE(fs::exists(marker()));
  EXPECT_EQ(testing::read_raw(marker()),
            commit + " " + core::sha256_hex(testing::read_raw(pending())) + "\n");

  auto server = platform(201);
  process_pending_attestations("key-1", server.url(), repo_.path(), Value("team/app 1"));
  server.stop();

  ASSERT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(uploads_[0].target, "/api/agent/projects/team%2Fapp%201/attestations");
  EXPECT_EQ(uploads_[0].authorization, "Bearer key-1");
  EXPECT_EQ(uploads_[0].body["commit_sha"], commit);
  const Value& sent = uploads_[0].body["attestation"];
  EXPECT_EQ(sent["summary"], "Greets the user");
  EXPECT_EQ(sent["commit_sha"], commit);
  EXPECT_EQ(sent["developer"], (Value{{"name", "Tolvek Test"}, {"email", "test@example.com"}}));
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(archived(commit)));
}

TEST_F(SyncAttestations, NothingIsLostWhileThePlatformRefusesOrNoKeyIsGiven) {
  const std::string first = attested_commit("First");
  process_pending_attestations("", "", repo_.path(), nullptr);
  ASSERT_TRUE(fs::exists(archived(first)));
  EXPECT_FALSE(fs::exists(pending()));
  const Value filed = core::load_yaml(testing::read_raw(archived(first)));
  EXPECT_EQ(filed["summary"], "First");
  EXPECT_EQ(filed["commit_sha"], first);

  const std::string second = attested_commit("Second");
  {
    auto down = platform(503);
    process_pending_attestations("key", down.url(), repo_.path(), Value(7));
  }
  // Unreachable: the first refusal ends the round, both stay for the next sync.
  EXPECT_EQ(uploads_.size(), 1u);
  EXPECT_TRUE(fs::exists(archived(first)));
  EXPECT_TRUE(fs::exists(archived(second)));

  uploads_.clear();
  {
    auto up = platform(201);
    process_pending_attestations("key", up.url(), repo_.path(), Value(7));
  }
  EXPECT_EQ(uploads_.size(), 2u);
  EXPECT_FALSE(fs::exists(archived(first)));
  EXPECT_FALSE(fs::exists(archived(second)));
}

TEST_F(SyncAttestations, AnAttestationWrittenAfterTheCommitStaysPending) {
  attested_commit("Made");
  // The agent attests its next change before any sync ran.
  repo_.write(".tolvek/.commit-attestation.yaml", "---\nstaged_diff_hash: def\nsummary: Next\n---\n");
  const std::string next = testing::read_raw(pending());
  process_pending_attestations("", "", repo_.path(), nullptr);
  EXPECT_EQ(testing::read_raw(pending()), next);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(paths::attestations_dir(repo_.path())));
}

TEST_F(SyncAttestations, PostCommitScriptNeverFailsTheCommit) {
  // No attestation at all: the commit is made and no marker appears.
  repo_.write("b.txt", "b\n");
  repo_.git({"add", "b.txt"});
  const auto plain = core::run_git(repo_.path(), {"commit", "-q", "-m", "plain"});
  EXPECT_TRUE(plain.ok()) << plain.err;
  EXPECT_FALSE(fs::exists(marker()));

  // A marker that a cloned repository placed as a link is replaced, never written through.
  const TempDir elsewhere;
  repo_.write(".tolvek/.commit-attestation.yaml", "---\nsummary: s\n---\n");
  fs::create_directories(marker().parent_path());
  fs::create_symlink(elsewhere.path() / "owned", marker());
  core::RunOptions options;
  options.cwd = repo_.path();
  const auto run = core::run_process({"bash", "scripts/tolvek-post-commit-upload.sh"}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(fs::exists(elsewhere.path() / "owned"));
  EXPECT_FALSE(fs::is_symlink(marker()));

  // A `.tolvek` that is itself a link: nothing is written, the script still ends well.
  fs::remove_all(repo_.path() / ".tolvek");
  fs::create_directory_symlink(elsewhere.path(), repo_.path() / ".tolvek");
  testing::write_raw(elsewhere.path() / ".commit-attestation.yaml", "---\nsummary: s\n---\n");
  EXPECT_EQ(core::run_process({"bash", "scripts/tolvek-post-commit-upload.sh"}, options).exit_code, 0);
  EXPECT_FALSE(fs::exists(elsewhere.path() / "state"));

  // Without tolvek on PATH the commit is still recorded for a later sync.
  fs::remove(repo_.path() / ".tolvek");
  repo_.write(".tolvek/.commit-attestation.yaml", "---\nsummary: s\n---\n");
  options.env_set["PATH"] = "/usr/bin:/bin";
  EXPECT_EQ(core::run_process({"bash", "scripts/tolvek-post-commit-upload.sh"}, options).exit_code, 0);
  EXPECT_TRUE(fs::is_regular_file(marker()));
}

}  // namespace
}  // namespace tolvek::services::sync_service
