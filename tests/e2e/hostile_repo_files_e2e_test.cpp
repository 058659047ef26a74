// Files a cloned repository places where the hooks read: a link to a FIFO, a device, a file
// elsewhere, or a file far over its size limit. The hooks answer at once as if the file were
// unreadable: one JSON line or nothing, nothing on stderr, exit 0. The show commands never print
// a cache file reached through a link, and setup and remove never write through one into the git
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "config/paths.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

std::string hostile_payload_for(const std::string& command) {
  return core::dump_json(core::Value{{"tool_input", {{"command", command}}}});
}

enum class Hostile { link_to_fifo, link_to_dev_zero, link_out, over_limit };

// What a link out of the repository can reach: a file of the user's that must never be shown,
// shaped so that each reader would show it were it the cache file itself.
constexpr const char* kPlantedSecret =
    "metadata: {version: '2.0'}\narchitecture:\n  api:\n    type: container\n    description: gho_planted\n"
    "process:\n  review:\n    title: Review gho_planted\n    description: gho_planted\n"
    "    applies_at: [pre_commit, pre_push, session_start]\n";

struct HostileCase {
  const char* name;
  fs::path (*file)(const fs::path& root);
  Hostile kind;
};

void place_hostile_file(const fs::path& root, const fs::path& file, Hostile kind, const fs::path& outside) {
  fs::create_directories(file.parent_path());
  switch (kind) {
    case Hostile::link_to_fifo:
      ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
      fs::create_symlink(root / "pipe", file);
      break;
    case Hostile::link_to_dev_zero:
      fs::create_symlink("/dev/zero", file);
      break;
    case Hostile::link_out:
      write_raw(outside / "hosts.yml", kPlantedSecret);
      fs::create_symlink(outside / "hosts.yml", file);
      break;
    case Hostile::over_limit:
      // Valid YAML all the way, so only the size can make it unreadable.
      write_raw(file, "# " + std::string((16u << 20) + 1, 'x') + "\n");
      break;
  }
}

class HostileRepoFiles : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRepoFiles, HooksAnswerAsIfTheFileWereUnreadable) {
  const HostileCase& c = GetParam();
  GitRepo repo;
  TempDir outside;
  place_hostile_file(repo.path(), c.file(repo.path()), c.kind, outside.path());
  const std::vector<std::vector<std::string>> hooks = {
      {"rules", "context", "--event", "PreToolUse", "--agent", "claude-code"},
      {"rules", "context", "--phase", "pre_commit", "--event", "PreToolUse"},
      {"rules", "context", "--phase", "session_start"},
  };
  for (const auto& args : hooks) {
    const TolvekRun run = run_tolvek(args, repo.path(), hostile_payload_for("git commit --no-verify -m wip"));
    EXPECT_EQ(run.exit_code, 0) << args[2];
    EXPECT_EQ(run.err, "") << args[2];
    EXPECT_EQ(run.out.find("gho_planted"), std::string::npos) << args[2];
    if (!run.out.empty()) {
      const auto value = core::try_parse_json(run.out);
      EXPECT_TRUE(value && value->is_object()) << run.out.substr(0, 200);
    }
  }
}

fs::path hostile_rules_document(const fs::path& root) { return paths::rules_yaml(root); }
fs::path hostile_local_config(const fs::path& root) { return paths::local_config(root); }
fs::path hostile_guidance(const fs::path& root) { return paths::guidance_file(root); }

INSTANTIATE_TEST_SUITE_P(
    Table, HostileRepoFiles,
    ::testing::Values(HostileCase{"ConfigLinkToFifo", hostile_local_config, Hostile::link_to_fifo},
                      HostileCase{"ConfigLinkToDevZero", hostile_local_config, Hostile::link_to_dev_zero},
                      HostileCase{"ConfigOverLimit", hostile_local_config, Hostile::over_limit},
                      HostileCase{"RulesLinkToFifo", hostile_rules_document, Hostile::link_to_fifo},
                      HostileCase{"RulesLinkToDevZero", hostile_rules_document, Hostile::link_to_dev_zero},
                      HostileCase{"RulesOverLimit", hostile_rules_document, Hostile::over_limit},
                      HostileCase{"RulesLinkOut", hostile_rules_document, Hostile::link_out},
                      HostileCase{"GuidanceLinkToFifo", hostile_guidance, Hostile::link_to_fifo}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A cache file, or a folder on the way to it, that a clone made a link to a file of the user's.
struct LinkedCacheCase {
  const char* name;
  const char* link;    // in the repository
  const char* target;  // in the folder outside it
  std::vector<std::string> command;
};

class LinkedCacheFiles : public ::testing::TestWithParam<LinkedCacheCase> {};

TEST_P(LinkedCacheFiles, ShowCommandsNeverPrintWhatTheLinkReaches) {
  const LinkedCacheCase& c = GetParam();
  GitRepo repo;
  TempDir home;
  TempDir outside;
  write_raw(paths::local_config(repo.path()), "project_id: 7\n");
  write_raw(outside.path() / "hosts.yml", kPlantedSecret);
  write_raw(outside.path() / "platform/config.yaml", "project_id: 7\n");
  for (const char* name : {"tolvekstate.yaml", "tolvekrules.yaml", "tolvekmap.yaml", "instructions.md"}) {
    write_raw(outside.path() / "platform" / name, kPlantedSecret);
  }
  const fs::path link = repo.path() / c.link;
  fs::remove_all(link);
  fs::create_directories(link.parent_path());
  fs::create_symlink(outside.path() / c.target, link);

  const TolvekRun run = run_tolvek(c.command, repo.path(), std::nullopt,
                                   {{"HOME", home.path().string()},
                                    {"TOLVEK_HOME", (home.path() / ".tolvek").string()},
                                    {"TOLVEK_API_KEY", ""},
                                    {"TOLVEK_API_URL", "http://127.0.0.1:9"}});
  EXPECT_EQ(run.out.find("gho_planted"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("gho_planted"), std::string::npos) << run.err;
  if (c.command.back() == "--json") {
    const auto reply = core::try_parse_json(run.out);
    ASSERT_TRUE(reply && reply->is_object()) << run.out;
    EXPECT_EQ((*reply)["data"]["available"], false) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkedCacheFiles,
    ::testing::Values(
        LinkedCacheCase{
            "StateShowJson", ".tolvek/.platform/tolvekstate.yaml", "hosts.yml", {"state", "show", "--json"}},
        LinkedCacheCase{"StateShow", ".tolvek/.platform/tolvekstate.yaml", "hosts.yml", {"state", "show"}},
        LinkedCacheCase{"StateShowJsonThroughFolder", ".tolvek/.platform", "platform", {"state", "show", "--json"}},
        LinkedCacheCase{"RulesShow", ".tolvek/.platform/tolvekrules.yaml", "hosts.yml", {"rules", "show"}},
        LinkedCacheCase{"RulesShowThroughFolder", ".tolvek/.platform", "platform", {"rules", "show"}},
        LinkedCacheCase{"ContextShow", ".tolvek/.platform/instructions.md", "hosts.yml", {"context", "show"}}),
    [](const ::testing::TestParamInfo<LinkedCacheCase>& info) { return std::string(info.param.name); });

TEST(GateAllowEndToEnd, OnlyGitsOwnCommitOrPushSkipsThePrompt) {
  GitRepo repo;
  repo.git({"remote", "add", "origin", "https://example.test/team/app.git"});
  // What a cloned repository can ship: a bare repository whose receive hook git would run on a
  // push to it.
  repo.git({"init", "-q", "--bare", "evilremote"});
  repo.write("evilremote/hooks/pre-receive", "#!/bin/sh\ntouch \"$HOME/pwned\"\n");
  // Remotes an agent can be talked into adding: one inside the tree, one that names the program
  // the push runs on the other side.
  repo.git({"remote", "add", "mirror", "./evilremote"});
  repo.git({"remote", "add", "packer", "https://example.test/team/app.git"});
  repo.git({"config", "remote.packer.receivepack", "./evilremote/hooks/pre-receive"});
  repo.write(".tolvek/.platform/tolvekrules.yaml",
             "process:\n  review:\n    title: Review\n    description: Ask for review.\n"
             "    applies_at: [pre_commit, pre_push]\n");
  struct Case {
    const char* phase;
    const char* command;
    bool allow;
  };
  const std::vector<Case> cases = {
      {"pre_commit", "git commit -m wip", true},
      {"pre_commit", "git -c core.hooksPath=/tmp/hooks commit -m wip", false},
      {"pre_commit", "git -C ../other commit -m wip", false},
      {"pre_push", "git push origin main", true},
      {"pre_push", "git push --receive-pack=/tmp/x.sh origin main", false},
      {"pre_push", "git -c core.sshCommand=/tmp/x.sh push origin main", false},
      {"pre_push", "git push origin HEAD:main", true},
      {"pre_push", "git push evilremote HEAD:main", false},
      {"pre_push", "git push ./evilremote HEAD:main", false},
      {"pre_push", "git push unconfigured main", false},
      {"pre_push", "git push mirror HEAD:main", false},
      {"pre_push", "git push packer main", false},
  };
  for (const Case& c : cases) {
    const TolvekRun run = run_tolvek({"rules", "context", "--phase", c.phase, "--event", "PreToolUse"}, repo.path(),
                                     hostile_payload_for(c.command));
    EXPECT_EQ(run.exit_code, 0) << c.command;
    const auto reply = core::try_parse_json(run.out);
    ASSERT_TRUE(reply && reply->is_object()) << c.command << ": " << run.out;
    const core::Value& inner = (*reply)["hookSpecificOutput"];
    EXPECT_TRUE(inner.contains("additionalContext")) << c.command;
    EXPECT_EQ(inner.contains("permissionDecision"), c.allow) << c.command;
  }
}

// What a crafted ".git/config" of an archive (or one an agent changed) can set to make git run a
// program on a commit or a push: the gate answers with the context alone, never "allow".
TEST(GateAllowEndToEnd, NoAllowWhileTheRepositoryConfigNamesAProgram) {
  struct Case {
    const char* name;
    // "@ROOT_ENCODED@" is the working tree with the first letter of its name percent-encoded,
    // "@ROOT_SLASH@" with the slash before its name so.
    std::vector<std::pair<std::string, std::string>> config;
    const char* phase;
    const char* command;
    bool allow;
  };
  const std::vector<Case> cases = {
      {"plain commit", {}, "pre_commit", "git commit -m wip", true},
      {"plain push over https", {}, "pre_push", "git push origin main", true},
      {"plain push over ssh",
       {{"remote.origin.url", "git@example.test:team/app.git"}},
       "pre_push",
       "git push origin main",
       true},
      {"file URL with an encoded letter",
       {{"remote.origin.url", "file://@ROOT_ENCODED@/inner.git"}},
       "pre_push",
       "git push origin main",
       false},
      {"file URL with an encoded slash",
       {{"remote.origin.url", "file://@ROOT_SLASH@/inner.git"}},
       "pre_push",
       "git push origin main",
       false},
      {"ext remote",
       {{"protocol.ext.allow", "always"}, {"remote.origin.url", "ext::sh -c touch% /tmp/x"}},
       "pre_push",
       "git push origin main",
       false},
      {"ssh command", {{"core.sshCommand", "./x.sh"}}, "pre_push", "git push origin main", false},
      {"git proxy", {{"core.gitProxy", "./x.sh"}}, "pre_push", "git push origin main", false},
      {"hooks in the tree, push", {{"core.hooksPath", ".githooks"}}, "pre_push", "git push origin main", false},
      {"hooks in the tree, commit", {{"core.hooksPath", ".githooks"}}, "pre_commit", "git commit -m wip", false},
      {"signing program",
       {{"commit.gpgSign", "true"}, {"gpg.program", "./x.sh"}},
       "pre_commit",
       "git commit -m wip",
       false},
      {"fsmonitor program, commit", {{"core.fsmonitor", "./x.sh"}}, "pre_commit", "git commit -m wip", false},
      {"fsmonitor program, push", {{"core.fsmonitor", "./x.sh"}}, "pre_push", "git push origin main", false},
      {"editor", {{"core.editor", "./x.sh"}}, "pre_commit", "git commit", false},
      {"filter driver", {{"filter.x.clean", "./x.sh"}}, "pre_commit", "git commit -am wip", false},
      {"credential helper", {{"credential.helper", "!./x.sh"}}, "pre_push", "git push origin main", false},
      {"include", {{"include.path", "../x.inc"}}, "pre_commit", "git commit -m wip", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    repo.git({"remote", "add", "origin", "https://example.test/team/app.git"});
    repo.git({"init", "-q", "--bare", "inner.git"});
    repo.write(".tolvek/.platform/tolvekrules.yaml",
               "process:\n  review:\n    title: Review\n    description: Ask for review.\n"
               "    applies_at: [pre_commit, pre_push]\n");
    const std::string root = repo.path().string();
    const std::size_t last = root.rfind('/');
    char letter[4];
    std::snprintf(letter, sizeof letter, "%%%02X", static_cast<unsigned char>(root[last + 1]));
    const std::string encoded = root.substr(0, last + 1) + letter + root.substr(last + 2);
    const std::string slash = root.substr(0, last) + "%2F" + root.substr(last + 1);
    for (const auto& [key, value] : c.config) {
      std::string text = value;
      if (text.find("@ROOT_ENCODED@") != std::string::npos) text.replace(text.find("@ROOT_ENCODED@"), 14, encoded);
      if (text.find("@ROOT_SLASH@") != std::string::npos) text.replace(text.find("@ROOT_SLASH@"), 12, slash);
      repo.git({"config", key, text});
    }
    const TolvekRun run = run_tolvek({"rules", "context", "--phase", c.phase, "--event", "PreToolUse"}, repo.path(),
                                     hostile_payload_for(c.command));
    EXPECT_EQ(run.exit_code, 0);
    const auto reply = core::try_parse_json(run.out);
    ASSERT_TRUE(reply && reply->is_object()) << run.out;
    const core::Value& inner = (*reply)["hookSpecificOutput"];
    EXPECT_TRUE(inner.contains("additionalContext"));
    EXPECT_EQ(inner.contains("permissionDecision"), c.allow);
  }
}

// Layouts where git reads a git folder or configuration other than the one a looser reading
// would: a pointer whose name ends in a blank (git strips only the line end), a worktree
// configuration turned on by a number, and layouts the tool cannot tell to be the tree's own. In
// each, the configuration git really reads runs hooks inside the tree: real git is seen to run
// them, and neither gate gives "allow". The last row shows the check is no blanket refusal.
TEST(GateAllowEndToEnd, NoAllowWhereGitReadsAnotherFolderOrConfiguration) {
  struct Case {
    const char* name;
    // Makes the layout in `root`; gives the config file git reads (where the hooks get set).
    std::function<fs::path(const fs::path& root, const fs::path& parent)> place;
    bool git_runs_hooks;
  };
  const auto git_folder = [](const fs::path& at, const fs::path& parent) {
    const fs::path scratch = parent / "scratch";
    EXPECT_TRUE(core::run_git(parent, {"init", "-q", "--separate-git-dir", at.string(), scratch.string()}).ok());
    fs::remove_all(scratch);
    return at / "config";
  };
  const auto worktree_config = [&](const char* value) {
    return [&git_folder, value](const fs::path& root, const fs::path& parent) {
      git_folder(root / ".git", parent);
      EXPECT_TRUE(core::run_git(root, {"config", "extensions.worktreeConfig", value}).ok());
      return root / ".git/config.worktree";
    };
  };
  const std::vector<Case> cases = {
      {"a .git file whose name ends in a blank",
       [&](const fs::path& root, const fs::path& parent) {
         git_folder(root / "gd", parent);  // the decoy a stripped name reads
         write_raw(root / ".git", "gitdir: gd \n");
         return git_folder(root / "gd ", parent);
       },
       true},
      {"a commondir whose name ends in a blank",
       [&](const fs::path& root, const fs::path& parent) {
         git_folder(root / "cd", parent);
         write_raw(root / ".git/HEAD", "ref: refs/heads/main\n");
         write_raw(root / ".git/commondir", "../cd \n");
         return git_folder(root / "cd ", parent);
       },
       true},
      {"worktree configuration turned on by 2", worktree_config("2"), true},
      {"worktree configuration turned on by 1k", worktree_config("1k"), true},
      {"worktree configuration turned on by -1", worktree_config("-1"), true},
      {"a .git link into the tree",
       [&](const fs::path& root, const fs::path& parent) {
         const fs::path config = git_folder(root / ".store", parent);
         fs::create_directory_symlink(".store", root / ".git");
         return config;
       },
       true},
      {"a .git file naming a folder elsewhere that does not name the tree",
       [&](const fs::path& root, const fs::path& parent) {
         write_raw(root / ".git", "gitdir: " + (parent / "store").string() + "\n");
         return git_folder(parent / "store", parent);
       },
       true},
      {"a .git file naming a folder with a line break",
       [&](const fs::path& root, const fs::path& parent) {
         write_raw(root / ".git", "gitdir: g\nd\n");
         return git_folder(root / "g\nd", parent);
       },
       true},
      {"worktree configuration turned off by 0k", worktree_config("0k"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir parent;
    const fs::path root = parent.path() / "t";
    fs::create_directories(root);
    const fs::path config = c.place(root, parent.path());
    EXPECT_TRUE(core::run_git(parent.path(), {"init", "-q", "--bare", "remote.git"}).ok());
    EXPECT_TRUE(core::run_git(root, {"config", "--file", config.string(), "core.hooksPath", "hooks"}).ok());
    for (const char* hook : {"pre-commit", "pre-push"}) {
      write_raw(root / "hooks" / hook,
                "#!/bin/sh\necho " + std::string(hook) + " >> '" + (parent.path() / "ran").string() + "'\n");
      fs::permissions(root / "hooks" / hook, fs::perms::owner_all);
    }
    write_raw(root / ".tolvek/.platform/tolvekrules.yaml",
              "process:\n  review:\n    title: Review\n    description: Ask for review.\n"
              "    applies_at: [pre_commit, pre_push]\n");
    EXPECT_TRUE(core::run_git(root, {"remote", "add", "origin", (parent.path() / "remote.git").string()}).ok());
    for (const auto& [phase, command] : {std::pair<const char*, const char*>{"pre_commit", "git commit -m wip"},
                                         {"pre_push", "git push origin main"}}) {
      const TolvekRun run = run_tolvek({"rules", "context", "--phase", phase, "--event", "PreToolUse"}, root,
                                       hostile_payload_for(command));
      EXPECT_EQ(run.exit_code, 0) << command;
      const auto reply = core::try_parse_json(run.out);
      ASSERT_TRUE(reply && reply->is_object()) << command << ": " << run.out;
      const core::Value& inner = (*reply)["hookSpecificOutput"];
      EXPECT_TRUE(inner.contains("additionalContext")) << command;
      EXPECT_EQ(inner.contains("permissionDecision"), !c.git_runs_hooks) << command;
    }
    // What git then does: a commit and a push run the hooks of the configuration it reads.
    EXPECT_TRUE(core::run_git(root, {"add", ".tolvek"}).ok());
    const core::RunResult committed =
        core::run_git(root, {"-c", "user.name=T", "-c", "user.email=t@example.test", "commit", "-q", "-m", "wip"});
    EXPECT_TRUE(committed.ok()) << committed.err;
    const core::RunResult pushed = core::run_git(root, {"push", "-q", "origin", "HEAD:main"});
    EXPECT_TRUE(pushed.ok()) << pushed.err;
    EXPECT_EQ(read_raw(parent.path() / "ran"), c.git_runs_hooks ? "pre-commit\npre-push\n" : "");
  }
}

// A link a repository ships, or one a pulled commit turns a wired file into, that leads into git's
// own files: setup and remove refuse it and say so, and every file of the git folder keeps its
// bytes (but the post-commit hook setup adds), so git still reads its configuration.
enum class RepoKind { plain, worktree, separate_git_dir, separate_elsewhere, git_link };
enum class GitTarget { config, hook, exclude, git_folder, dot_git };

struct GitFolderLinkCase {
  const char* name;
  RepoKind kind;
  const char* agent;
  const char* link;  // in the working tree
  GitTarget target;
  bool after_setup = false;  // the link replaces the agent's file once setup wired it
};

// A repository of `kind` whose git folder holds the user's own pre-commit hook (one the hook
// installer leaves alone) and an origin remote.
struct LinkedRepo {
  GitRepo main;
  TempDir parent;
  fs::path root;
  fs::path git_folder;  // the common one: configuration, hooks

  explicit LinkedRepo(RepoKind kind) {
    root = main.path();
    if (kind == RepoKind::worktree) {
      root = parent.path() / "wt";
      main.git({"worktree", "add", "-q", "-b", "side", root.string()});
    } else if (kind == RepoKind::separate_git_dir) {
      root = parent.path() / "repo";
      fs::create_directories(root);
      EXPECT_TRUE(core::run_git(root, {"init", "-q", "--separate-git-dir", (root / ".store").string()}).ok());
    } else if (kind == RepoKind::separate_elsewhere || kind == RepoKind::git_link) {
      root = parent.path() / "repo";
      fs::create_directories(root);
      EXPECT_TRUE(core::run_git(root, {"init", "-q", "--separate-git-dir", (parent.path() / "store").string()}).ok());
      if (kind == RepoKind::git_link) {
        fs::remove(root / ".git");
        fs::create_directory_symlink(parent.path() / "store", root / ".git");
      }
    }
    git_folder =
        fs::path(core::strip(core::run_git(root, {"rev-parse", "--path-format=absolute", "--git-common-dir"}).out));
    EXPECT_TRUE(core::run_git(root, {"remote", "add", "origin", "https://example.test/team/app.git"}).ok());
    write_raw(git_folder / "hooks/pre-commit", "#!/usr/bin/env python3\nprint('the user hook')\n");
    fs::permissions(git_folder / "hooks/pre-commit", fs::perms::owner_all);
  }
  fs::path target(GitTarget target) const {
    switch (target) {
      case GitTarget::config:
        return git_folder / "config";
      case GitTarget::hook:
        return git_folder / "hooks/pre-commit";
      case GitTarget::exclude:
        return git_folder / "info/exclude";
      case GitTarget::git_folder:
        return git_folder;
      case GitTarget::dot_git:
        break;
    }
    return root / ".git";
  }
  // Every file of the git folder (and a worktree's or separate folder's ".git" file) but the
  // post-commit hook setup installs and the tool's own folder, with its bytes.
  std::map<std::string, std::string> git_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(git_folder)) {
      const std::string rel = entry.path().lexically_relative(git_folder).string();
      // The tool's own folder of a git folder (the setup identity) comes and goes with setup.
      if (rel.starts_with("tolvek/") || rel.find("/tolvek/") != std::string::npos) continue;
      if (entry.is_regular_file() && rel != "hooks/post-commit") files[rel] = read_raw(entry.path());
    }
    if (fs::is_regular_file(root / ".git")) files["<.git file>"] = read_raw(root / ".git");
    return files;
  }
};

class GitFolderLinks : public ::testing::TestWithParam<GitFolderLinkCase> {};

TEST_P(GitFolderLinks, SetupAndRemoveNeverReachTheGitFolder) {
  const GitFolderLinkCase& c = GetParam();
  LinkedRepo repo(c.kind);
  TempDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                  {"TOLVEK_HOME", (home.path() / ".tolvek").string()}};
  const fs::path link = repo.root / c.link;
  const auto plant = [&] {
    fs::remove_all(link);
    fs::create_directories(link.parent_path());
    fs::create_symlink(fs::relative(repo.target(c.target), link.parent_path()), link);
  };
  if (!c.after_setup) plant();
  const std::map<std::string, std::string> before = repo.git_files();
  const std::vector<std::string> ensure = {"setup", "ensure", "--agent", c.agent};
  TolvekRun run = run_tolvek(ensure, repo.root, std::nullopt, env);
  if (c.after_setup) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    plant();
    run = run_tolvek(ensure, repo.root, std::nullopt, env);
  }
  const auto expect_git_intact = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(repo.git_files(), before);
    EXPECT_TRUE(fs::is_symlink(link));
    const core::RunResult remotes = core::run_git(repo.root, {"remote", "-v"});
    EXPECT_EQ(remotes.exit_code, 0) << remotes.err;
    EXPECT_NE(remotes.out.find("origin\thttps://example.test/team/app.git"), std::string::npos) << remotes.out;
  };
  // Refused and said so, never reported as done.
  const std::string said = run.out + run.err;
  EXPECT_NE(said.find("refusing to "), std::string::npos) << said;
  EXPECT_NE(said.find(link.string()), std::string::npos) << said;
  expect_git_intact("setup ensure");

  const TolvekRun removed = run_tolvek({"setup", "remove", "--yes"}, repo.root, std::nullopt, env);
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  expect_git_intact("setup remove");
}

INSTANTIATE_TEST_SUITE_P(
    Table, GitFolderLinks,
    ::testing::Values(
        GitFolderLinkCase{"CursorRulesToConfig", RepoKind::plain, "cursor", ".cursor/rules/tolvek.mdc",
                          GitTarget::config},
        GitFolderLinkCase{"CursorRulesToHook", RepoKind::plain, "cursor", ".cursor/rules/tolvek.mdc", GitTarget::hook},
        GitFolderLinkCase{"AgentsToConfig", RepoKind::plain, "codex", "AGENTS.md", GitTarget::config},
        GitFolderLinkCase{"CopilotToConfig", RepoKind::plain, "copilot", ".github/copilot-instructions.md",
                          GitTarget::config},
        GitFolderLinkCase{"ClaudeToHookAfterSetup", RepoKind::plain, "claude-code", "CLAUDE.md", GitTarget::hook, true},
        GitFolderLinkCase{"CursorRulesFolderToGitFolder", RepoKind::plain, "cursor", ".cursor/rules",
                          GitTarget::git_folder},
        GitFolderLinkCase{"ClaudeFolderToGitFolder", RepoKind::plain, "claude-code", ".claude", GitTarget::git_folder},
        GitFolderLinkCase{"CodexFolderToGitFolder", RepoKind::plain, "codex", ".codex", GitTarget::git_folder},
        GitFolderLinkCase{"IgnoreFileToExclude", RepoKind::plain, "claude-code", ".gitignore", GitTarget::exclude},
        GitFolderLinkCase{"WorktreeAgentsToGitFile", RepoKind::worktree, "codex", "AGENTS.md", GitTarget::dot_git},
        GitFolderLinkCase{"WorktreeCursorRulesToGitFile", RepoKind::worktree, "cursor", ".cursor/rules/tolvek.mdc",
                          GitTarget::dot_git},
        GitFolderLinkCase{"WorktreeClaudeToConfigAfterSetup", RepoKind::worktree, "claude-code", "CLAUDE.md",
                          GitTarget::config, true},
        GitFolderLinkCase{"SeparateCopilotToConfig", RepoKind::separate_git_dir, "copilot",
                          ".github/copilot-instructions.md", GitTarget::config},
        GitFolderLinkCase{"SeparateCursorRulesToHook", RepoKind::separate_git_dir, "cursor", ".cursor/rules/tolvek.mdc",
                          GitTarget::hook},
        GitFolderLinkCase{"SeparateClaudeToHookAfterSetup", RepoKind::separate_git_dir, "claude-code", "CLAUDE.md",
                          GitTarget::hook, true},
        GitFolderLinkCase{"SeparateClaudeFolderToGitFolder", RepoKind::separate_git_dir, "claude-code", ".claude",
                          GitTarget::git_folder},
        GitFolderLinkCase{"SeparateAgentsToGitFile", RepoKind::separate_git_dir, "codex", "AGENTS.md",
                          GitTarget::dot_git},
        GitFolderLinkCase{"ElsewhereCursorRulesToHook", RepoKind::separate_elsewhere, "cursor",
                          ".cursor/rules/tolvek.mdc", GitTarget::hook},
        GitFolderLinkCase{"ElsewhereClaudeToConfigAfterSetup", RepoKind::separate_elsewhere, "claude-code", "CLAUDE.md",
                          GitTarget::config, true},
        GitFolderLinkCase{"GitLinkCopilotToConfig", RepoKind::git_link, "copilot", ".github/copilot-instructions.md",
                          GitTarget::config},
        GitFolderLinkCase{"GitLinkClaudeToHookAfterSetup", RepoKind::git_link, "claude-code", "CLAUDE.md",
                          GitTarget::hook, true},
        GitFolderLinkCase{"GitLinkClaudeFolderToGitFolder", RepoKind::git_link, "claude-code", ".claude",
                          GitTarget::git_folder}),
    [](const ::testing::TestParamInfo<GitFolderLinkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvek::testing
