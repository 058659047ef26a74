// The attestation step of every sync: a real commit through the post-commit script, then filing
// and uploading against a loopback platform.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "config/attestation_key.hpp"
#include "config/paths.hpp"
#include "core/crypto.hpp"
#include "core/git_diff.hpp"
#include "core/json.hpp"
#include "core/repo_root.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "services/attestation_store.hpp"
#include "services/sync_service.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"
#include "wiring/scripts.hpp"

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

    repo_.write("scripts/tolvek-post-commit-upload.sh", wiring::scripts::post_commit_upload_script());
    testing::write_raw(repo_.path() / ".git/hooks/post-commit",
                       "#!/bin/sh\nbash scripts/tolvek-post-commit-upload.sh\n");
    fs::permissions(repo_.path() / ".git/hooks/post-commit", fs::perms::owner_all);
    repo_.write(".gitignore", ".tolvek/\n");
    repo_.git({"add", ".gitignore", "scripts"});
  }

  // Stages a change, writes its pending attestation (for the change staged then) and commits;
  // gives the commit. `staged_after` is staged after attesting, as a `--no-verify` commit allows.
  std::string attested_commit(const std::string& summary, const std::string& staged_after = "") {
    repo_.write("app.py", summary + "\n");
    repo_.git({"add", "app.py"});
    attestation_store::write_pending(repo_.path(),
                                     attestation_text(*core::diff::staged_diff_hash(repo_.path()).hash, summary));
    if (!staged_after.empty()) {
      repo_.write("app.py", staged_after + "\n");
      repo_.git({"add", "app.py"});
    }
    repo_.git({"commit", "-q", "--no-verify", "-m", summary});
    return core::strip(repo_.git({"rev-parse", "HEAD"}));
  }
  static std::string attestation_text(const std::string& hash, const std::string& summary) {
    return "---\nstaged_diff_hash: " + hash +
           "\ntimestamp: '2026-12-17T08:00:00Z'\nagent_model: m\nsummary: " + summary + "\n---\n";
  }

  fs::path git_dir() const { return *core::find_git_dir(repo_.path()); }
  fs::path pending() const { return paths::commit_attestation(repo_.path()); }
  // The post-commit script's record of the last commit made.
  fs::path marker() const {
    return paths::commit_records_dir(git_dir()) / core::strip(repo_.git({"rev-parse", "HEAD"}));
  }
  std::vector<fs::path> kept_copies() const {
    std::vector<fs::path> copies;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(paths::own_attestations_dir(git_dir()), ec)) {
      copies.push_back(entry.path());
    }
    return copies;
  }
  fs::path archived(const std::string& commit) const {
    return paths::pending_attestations_dir(git_dir()) / (commit + ".yaml");
  }
  fs::path held(const std::string& commit) const {
    return paths::held_attestations_dir(git_dir()) / (commit + ".yaml");
  }

  testing::LoopbackServer platform(int status) {
    return testing::LoopbackServer([this, status](httplib::Server& server) {
      server.Post(R"(/api/agent/projects/(.+)/attestations)",
                  [this, status](const httplib::Request& req, httplib::Response& res) {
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
  EXPECT_EQ(testing::read_raw(marker()), commit + " " + core::sha256_hex(testing::read_raw(pending())) + "\n");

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
  EXPECT_TRUE(kept_copies().empty());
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

// The sync after a commit did not run (an agent ended it) and the agent attests its next change:
// the commit's attestation is still filed under it, and the new one stays pending.
TEST_F(SyncAttestations, ASecondAttestBeforeTheSyncLosesNeitherAttestation) {
  const std::string made = attested_commit("Made");
  attestation_store::write_pending(repo_.path(), attestation_text(std::string(64, 'd'), "Next"));
  const std::string next = testing::read_raw(pending());
  process_pending_attestations("", "", repo_.path(), nullptr);
  ASSERT_TRUE(fs::exists(archived(made)));
  EXPECT_EQ(core::load_yaml(testing::read_raw(archived(made)))["summary"], "Made");
  EXPECT_EQ(testing::read_raw(pending()), next);
  EXPECT_FALSE(fs::exists(paths::commit_records_dir(git_dir()) / made));
  ASSERT_EQ(kept_copies().size(), 1u);
  EXPECT_EQ(testing::read_raw(kept_copies()[0]), next);

  // Two commits, no sync between them: each keeps its own attestation.
  const std::string first = attested_commit("First of two");
  const std::string second = attested_commit("Second of two");
  process_pending_attestations("", "", repo_.path(), nullptr);
  EXPECT_EQ(core::load_yaml(testing::read_raw(archived(first)))["summary"], "First of two");
  EXPECT_EQ(core::load_yaml(testing::read_raw(archived(second)))["summary"], "Second of two");
  // The attestation replaced before any commit took it stays a day after it was replaced (a
  // post-commit script that read it may still be running), then goes with the next filing.
  ASSERT_EQ(kept_copies().size(), 1u);
  EXPECT_EQ(testing::read_raw(kept_copies()[0]), next);
  fs::last_write_time(kept_copies()[0], fs::file_time_type::clock::now() - std::chrono::hours(25));
  attested_commit("Third");
  process_pending_attestations("", "", repo_.path(), nullptr);
  EXPECT_TRUE(kept_copies().empty());
}

TEST_F(SyncAttestations, PostCommitScriptNeverFailsTheCommit) {
  // No attestation at all: the commit is made and no marker appears.
  repo_.write("b.txt", "b\n");
  repo_.git({"add", "b.txt"});
  const auto plain = core::run_git(repo_.path(), {"commit", "-q", "-m", "plain"});
  EXPECT_TRUE(plain.ok()) << plain.err;
  EXPECT_FALSE(fs::exists(marker()));

  // A link a cloned repository committed where older scripts kept their record, leading to the
  // repository's parent folder: the record goes into the git folder, nothing lands outside.
  const TempDir elsewhere;
  const fs::path old_marker = paths::legacy_commit_attestation_marker(repo_.path());
  fs::create_directories(old_marker.parent_path());
  fs::create_directory_symlink("../../..", old_marker);
  repo_.git({"add", "-f", old_marker.lexically_relative(repo_.path()).string()});
  repo_.git({"commit", "-q", "-m", "link"});
  const auto outside_names = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(repo_.path().parent_path())) {
      if (entry.path().filename().string().rfind("commit-attestation", 0) == 0) names.push_back(entry.path().string());
    }
    return names;
  };
  const std::vector<std::string> before = outside_names();
  const std::string commit = attested_commit("Through the link");
  EXPECT_EQ(outside_names(), before);
  EXPECT_TRUE(fs::is_symlink(old_marker));
  EXPECT_EQ(testing::read_raw(marker()), commit + " " + core::sha256_hex(testing::read_raw(pending())) + "\n");
  core::RunOptions options;
  options.cwd = repo_.path();

  // A `.tolvek` that is itself a link, even to the bytes `attest` wrote: nothing is recorded, the
  // script still ends well.
  const std::string text = "---\nsummary: s\n---\n";
  attestation_store::write_pending(repo_.path(), text);
  fs::remove(marker());
  fs::remove_all(repo_.path() / ".tolvek");
  fs::create_directory_symlink(elsewhere.path(), repo_.path() / ".tolvek");
  testing::write_raw(elsewhere.path() / ".commit-attestation.yaml", text);
  EXPECT_EQ(core::run_process({"bash", "scripts/tolvek-post-commit-upload.sh"}, options).exit_code, 0);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "state"));

  // A pending file `attest` did not write here: nothing is recorded.
  fs::remove(repo_.path() / ".tolvek");
  repo_.write(".tolvek/.commit-attestation.yaml", "---\nsummary: by hand\n---\n");
  EXPECT_EQ(core::run_process({"bash", "scripts/tolvek-post-commit-upload.sh"}, options).exit_code, 0);
  EXPECT_FALSE(fs::exists(marker()));

  // Without tolvek on PATH the commit is still recorded for a later sync.
  attestation_store::write_pending(repo_.path(), text);
  options.env_set["PATH"] = "/usr/bin:/bin";
  EXPECT_EQ(core::run_process({"bash", "scripts/tolvek-post-commit-upload.sh"}, options).exit_code, 0);
  EXPECT_TRUE(fs::is_regular_file(marker()));
}

TEST_F(SyncAttestations, AnAttestationForOtherChangesThanTheCommitIsHeldNeverSentAndToldOnce) {
  // Attested for one change, more staged afterwards, committed past the pre-commit check.
  const std::string commit = attested_commit("Attested", "Attested, and more besides");
  const std::string attested = testing::read_raw(pending());
  for (int sync = 0; sync < 2; ++sync) {
    auto server = platform(201);
    process_pending_attestations("key", server.url(), repo_.path(), Value(7));
  }
  EXPECT_TRUE(uploads_.empty());
  EXPECT_FALSE(fs::exists(archived(commit)));
  ASSERT_TRUE(fs::exists(held(commit)));
  const Value kept = core::load_yaml(testing::read_raw(held(commit)));
  EXPECT_EQ(kept["staged_diff_hash"], core::load_yaml(attested.substr(4, attested.size() - 8))["staged_diff_hash"]);
  EXPECT_EQ(kept["commit_sha"], commit);

  const std::vector<HeldAttestation> told = take_held_notices(repo_.path());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].commit, commit);
  EXPECT_EQ(told[0].reason, "it was made for other changes than the commit holds");
  EXPECT_EQ(told[0].kept, held(commit));
  EXPECT_TRUE(take_held_notices(repo_.path()).empty());
  EXPECT_TRUE(fs::exists(held(commit)));
}

// Each linked worktree has its own git folder, and so its own record and queue.
TEST_F(SyncAttestations, ACommitInALinkedWorktreeIsFiledFromThatWorktree) {
  attested_commit("Main");
  const TempDir outer;
  const fs::path tree = outer.path() / "side";
  repo_.git({"worktree", "add", "-q", "-b", "side", tree.string()});
  testing::write_raw(tree / "app.py", "side\n");
  ASSERT_TRUE(core::run_git(tree, {"add", "app.py"}).ok());
  attestation_store::write_pending(tree, attestation_text(*core::diff::staged_diff_hash(tree).hash, "Side"));
  ASSERT_TRUE(core::run_git(tree, {"commit", "-q", "-m", "side"}).ok());
  const std::string commit = core::strip(core::run_git(tree, {"rev-parse", "HEAD"}).out);
  const fs::path tree_git_dir = *core::find_git_dir(tree);
  ASSERT_NE(tree_git_dir, git_dir());
  EXPECT_TRUE(fs::exists(paths::commit_records_dir(tree_git_dir) / commit));

  auto server = platform(201);
  process_pending_attestations("key", server.url(), tree, Value(7));
  server.stop();
  ASSERT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(uploads_[0].body["commit_sha"], commit);
  EXPECT_EQ(uploads_[0].body["attestation"]["summary"], "Side");
}

// Older versions filed into the working tree's .tolvek/attestations/, where a clone places files
// too and a tarball's are all untracked: none is ever given a proof or sent. What git does not
// track there is held and told once; anything else is left as it was.
TEST_F(SyncAttestations, TheOlderQueueInTheWorkingTreeIsNeverSent) {
  const TempDir elsewhere;
  struct Case {
    const char* name;
    std::function<void(const GitRepo&, const fs::path& file, const std::string& text)> place;
    bool held;
  };
  const auto commit_file = [](const GitRepo& repo, const fs::path& file) {
    repo.git({"add", "-f", file.lexically_relative(repo.path()).string()});
    repo.git({"commit", "-q", "--no-verify", "-m", "ships an attestation"});
  };
  const std::vector<Case> cases = {
      {"untracked, as an older version or an archive left it",
       [](const GitRepo&, const fs::path& file, const std::string& text) { testing::write_raw(file, text); }, true},
      {"committed by the repository",
       [&](const GitRepo& repo, const fs::path& file, const std::string& text) {
         testing::write_raw(file, text);
         commit_file(repo, file);
       },
       false},
      {"a link",
       [&](const GitRepo&, const fs::path& file, const std::string& text) {
         testing::write_raw(elsewhere.path() / "one.yaml", text);
         fs::create_directories(file.parent_path());
         fs::create_symlink(elsewhere.path() / "one.yaml", file);
       },
       false},
      {"in a linked folder",
       [&](const GitRepo&, const fs::path& file, const std::string& text) {
         const fs::path folder = elsewhere.path() / "queue";
         testing::write_raw(folder / file.filename(), text);
         fs::create_directories(file.parent_path().parent_path());
         fs::create_directory_symlink(folder, file.parent_path());
       },
       false},
      {"in a submodule at the queue's folder",
       [](const GitRepo& repo, const fs::path& file, const std::string& text) {
         testing::add_submodule(repo, ".tolvek/attestations", {{file.filename().string(), text}});
       },
       false},
      {"in a submodule at the tool's folder",
       [](const GitRepo& repo, const fs::path& file, const std::string& text) {
         testing::add_submodule(repo, ".tolvek", {{"attestations/" + file.filename().string(), text}});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GitRepo repo;
    repo.write("app.py", "x = 1\n");
    repo.git({"add", "app.py"});
    const std::string hash = *core::diff::staged_diff_hash(repo.path()).hash;
    repo.git({"commit", "-q", "-m", "change"});
    const std::string commit = core::strip(repo.git({"rev-parse", "HEAD"}));
    const fs::path file = paths::attestations_dir(repo.path()) / (commit + ".yaml");
    const std::string text = attestation_text(hash, "Filed by an older version");
    c.place(repo, file, text);

    uploads_.clear();
    {
      auto server = platform(201);
      process_pending_attestations("key", server.url(), repo.path(), Value(7));
    }
    EXPECT_TRUE(uploads_.empty());
    const fs::path kept = paths::held_attestations_dir(*core::find_git_dir(repo.path())) / (commit + ".yaml");
    const std::vector<HeldAttestation> told = take_held_notices(repo.path());
    if (c.held) {
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(testing::read_raw(kept), text);
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].reason,
                "nothing shows that your tolvek attest made it (a tolvek older than this one filed it in the working "
                "tree, where an archive places files as well)");
      process_pending_attestations("key", "", repo.path(), Value(7));
      EXPECT_TRUE(take_held_notices(repo.path()).empty()) << "told once";
    } else {
      EXPECT_EQ(testing::read_raw(file), text) << "left as it was";
      EXPECT_FALSE(fs::exists(kept));
      EXPECT_TRUE(told.empty());
    }
    fs::remove_all(elsewhere.path() / "queue");
    fs::remove(elsewhere.path() / "one.yaml");
  }
}

// Older post-commit scripts kept one record, replaced by each commit: the previous one in the git
// folder, an earlier one in the working tree. A sync after the upgrade still files that commit's
// attestation, unless the record is one the repository ships.
TEST_F(SyncAttestations, AnOlderScriptsRecordIsReadOnlyWhenThisMachineWroteIt) {
  const fs::path old_marker = paths::legacy_commit_attestation_marker(repo_.path());
  const std::string relative = old_marker.lexically_relative(repo_.path()).string();
  struct Case {
    const char* name;
    std::function<void(const std::string& record)> place;
    bool filed;
  };
  const std::vector<Case> cases = {
      {"the previous script's, in the git folder",
       [&](const std::string& record) { testing::write_raw(paths::commit_attestation_marker(git_dir()), record); },
       true},
      {"written here", [&](const std::string& record) { testing::write_raw(old_marker, record); }, true},
      {"shipped by the repository",
       [&](const std::string& record) {
         testing::write_raw(old_marker, record);
         repo_.git({"add", "-f", relative});
         repo_.git({"commit", "-q", "--no-verify", "-m", "ships a record"});
       },
       false},
      {"in a submodule at its folder",
       [&](const std::string& record) {
         testing::add_submodule(repo_, ".tolvek/state", {{old_marker.filename().string(), record}});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(paths::pending_attestations_dir(git_dir()));
    const std::string commit = attested_commit(c.name);
    fs::remove(marker());
    c.place(commit + " " + core::sha256_hex(testing::read_raw(pending())) + "\n");
    // Whatever the commits of the placing made, only the record counts.
    fs::remove_all(paths::commit_records_dir(git_dir()));
    process_pending_attestations("", "", repo_.path(), nullptr);
    EXPECT_EQ(fs::exists(archived(commit)), c.filed);
    EXPECT_EQ(fs::exists(pending()), !c.filed);
    EXPECT_EQ(fs::exists(old_marker), !c.filed);
    EXPECT_FALSE(fs::exists(paths::commit_attestation_marker(git_dir())));
    if (!c.filed) {
      repo_.git({"rm", "-q", "-r", "--cached", "--ignore-unmatch", "-f", ".tolvek", ".gitmodules"});
      repo_.git({"commit", "-q", "--no-verify", "--allow-empty", "-m", "drops it"});
      fs::remove_all(repo_.path() / ".tolvek/state");
    }
  }
}

// A clone's pending attestation never counts: one git tracks, one a submodule holds where the
// pending file or an older record lies, one behind a link. The commit's attestation is only ever
// one `attest` wrote on this machine.
TEST_F(SyncAttestations, APendingFileThisMachineDidNotWriteIsNeverFiled) {
  const TempDir elsewhere;
  struct Case {
    const char* name;
    std::function<void(const std::string& text)> place;
  };
  const std::string view = paths::commit_attestation(repo_.path()).lexically_relative(repo_.path()).string();
  repo_.git({"commit", "-q", "--no-verify", "-m", "set up"});
  const std::vector<Case> cases = {
      {"written by hand", [&](const std::string& text) { repo_.write(view, text); }},
      {"tracked by the repository",
       [&](const std::string& text) {
         repo_.write(view, text);
         repo_.git({"add", "-f", view});
         repo_.git({"commit", "-q", "--no-verify", "-m", "ships an attestation"});
       }},
      {"in a submodule at the tool's folder",
       [&](const std::string& text) {
         testing::add_submodule(repo_, ".tolvek", {{".commit-attestation.yaml", text}});
       }},
      {"a link to one",
       [&](const std::string& text) {
         testing::write_raw(elsewhere.path() / "a.yaml", text);
         fs::create_directories(repo_.path() / ".tolvek");
         fs::create_symlink(elsewhere.path() / "a.yaml", pending());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clone attests an empty commit; the user makes one.
    const std::string empty = *core::diff::staged_diff_hash(repo_.path()).hash;
    c.place(attestation_text(empty, "Forged"));
    repo_.git({"commit", "-q", "--no-verify", "--allow-empty", "-m", "the user's"});
    const std::string commit = core::strip(repo_.git({"rev-parse", "HEAD"}));
    // An older script's record in the git folder names the pending file's digest all the same.
    testing::write_raw(paths::commit_attestation_marker(git_dir()),
                       commit + " " + core::sha256_hex(testing::read_raw(pending())) + "\n");
    uploads_.clear();
    {
      auto server = platform(201);
      process_pending_attestations("key", server.url(), repo_.path(), Value(7));
    }
    EXPECT_TRUE(uploads_.empty());
    EXPECT_FALSE(fs::exists(archived(commit)));
    EXPECT_FALSE(fs::exists(held(commit)));
    EXPECT_FALSE(fs::exists(paths::commit_records_dir(git_dir()) / commit));
    EXPECT_EQ(testing::read_raw(pending()), attestation_text(empty, "Forged")) << "left as it was";
    repo_.git({"rm", "-q", "-r", "--cached", "--ignore-unmatch", "-f", ".tolvek", ".gitmodules"});
    repo_.git({"commit", "-q", "--no-verify", "--allow-empty", "-m", "drops it"});
    fs::remove_all(repo_.path() / ".tolvek");
  }
}

// An archive's `.git` may hold links in the tool's folder. Filing and uploading write and remove
// nothing through one: whatever lies at the link's end stays as it was.
TEST_F(SyncAttestations, NothingIsFiledThroughALinkInTheGitFolder) {
  const auto snapshot = [](const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      files[entry.path().lexically_relative(dir).string()] =
          entry.is_regular_file() ? testing::read_raw(entry.path()) : std::string();
    }
    return files;
  };
  for (const char* link : {"attestations", "attestations/held", "proofs", "commits", "attested"}) {
    SCOPED_TRACE(link);
    fs::remove_all(paths::git_tool_dir(git_dir()));
    // Committed past the check with more staged, so that a filing would hold it.
    const std::string commit = attested_commit(std::string("Through ") + link, std::string("and more ") + link);
    const TempDir elsewhere;
    const fs::path at = paths::git_tool_dir(git_dir()) / link;
    if (fs::exists(at)) fs::rename(at, elsewhere.path() / "moved");
    fs::create_directories(elsewhere.path() / "moved");
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(elsewhere.path() / "moved", at);
    const auto before = snapshot(elsewhere.path());
    uploads_.clear();
    {
      auto server = platform(201);
      process_pending_attestations("key", server.url(), repo_.path(), Value(7));
    }
    EXPECT_EQ(snapshot(elsewhere.path()), before);
    EXPECT_TRUE(uploads_.empty());
    fs::remove(at);
  }
}

// What lies in the git folder counts only with its proof, made under the user's attestation key:
// a copy an older version kept (or one an archive's `.git` ships) is held, never sent, and told
// once; the user's key is made once, owner-only, and two first runs agree on it.
TEST_F(SyncAttestations, ACopyWithoutItsProofIsHeldAndToldOnce) {
  const std::string commit = attested_commit("Proven");
  const fs::path key = home_.path() / ".tolvek/attestation.key";
  ASSERT_TRUE(fs::exists(key));
  EXPECT_EQ(testing::mode_of(key), 0600u);
  const std::string made = testing::read_raw(key);
  // As an older version left it: the copy and the record, no proof.
  fs::remove_all(paths::attestation_proofs_dir(git_dir()));
  const std::string text = testing::read_raw(pending());
  auto server = platform(201);
  process_pending_attestations("key", server.url(), repo_.path(), Value(7));
  EXPECT_TRUE(uploads_.empty());
  ASSERT_TRUE(fs::exists(held(commit)));
  EXPECT_EQ(testing::read_raw(held(commit)), text);
  const std::vector<HeldAttestation> told = take_held_notices(repo_.path());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].reason,
            "nothing shows that your tolvek attest made it (a tolvek older than this one kept it, or the "
            "repository's git folder came with it)");
  EXPECT_TRUE(take_held_notices(repo_.path()).empty());

  // The next attestation is proven under the same key, and goes up.
  const std::string next = attested_commit("Next");
  process_pending_attestations("key", server.url(), repo_.path(), Value(7));
  server.stop();
  ASSERT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(uploads_[0].body["commit_sha"], next);
  EXPECT_EQ(testing::read_raw(key), made);

  // Two first runs at once keep one key.
  fs::remove(key);
  const std::vector<pid_t> workers = testing::fork_workers(0, 4, [](int) {
    const std::string mine = config::attestation_key();
    if (testing::read_raw(config::attestation_key_path()) != mine + "\n") throw std::runtime_error("another key");
  });
  testing::expect_workers_succeed(workers);
}

// A proof counts only in the repository it was made in: the same working tree with the same git
// folder. Neither a copy of the git folder, nor a tree whose `.git` names it, nor the repository
// moved elsewhere takes the pending attestation or the filed one along.
TEST_F(SyncAttestations, AProofCountsOnlyInTheRepositoryItWasMadeIn) {
  const std::string commit = attested_commit("Filed here");
  process_pending_attestations("", "", repo_.path(), nullptr);
  ASSERT_TRUE(fs::exists(archived(commit)));
  repo_.write("app.py", "next\n");
  repo_.git({"add", "app.py"});
  attestation_store::write_pending(repo_.path(),
                                   attestation_text(*core::diff::staged_diff_hash(repo_.path()).hash, "Pending"));
  const fs::path filed_name = archived(commit).lexically_relative(git_dir());
  const std::string pending_text = testing::read_raw(pending());

  const TempDir elsewhere;
  struct Case {
    const char* name;
    // Places the tree and git folder to check; gives them.
    std::function<std::pair<fs::path, fs::path>()> place;
    bool counts;
  };
  const std::vector<Case> cases = {
      {"where it was made",
       [&] {
         return std::pair{repo_.path(), git_dir()};
       },
       true},
      {"its git folder copied into another tree",
       [&] {
         const fs::path tree = elsewhere.path() / "copy";
         fs::copy(repo_.path(), tree, fs::copy_options::recursive);
         return std::pair{tree, tree / ".git"};
       },
       false},
      {"a tree whose .git names its git folder",
       [&] {
         const fs::path tree = elsewhere.path() / "pointing";
         testing::write_raw(tree / ".git", "gitdir: " + git_dir().string() + "\n");
         testing::write_raw(paths::commit_attestation(tree), pending_text);
         return std::pair{tree, git_dir()};
       },
       false},
      {"the repository moved",
       [&] {
         const fs::path tree = elsewhere.path() / "moved";
         fs::rename(repo_.path(), tree);
         return std::pair{tree, tree / ".git"};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [tree, git] = c.place();
    EXPECT_EQ(attestation_store::own_pending(tree, git).has_value(), c.counts);
    EXPECT_EQ(attestation_store::filed_for_upload(tree, git, git / filed_name).has_value(), c.counts);
    if (fs::exists(elsewhere.path() / "moved")) fs::rename(elsewhere.path() / "moved", repo_.path());
  }
  // Moved back, the repository's proofs count again.
  EXPECT_TRUE(attestation_store::own_pending(repo_.path(), git_dir()).has_value());
}

// A filed attestation goes up only for a commit git finds in the repository; one for a commit it
// does not hold is held and told, even with its proof.
TEST_F(SyncAttestations, AFiledAttestationOfACommitNotInTheRepositoryIsHeld) {
  const std::string absent(40, 'c');
  const std::string text = attestation_text(std::string(64, 'd'), "Elsewhere");
  attestation_store::file_for_upload(repo_.path(), git_dir(), absent, text);
  ASSERT_TRUE(attestation_store::filed_for_upload(repo_.path(), git_dir(), archived(absent)).has_value());
  auto server = platform(201);
  process_pending_attestations("key", server.url(), repo_.path(), Value(7));
  server.stop();
  EXPECT_TRUE(uploads_.empty());
  EXPECT_FALSE(fs::exists(archived(absent)));
  EXPECT_EQ(testing::read_raw(held(absent)), text);
  const std::vector<HeldAttestation> told = take_held_notices(repo_.path());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].reason, "its commit is not in this repository");
}

}  // namespace
}  // namespace tolvek::services::sync_service
