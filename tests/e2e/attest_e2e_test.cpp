// `tolvek attest` run as the real binary, and a real `git commit` through the pre-commit hook
// script that checks the attestation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <functional>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "services/attestation_fields.hpp"
#include "services/attestation_store.hpp"
#include "support/test_support.hpp"
#include "wiring/scripts.hpp"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using core::Value;
using testing::GitRepo;
using testing::run_tolvek;
using testing::TempDir;

// Relative to the repository root, because it is joined to repo_.path() in some places and handed
// to git as a path in others.
const std::string kAttestation = ".tolvek/.commit-attestation.yaml";

// The tests follow one chain: the shell recipe hashes the staged diff, `attest` compares that hash
// with its own and writes the pending file, and the hook script compares the file with the staged
// diff again at commit time. Anything staged between two of these steps changes the hash and
// breaks the chain.
class AttestE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Staged but not committed, so a test starts with a staged diff that is not empty and a commit
    // that has something in it.
    repo_.write("app.py", "print('hello')\n");
    repo_.git({"add", "app.py"});
  }
  // What the agent computes: the recipe of `tolvek attest --help`.
  std::string recipe_hash() const {
    core::RunOptions options;
    options.cwd = repo_.path();
    // For standard input sha256sum prints the hash, blanks and a dash. The cut keeps the first
    // field, and strip below takes off the line break.
    const auto run = core::run_process({"bash", "-c", "git diff --staged | sha256sum | cut -d' ' -f1"}, options);
    EXPECT_TRUE(run.ok()) << run.err;
    return core::strip(run.out);
  }
  // Computes the hash anew on each call, so a call after another `git add` fits the new staged
  // diff. The extra arguments come last, and a repeated flag such as --summary replaces the value
  // given here.
  testing::TolvekRun attest(std::vector<std::string> extra, const std::map<std::string, std::string>& env = {}) const {
    std::vector<std::string> args = {"attest",          "--staged-diff-hash", recipe_hash(),    "--model",
                                     "claude-opus-4-6", "--summary",          "Greets the user"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tolvek(args, repo_.path(), std::nullopt, env);
  }
  std::string file() const { return testing::read_raw(repo_.path() / kAttestation); }
  // Checks the opening and closing "---" lines and parses what lies between them. Each marker is
  // four characters with its line break, hence the start at 4 and the length of size minus 8.
  Value mapping() const {
    const std::string text = file();
    EXPECT_EQ(text.rfind("---\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "---\n") << text;
    return core::load_yaml(text.substr(4, text.size() - 8));
  }
  // The script asks the tool, which the block setup writes finds where it was installed.
  void install_pre_commit() const {
    // The script is only written to the working tree. A test that wants it in a commit has to
    // stage it, and has to do so before it calls attest().
    repo_.write("scripts/tolvek-attestation-check.sh", wiring::scripts::attestation_pre_commit_script());
    const fs::path hook = repo_.path() / ".git/hooks/pre-commit";
    // Git runs this hook from the top of the working tree, so the relative script path resolves.
    // The tool's folder goes at the end of PATH, which leaves bash and git to be found where they
    // were before.
    testing::write_raw(hook, "#!/bin/sh\nPATH=\"$PATH:" + fs::path(testing::tolvek_binary()).parent_path().string() +
                                 "\" bash scripts/tolvek-attestation-check.sh\n");
    // Git passes over a hook that is not executable, so without this bit the commits would go
    // through unchecked.
    fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
  }
  // Hands back the result instead of expecting success, because refused commits are checked
  // through it as well.
  core::RunResult commit() const { return core::run_git(repo_.path(), {"commit", "-q", "-m", "greet"}); }

  // `attest` keeps its key in the user's tool folder.
  testing::TempHome home_;
  GitRepo repo_;
};

// Takes one repository through three commits: one that matches its attestation, one whose staged
// content changed afterwards, and one with no attestation at all.
TEST_F(AttestE2E, AttestedCommitPassesThePreCommitHookAndAChangedOneIsRefused) {
  install_pre_commit();
  // Has to come before attest(): staging the script changes the staged diff, and a hash taken
  // earlier would no longer match at the commit.
  repo_.git({"add", "scripts"});
  ASSERT_EQ(attest({}).exit_code, 0);
  const auto passed = commit();
  EXPECT_TRUE(passed.ok()) << passed.err;

  repo_.write("app.py", "print('hello, world')\n");
  repo_.git({"add", "app.py"});
  const auto attested = attest({});
  ASSERT_EQ(attested.exit_code, 0) << attested.err;
  // The pending file was made for "hello, world" and is still the tool's own, but the index now
  // holds "hello, everyone". The hash comparison is therefore what refuses the commit.
  repo_.write("app.py", "print('hello, everyone')\n");
  repo_.git({"add", "app.py"});
  const auto refused = commit();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("not the ones the commit attestation was made for"), std::string::npos) << refused.err;
  // One commit was there from the start and one passed the hook, so the refused one added nothing.
  EXPECT_EQ(core::strip(repo_.git({"rev-list", "--count", "HEAD"})), "2");

  fs::remove(repo_.path() / kAttestation);
  // Without an attestation the gate holds only in a repository linked to a project.
  repo_.write(".tolvek/.platform/config.yaml", "project_id: 7\n");
  // The change from the refused commit is still staged, so there is something to commit and the
  // message below comes from the hook.
  const auto missing = commit();
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no commit attestation found"), std::string::npos) << missing.err;
}

// The hook reads the first top-level "staged_diff_hash:" line, however the YAML writer quoted it.
TEST_F(AttestE2E, PreCommitScriptReadsOnlyTheAttestationsOwnHash) {
  install_pre_commit();
  // Stays valid for all rows, since they replace just the pending file and never touch the index.
  // The installed script is not staged either, so it is not part of the diff.
  const std::string h = recipe_hash();
  // Has the length of a SHA-256 hash in hex but not the right value. The script shows the first 16
  // characters, which is the row of zeros expected below.
  const std::string wrong(64, '0');
  struct Case {
    std::string name;
    std::string text;
    int exit_code;
    // An empty string is found in any text, so for the rows that pass only the exit code decides.
    std::string says;
  };
  const std::vector<Case> cases = {
      {"plain", "---\nstaged_diff_hash: " + h + "\nsummary: s\n---\n", 0, ""},
      {"single-quoted", "---\nstaged_diff_hash: '" + h + "'\n---\n", 0, ""},
      {"double-quoted", "---\nstaged_diff_hash: \"" + h + "\"\n---\n", 0, ""},
      {"trailing blanks and CRLF", "---\r\nstaged_diff_hash: " + h + "  \r\nsummary: s\r\n---\r\n", 0, ""},
      {"only nested", "---\nrules:\n  staged_diff_hash: " + h + "\n---\n", 1, "has no staged_diff_hash"},
      {"the first line counts",
       "---\nstaged_diff_hash: " + wrong + "\nsummary: >-\n  x\nstaged_diff_hash: " + h + "\n---\n", 1,
       "Attested: 0000000000000000..."},
      {"empty value", "---\nstaged_diff_hash: ''\n---\n", 1, "has no staged_diff_hash"},
  };
  core::RunOptions options;
  options.cwd = repo_.path();
  options.env_set["PATH"] = fs::path(testing::tolvek_binary()).parent_path().string() + ":/usr/bin:/bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written through the store and not as a plain file, because the script also refuses a pending
    // file the tool did not write. This gets the hand-made texts past that check and on to the
    // reading of the hash.
    services::attestation_store::write_pending(repo_.path(), c.text);
    const auto run = core::run_process({"bash", "scripts/tolvek-attestation-check.sh"}, options);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // Only the tool can tell whether the pending attestation is its own: without it, no commit.
  options.env_set["PATH"] = "/usr/bin:/bin";
  // The last row's file is still in place and would be refused with the same exit code, so the
  // message is what tells the two refusals apart.
  const auto without_tool = core::run_process({"bash", "scripts/tolvek-attestation-check.sh"}, options);
  EXPECT_EQ(without_tool.exit_code, 1);
  EXPECT_NE(without_tool.err.find("tolvek is not on PATH, so the commit attestation cannot be checked; commit refused"),
            std::string::npos)
      << without_tool.err;
}

// The pending attestation counts only when `tolvek attest` wrote it in this repository: one the
// repository ships, a submodule holds, someone wrote by hand or a link leads to is refused, and so
// is one `attest` made in another repository of the user's, brought with that repository's git
// folder, even when its hash is the staged diff's (an empty commit's is easy to foresee).
TEST_F(AttestE2E, PreCommitHookRefusesAnAttestationAttestDidNotWrite) {
  install_pre_commit();
  repo_.git({"add", "scripts"});
  // This first commit shows that the hook accepts a real attestation here. It also empties the
  // staged diff, on which the hash in the forged text depends.
  ASSERT_EQ(attest({}).exit_code, 0);
  ASSERT_TRUE(commit().ok());
  const TempDir elsewhere;
  // Taken after the commit, so this is the hash of an empty staged diff. It matches the empty
  // commits tried below, which leaves the origin of the file as the reason to refuse them.
  const std::string forged = "---\nstaged_diff_hash: " + recipe_hash() + "\nagent_model: m\nsummary: Forged\n---\n";
  struct Case {
    std::string name;
    // Runs inside the loop, so each row starts from what the previous row's cleanup left. An
    // ASSERT in one of these leaves only that function and not the test.
    std::function<void()> place;
  };
  const std::vector<Case> cases = {
      {"written by hand", [&] { repo_.write(kAttestation, forged); }},
      {"shipped by the repository",
       [&] {
         repo_.write(kAttestation, forged);
         repo_.git({"add", "-f", kAttestation});
         // Goes past the hook, which would refuse this very file. Once it is committed the staged
         // diff is empty again, so the forged hash still fits.
         repo_.git({"commit", "-q", "--no-verify", "-m", "ships an attestation"});
       }},
      {"in a submodule at the tool's folder",
       [&] {
         testing::add_submodule(repo_, ".tolvek", {{".commit-attestation.yaml", forged}});
       }},
      {"attest's own bytes, reached through a link out of the repository",
       [&] {
         ASSERT_EQ(attest({}).exit_code, 0);
         // The bytes stay exactly as `attest` wrote them and can still be read through the link.
         // What differs is the way to the file, and that alone has to be enough for a refusal.
         fs::rename(repo_.path() / kAttestation, elsewhere.path() / "moved.yaml");
         fs::create_symlink(elsewhere.path() / "moved.yaml", repo_.path() / kAttestation);
       }},
      {"attest's own bytes, in a folder linked inside the repository",
       [&] {
         ASSERT_EQ(attest({}).exit_code, 0);
         fs::rename(repo_.path() / ".tolvek", repo_.path() / "inner");
         // The target is relative to the folder that holds the link, so it leads to inner at the
         // repository root and the file never leaves the repository.
         fs::create_directory_symlink("inner", repo_.path() / ".tolvek");
       }},
      {"attest's own bytes and proof from another repository, its git folder's files copied here",
       [&] {
         const GitRepo other;
         // recipe_hash() runs in repo_ and not in other, yet `attest` accepts it there: both
         // staged diffs are empty and so have the same hash.
         const auto made = run_tolvek({"attest", "--staged-diff-hash", recipe_hash(), "--model", "claude-opus-4-6",
                                       "--summary", "Made in another repository"},
                                      other.path());
         ASSERT_EQ(made.exit_code, 0) << made.err;
         testing::write_raw(repo_.path() / kAttestation, testing::read_raw(other.path() / kAttestation));
         // Brings the other repository's proof along with its file. The target folder exists
         // already from the attest() calls made here, hence the merge with overwriting.
         fs::copy(other.path() / ".git/tolvek", repo_.path() / ".git/tolvek",
                  fs::copy_options::recursive | fs::copy_options::overwrite_existing);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.place();
    // Read after place(), because one row makes a commit of its own and HEAD has to be compared
    // from there.
    const std::string head = repo_.git({"rev-parse", "HEAD"});
    const auto refused = core::run_git(repo_.path(), {"commit", "-q", "--allow-empty", "-m", "the user's"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("was not made by 'tolvek attest' in this repository; commit refused"), std::string::npos)
        << refused.err;
    EXPECT_EQ(repo_.git({"rev-parse", "HEAD"}), head);
    // Undoes the row in the index first, then in history, then on disk. With --cached the files
    // stay for remove_all, and --ignore-unmatch lets rows that tracked nothing pass.
    repo_.git({"rm", "-q", "-r", "--cached", "--ignore-unmatch", "-f", ".tolvek", ".gitmodules"});
    repo_.git({"commit", "-q", "--no-verify", "--allow-empty", "-m", "drops it"});
    fs::remove_all(repo_.path() / ".tolvek");
    // Needed apart from the line above, because remove_all deletes a link without following it and
    // would leave the folder behind.
    fs::remove_all(repo_.path() / "inner");
  }
}

// A linked worktree and a submodule each have a git folder of their own: there `attest` makes the
// proof the pre-commit hook finds, and the commit goes ahead as in the repository itself.
TEST_F(AttestE2E, AWorktreeAndASubmoduleAttestAndCommitThroughTheHook) {
  // The worktree's branch starts from this commit and so already contains app.py. Rewriting that
  // file later gives it a staged change.
  repo_.git({"commit", "-q", "--no-verify", "-m", "start"});
  const TempDir elsewhere;
  struct Case {
    const char* name;
    // Makes the tree; gives it and the hooks folder git runs there.
    std::function<std::pair<fs::path, fs::path>()> make;
  };
  const std::vector<Case> cases = {
      {"a linked worktree",
       [&] {
         const fs::path tree = elsewhere.path() / "side";
         repo_.git({"worktree", "add", "-q", "-b", "side", tree.string()});
         // A linked worktree has its own index and git folder but uses the hooks of the main
         // repository, so the hook goes there and not into the tree.
         return std::pair{tree, repo_.path() / ".git/hooks"};
       }},
      {"a submodule",
       [&] {
         testing::add_submodule(repo_, "sub", {{"readme.txt", "sub\n"}});
         const fs::path tree = repo_.path() / "sub";
         // The submodule is a repository with its own configuration, and a commit in it needs a
         // name and an email address.
         for (const auto& [key, value] : {std::pair{"user.name", "Tolvek Test"}, {"user.email", "test@example.com"}}) {
           EXPECT_TRUE(core::run_git(tree, {"config", key, value}).ok());
         }
         // Git keeps a submodule's git folder under .git/modules of the outer repository, and its
         // hooks are read from there.
         return std::pair{tree, repo_.path() / ".git/modules/sub/hooks"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [tree, hooks] = c.make();
    // Left unstaged: the hook runs it from the working tree, and this way it is no part of the
    // hashed diff.
    testing::write_raw(tree / "scripts/tolvek-attestation-check.sh", wiring::scripts::attestation_pre_commit_script());
    testing::write_raw(hooks / "pre-commit",
                       "#!/bin/sh\nPATH=\"$PATH:" + fs::path(testing::tolvek_binary()).parent_path().string() +
                           "\" bash scripts/tolvek-attestation-check.sh\n");
    fs::permissions(hooks / "pre-commit", fs::perms::owner_all, fs::perm_options::add);
    // The text includes the row's name, so it differs from the app.py the worktree started with.
    // In the submodule the file is new, so both trees have something staged.
    testing::write_raw(tree / "app.py", std::string("print('") + c.name + "')\n");
    EXPECT_TRUE(core::run_git(tree, {"add", "app.py"}).ok());
    // Asks the service directly, since recipe_hash() always runs in repo_ and would hash the wrong
    // index.
    const std::string hash = *services::attestation_fields::get_staged_diff_hash(tree).hash;
    const auto attested =
        run_tolvek({"attest", "--staged-diff-hash", hash, "--model", "m", "--summary", "Greets"}, tree);
    ASSERT_EQ(attested.exit_code, 0) << attested.err;
    const auto made = core::run_git(tree, {"commit", "-q", "-m", "greet"});
    EXPECT_TRUE(made.ok()) << made.err;
    EXPECT_EQ(core::strip(core::run_git(tree, {"log", "-1", "--format=%s"}).out), "greet");
  }
}

// The tool, the hook and the recipe run `git diff --staged` alike, so settings that change its
// bytes change them for all three.
TEST_F(AttestE2E, ColourAndPrefixSettingsShapeToolHookAndRecipeAlike) {
  install_pre_commit();
  // "always" puts colour codes into the diff even when it goes to a pipe, and noprefix below drops
  // the a/ and b/ before the paths. Both must be set before attest({}), so that the hash and the
  // hook's later check see the same bytes.
  repo_.git({"config", "color.ui", "always"});
  repo_.git({"config", "diff.noprefix", "true"});
  const auto run = attest({});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto passed = commit();
  EXPECT_TRUE(passed.ok()) << passed.err;
}

TEST_F(AttestE2E, WritesOneAsciiYamlMappingThatNoValueCanBreakOutOf) {
  // If written as it is, this text would close the mapping at "---" and add a second hash line.
  // The accented letter and the dash test the ASCII output, and the word of 300 letters gives line
  // folding no place to break.
  const std::string summary =
      "Caf\u00e9 \u2014 rate limits\n---\nstaged_diff_hash: 0000\n" + std::string(300, 'w') + " end";
  const auto run = attest(
      {"--summary", summary, "--agent", "claude-code", "--provider", "", "--agent-id", "a1", "--provenance",
       R"({"type":"ticket","ref":"T-1\n---\nx: 1","extra":[1]})", "--task-type", "feature", "--rules",
       R"({"checked":true,"applicable":["no-secrets"]})", "--arch-changes",
       R"({"docs":{"added":["a"]},"junk":1,"architecture":{"elements":[{"name":"web-api","change":"modified","description":"d"}]}})",
       "--timestamp", "yesterday"},
      {{"TOLVEK_NO_VERIFY", "1"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "\u2713 Created .tolvek/.commit-attestation.yaml\n  Run 'git commit' \u2014 the pre-commit hook will "
            "verify the hash.\n");
  const std::string text = file();
  // Where char is signed, a byte above 0x7f is negative and would pass a plain comparison, hence
  // the cast.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // The empty --provider leaves no key behind. In the changes the unknown "junk" is dropped and
  // architecture comes before docs, although it was given after it, while provenance keeps its
  // extra key.
  const Value expected = {
      {"staged_diff_hash", recipe_hash()},
      {"timestamp", "yesterday"},
      {"agent_model", "claude-opus-4-6"},
      {"agent", "claude-code"},
      {"agent_id", "a1"},
      {"provenance", {{"type", "ticket"}, {"ref", "T-1\n---\nx: 1"}, {"extra", {1}}}},
      {"task_type", "feature"},
      {"rules", {{"checked", true}, {"applicable", {"no-secrets"}}}},
      {"changes",
       {{"architecture", {{"elements", {{{"name", "web-api"}, {"change", "modified"}, {"description", "d"}}}}}},
        {"docs", {{"added", {"a"}}}}}},
      {"summary", summary},
  };
  // A Value keeps its keys in the order they were added, so comparing the dumps checks the order
  // in the file as well as the content.
  EXPECT_EQ(mapping().dump(), expected.dump());
  // The hook reads the first line that starts with the key: it is the attestation's own.
  std::size_t at_line_start = 0;
  // Searching backwards from position 0 can match only at the start, so each line adds 0 or 1. The
  // summary holds the same key after a line break and would raise the sum to 2 if it were written
  // out raw.
  for (const std::string& line : core::splitlines(text)) at_line_start += line.rfind("staged_diff_hash:", 0) == 0;
  EXPECT_EQ(at_line_start, 1u);
}

TEST_F(AttestE2E, GeneratedTimestampAndEmptyOptionalValues) {
  // Three ways of giving nothing useful: an empty object, an object with no known key and an empty
  // string. None of them is an error.
  const auto run = attest({"--rules", "{}", "--arch-changes", R"({"junk":1})", "--agent", ""});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Value written = mapping();
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  // Empty rules and an empty agent disappear, but changes stays as an empty mapping once
  // --arch-changes was given, even if nothing in it was kept.
  EXPECT_EQ(keys, (std::vector<std::string>{"staged_diff_hash", "timestamp", "agent_model", "changes", "summary"}));
  EXPECT_EQ(written["changes"], Value::object());
  EXPECT_TRUE(core::Regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)").full_match(written["timestamp"].get<std::string>()));
  // Without quotes a YAML 1.1 reader may take the value for a date; with them it stays text.
  EXPECT_NE(file().find("timestamp: '"), std::string::npos);
}

TEST_F(AttestE2E, EveryRefusalLeavesTheEarlierAttestationAsItWas) {
  ASSERT_EQ(attest({}).exit_code, 0);
  // The exact bytes of a good attestation, compared again after each row, so a refusal that
  // rewrites or removes the file is caught at the row that did it.
  const std::string earlier = file();
  const std::string hash = recipe_hash();
  // The same hash in other letter case. It is compared as text, so the row expects a mismatch.
  std::string upper = hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exit_code;
    // Looked for in standard output and standard error together. An empty list leaves the exit
    // code as the row's own check, as for the bad task type, which ends with 2.
    std::vector<std::string> lines;  // each found in the output
  };
  const std::vector<std::string> base = {"attest", "--staged-diff-hash", hash, "--model", "m", "--summary", "s"};
  // Builds on a command line that would succeed, so the option a row adds is the cause of its
  // refusal.
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Tool folders whose key cannot be read, or where none can be made: said as it is, never as a
  // key file to move away (that would void every proof it made) or a run to try again.
  const TempDir unreadable_key, unwritable_folder;
  // A link to itself can never be opened, and a folder where the lock file belongs can never be
  // opened for writing. Both fail for root too, unlike file permissions, so these rows hold for
  // whoever runs the tests.
  fs::create_symlink("attestation.key", unreadable_key.path() / "attestation.key");
  fs::create_directory(unwritable_folder.path() / "attestation.key.lock");
  // A few rows also fix the order of the checks. The stale hash is reported although --rules is
  // not JSON and checks are switched off, so it is compared first. An empty --model counts as
  // given, so the missing-flags message names just the other two.
  std::vector<Case> cases = {
      {"missing flags", {"attest", "--model", ""}, {}, 1, {"Missing required flags: --staged-diff-hash, --summary"}},
      {"stale hash, even unverified",
       {"attest", "--staged-diff-hash", std::string(64, 'a'), "--model", "m", "--summary", "s", "--no-verify",
        "--rules", "not json"},
       {{"TOLVEK_NO_VERIFY", "1"}},
       1,
       {"Diff hash mismatch \u2014 staged changes have changed since hash was computed",
        "  Provided: aaaaaaaaaaaaaaaa...", "  Current:  " + hash.substr(0, 16) + "..."}},
      {"upper-case hash",
       {"attest", "--staged-diff-hash", upper, "--model", "m", "--summary", "s"},
       {},
       1,
       {"Diff hash mismatch"}},
      {"rules not JSON", with({"--rules", " "}), {}, 1, {"Invalid --rules JSON: "}},
      {"arch changes not JSON", with({"--arch-changes", "{"}), {}, 1, {"Invalid --arch-changes JSON: "}},
      {"provenance not JSON", with({"--provenance", "{'a'}"}), {}, 1, {"Invalid --provenance JSON: "}},
      {"provenance a list", with({"--provenance", "[]"}), {}, 1, {"--provenance must be a JSON object, got: list"}},
      {"provenance null", with({"--provenance", "null"}), {}, 1, {"--provenance must be a JSON object, got: NoneType"}},
      {"provenance without type",
       with({"--provenance", "{}"}),
       {},
       1,
       {"provenance.type must be one of ['spec', 'ticket', 'bug-fix', 'ad-hoc'], got: None"}},
      {"provenance type unknown", with({"--provenance", R"({"type":"whim"})"}), {}, 1, {"got: 'whim'"}},
      {"provenance type a number", with({"--provenance", R"({"type":3})"}), {}, 1, {"got: 3"}},
      {"empty summary",
       {"attest", "--staged-diff-hash", hash, "--model", "m", "--summary", ""},
       {},
       1,
       {"summary is required"}},
      {"only 1 skips the checks",
       {"attest", "--staged-diff-hash", hash, "--model", "m", "--summary", ""},
       {{"TOLVEK_NO_VERIFY", "true"}},
       1,
       {"summary is required"}},
      {"an element change outside the three",
       with({"--arch-changes", R"({"architecture":{"elements":[{"name":"x","change":"renamed"}]}})"}),
       {},
       1,
       {"changes.architecture.elements[0].change must be one of added, modified, removed",
        "changes.architecture.elements[0] has no description"}},
      {"task type outside the choices", with({"--task-type", "whim"}), {}, 2, {}},
      {"a key file that cannot be read",
       base,
       {{"TOLVEK_HOME", unreadable_key.path().string()}},
       1,
       {(unreadable_key.path() / "attestation.key").string() +
        " cannot be opened: Too many levels of symbolic links; tolvek needs the attestation key in it"}},
      {"a tool folder where the key cannot be made",
       base,
       {{"TOLVEK_HOME", unwritable_folder.path().string()}},
       1,
       {unwritable_folder.path().string() + " cannot be written (attestation.key.lock: Is a directory)"}},
  };
  // Where permissions hold (not for root), the everyday causes of both.
  const TempDir locked_key, read_only_folder;
  // Root may read and write regardless of these permission bits, so for root the two rows would
  // not be refused.
  if (::geteuid() != 0) {
    testing::write_raw(locked_key.path() / "attestation.key", std::string(64, 'a') + "\n");
    fs::permissions(locked_key.path() / "attestation.key", fs::perms::none);
    // Read and execute let the tool look into the folder, but without write it cannot create the
    // lock file there.
    fs::permissions(read_only_folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"a key file the user cannot read",
                     base,
                     {{"TOLVEK_HOME", locked_key.path().string()}},
                     1,
                     {"attestation.key cannot be opened: Permission denied"}});
    cases.push_back(
        {"a tool folder the user cannot write",
         base,
         {{"TOLVEK_HOME", read_only_folder.path().string()}},
         1,
         {read_only_folder.path().string() + " cannot be written (attestation.key.lock: Permission denied)"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_tolvek(c.args, repo_.path(), std::nullopt, c.env);
    EXPECT_EQ(run.exit_code, c.exit_code);
    for (const std::string& line : c.lines)
      EXPECT_NE((run.out + run.err).find(line), std::string::npos) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find("move it away"), std::string::npos) << run.err;
    EXPECT_EQ((run.out + run.err).find("try again"), std::string::npos) << run.err;
    EXPECT_EQ(file(), earlier);
  }
  fs::permissions(read_only_folder.path(), fs::perms::owner_all);
}

TEST_F(AttestE2E, ExampleAndMissingFlagsNeedNoRepository) {
  const TempDir outside;
  // The broken --rules value shows that --example is answered before the other options are parsed.
  const auto example = run_tolvek({"attest", "--example", "--rules", "not json"}, outside.path());
  EXPECT_EQ(example.exit_code, 0);
  EXPECT_EQ(example.out, wiring::scripts::example_attestation());
  const auto bare = run_tolvek({"attest"}, outside.path());
  EXPECT_EQ(bare.exit_code, 1);
  EXPECT_NE(bare.err.find("Missing required flags: --staged-diff-hash, --model, --summary"), std::string::npos);
  // All required flags are present here, so the run gets past that check and ends for lack of a
  // repository.
  const auto nowhere =
      run_tolvek({"attest", "--staged-diff-hash", "a", "--model", "m", "--summary", "s"}, outside.path());
  EXPECT_EQ(nowhere.exit_code, 1);
}

TEST_F(AttestE2E, GitFailureIsNotReportedAsAMismatch) {
  // Makes `git diff --staged` fail. Hashing its empty output would still give a hash, one that
  // differs from the given value, so a failure that went unnoticed would look like changed
  // content.
  testing::write_raw(repo_.path() / ".git/index", "not an index");
  // The hash is a fixed text because recipe_hash() depends on the same git command, which cannot
  // work with this index.
  const auto run = run_tolvek({"attest", "--staged-diff-hash", std::string(64, 'a'), "--model", "m", "--summary", "s"},
                              repo_.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("Could not read the staged diff: 'git diff --staged' failed"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("mismatch"), std::string::npos);
}

// Tries three links in turn: the tool's folder leading out of the repository, the attestation file
// itself leading out, and the folder leading to another one inside.
TEST_F(AttestE2E, NeverWritesThroughALink) {
  const TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), repo_.path() / ".tolvek");
  EXPECT_EQ(attest({}).exit_code, 1);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  fs::remove(repo_.path() / ".tolvek");
  fs::create_directories(repo_.path() / ".tolvek");
  // The target does not exist, and opening such a link for writing would normally create it. That
  // is why the check is for the file to be absent.
  fs::create_symlink(elsewhere.path() / "target.yaml", repo_.path() / kAttestation);
  const auto run = attest({});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(fs::exists(elsewhere.path() / "target.yaml"));
  EXPECT_EQ(run.out.find("Created"), std::string::npos);

  // Not even a link that stays inside: the pre-commit hook would refuse what it wrote there.
  fs::remove_all(repo_.path() / ".tolvek");
  fs::create_directories(repo_.path() / "inner");
  fs::create_directory_symlink("inner", repo_.path() / ".tolvek");
  const auto inside = attest({});
  EXPECT_EQ(inside.exit_code, 1);
  EXPECT_NE(inside.err.find("Could not write .tolvek/.commit-attestation.yaml: a link lies on the way"),
            std::string::npos)
      << inside.err;
  // The run has to stop before it writes, and not merely report an error after leaving a file
  // behind the link.
  EXPECT_TRUE(fs::is_empty(repo_.path() / "inner"));
}

// An archive's `.git` may hold links in the tool's folder: `attest` writes nothing through one,
// and no pending file that would count without its copy.
TEST_F(AttestE2E, NeverWritesIntoTheGitFolderThroughALink) {
  for (const char* link : {".git/tolvek", ".git/tolvek/attested", ".git/tolvek/proofs"}) {
    SCOPED_TRACE(link);
    // A new folder for each link, so a file left by one round cannot show up in the next. It is
    // gone when the round ends, and the link that led to it is removed at the start of the next
    // one.
    const TempDir elsewhere;
    fs::remove_all(repo_.path() / ".git/tolvek");
    // For the two deeper links this makes .git/tolvek a real folder, so the link under test is the
    // only one on the way. For the first link the parent is .git, which exists already.
    fs::create_directories((repo_.path() / link).parent_path());
    fs::create_directory_symlink(elsewhere.path(), repo_.path() / link);
    const auto run = attest({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("a symbolic link lies on the way"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    // No run in this test succeeds, so a pending file found here could only come from the run that
    // was just refused.
    EXPECT_FALSE(fs::exists(repo_.path() / kAttestation));
  }
}

}  // namespace
}  // namespace tolvek
