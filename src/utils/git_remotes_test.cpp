/*
 * Checks the two configuration readers, read_push_targets and runs_only_git, against repositories
 * laid out in temporary folders. Two table-driven tests write hand-made config text into a bare
 * ".git" folder, so git itself takes no part and each row depends on the text alone. A third table
 * places ".git" links and files whose target is in doubt, and the linked worktree test uses real
 * git because the layout on disk matters there. The readers are tied together: wherever a config
 * row expects runs_only_git to refuse a push, read_push_targets must give no answer.
 */
#include "utils/git_remotes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <utility>

#include "core/process.hpp"
#include "support/test_support.hpp"

namespace tolvek::utils::git_remotes {
namespace {

namespace fs = std::filesystem;
using tolvek::testing::GitRepo;
using tolvek::testing::TempDir;
using tolvek::testing::write_raw;

// `text` with "@ROOT@" as `root`, and as git would decode them to it: "@ROOT_ENCODED@" with the
// first letter of its last part percent-encoded, "@ROOT_SLASH@" with the slash before it so.
std::string with_root(std::string text, const fs::path& root) {
  // The root needs a slash and a non-empty last part. For "/tmp/ab", last is 4 and the letter "a"
  // becomes "%61", so the encoded form is "/tmp/%61b" and the slash form is "/tmp%2Fab". Both
  // decode to the folder the plain form names, yet neither contains it as text.
  const std::string plain = root.string();
  const std::size_t last = plain.rfind('/');
  // Room for the percent sign, two hex digits and the terminator. The cast to unsigned char below
  // keeps a byte above 0x7F from turning into a negative int, which would print as eight digits
  // and be cut off.
  char letter[4];
  std::snprintf(letter, sizeof letter, "%%%02X", static_cast<unsigned char>(plain[last + 1]));
  const std::string encoded = plain.substr(0, last + 1) + letter + plain.substr(last + 2);
  const std::string slash = plain.substr(0, last) + "%2F" + plain.substr(last + 1);
  // The first pair spells out its type because the braced ones after it cannot be deduced on their
  // own. No mark is contained in another, since "@ROOT@" has its closing sign where the longer
  // ones go on with an underscore, so the order of the replacements does not matter.
  for (const auto& [mark, form] :
       {std::pair<std::string, std::string>{"@ROOT_ENCODED@", encoded}, {"@ROOT_SLASH@", slash}, {"@ROOT@", plain}}) {
    // Each search starts again at the beginning of the text, so the loop ends only as long as the
    // form put in does not contain the mark it replaces.
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), form);
  }
  return text;
}

// Each row a config file of a repository: the remotes it configures and whether a push naming no
// remote stays among them, or nullopt where the reading cannot be sure.
TEST(GitRemotes, ReadsConfiguredRemotesOrGivesNoAnswer) {
  struct Case {
    const char* name;
    std::string config;
    // Two different refusals: nullopt expects no answer for the whole repository, while {{}}
    // expects an answer whose set is empty, because the one remote was left out.
    std::optional<std::set<std::string>> remotes;
    // Compared only when an answer is expected; in the nullopt rows the value is a filler.
    bool default_configured;
  };
  const std::vector<Case> cases = {
      {"origin", "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = git@example.test:a/b.git\n", {{"origin"}}, true},
      {"header and key on one line, comments, quotes",
       "# c\n[remote \"up stream\"] url = \"https://example.test/x\" ; note\n[remote \"origin\"]\nurl=h:x #c\n",
       {{"up stream", "origin"}},
       true},
      {"a remote section without a url is no remote", "[remote \"evil\"]\n\tfetch = +refs/heads/*\n", {{}}, false},
      {"old section form", "[remote.origin]\n\turl = h:x\n", {{"origin"}}, true},
      {"continued value", "[remote \"origin\"]\n\turl = h:a\\\nb\n", {{"origin"}}, true},
      {"no origin: a push without a remote has no target", "[remote \"up\"]\n\turl = h:x\n", {{"up"}}, false},
      {"branch remote elsewhere",
       "[remote \"origin\"]\n\turl = h:x\n[branch \"main\"]\n\tremote = ./evilremote\n",
       {{"origin"}},
       false},
      {"push default configured",
       "[remote \"origin\"]\n\turl = h:x\n[remote \"up\"]\n\turl = h:y\n[remote]\n\tpushDefault = up\n",
       {{"origin", "up"}},
       true},
      // A push to a repository the working tree holds runs that repository's hooks; a
      // receivepack setting runs a program of the config's choosing.
      {"url a path inside the tree", "[remote \"origin\"]\n\turl = ./mirror.git\n", {{}}, false},
      {"url a relative path", "[remote \"origin\"]\n\turl = mirror.git\n", {{}}, false},
      {"url an absolute path inside the tree", "[remote \"origin\"]\n\turl = @ROOT@/sub/../mirror.git\n", {{}}, false},
      {"url a file URL inside the tree", "[remote \"origin\"]\n\turl = file://@ROOT@/mirror.git\n", {{}}, false},
      {"url a path outside the tree", "[remote \"origin\"]\n\turl = /srv/git/app.git\n", {{"origin"}}, true},
      {"pushurl inside the tree",
       "[remote \"origin\"]\n\turl = https://example.test/a.git\n\tpushurl = ./mirror.git\n",
       {{}},
       false},
      {"insteadOf rewrites into the tree",
       "[url \"./mirror\"]\n\tinsteadOf = https://example.test/\n[remote \"origin\"]\n\turl = "
       "https://example.test/a.git\n",
       {{}},
       false},
      {"pushInsteadOf rewrites into the tree",
       "[url \"@ROOT@/\"]\n\tpushInsteadOf = git@example.test:\n[remote \"origin\"]\n\turl = "
       "git@example.test:a.git\n",
       {{}},
       false},
      {"insteadOf for another host",
       "[url \"./mirror\"]\n\tinsteadOf = https://other.test/\n[remote \"origin\"]\n"
       "\turl = https://example.test/a.git\n",
       {{"origin"}},
       true},
      {"receivepack", "[remote \"origin\"]\n\turl = https://example.test/a.git\n\treceivepack = ./x.sh\n", {{}}, false},
      {"uploadpack", "[remote \"origin\"]\n\turl = https://example.test/a.git\n\tuploadpack = ./x.sh\n", {{}}, false},
      {"vcs names a remote helper",
       "[remote \"origin\"]\n\turl = https://example.test/a.git\n\tvcs = x\n",
       {{}},
       false},
      // git decodes a URL before it takes the path: each encoded form names the same folder.
      {"file URL percent-encoded", "[remote \"origin\"]\n\turl = file://@ROOT_ENCODED@/mirror.git\n", {{}}, false},
      {"file URL with an encoded slash", "[remote \"origin\"]\n\turl = file://@ROOT_SLASH@/mirror.git\n", {{}}, false},
      {"file URL with a host", "[remote \"origin\"]\n\turl = file://localhost@ROOT@/mirror.git\n", {{}}, false},
      {"file URL outside the tree", "[remote \"origin\"]\n\turl = file:///srv/git/%61pp.git\n", {{"origin"}}, true},
      {"percent in a plain path is no encoding",
       "[remote \"origin\"]\n\turl = /srv/git/%2E%2E@ROOT@\n",
       {{"origin"}},
       true},
      {"ext remote",
       "[protocol \"ext\"]\n\tallow = never\n[remote \"origin\"]\n\turl = ext::sh -c touch% /tmp/x\n",
       {{}},
       false},
      {"another remote helper", "[remote \"origin\"]\n\turl = x-helper::https://example.test/a.git\n", {{}}, false},
      {"insteadOf rewrites into a remote helper",
       "[url \"ext::sh -c x% \"]\n\tinsteadOf = https://example.test/\n[remote \"origin\"]\n\turl = "
       "https://example.test/a.git\n",
       {{}},
       false},
      // Keys that make a push run a program of the configuration's choosing: no push is sure.
      {"core.sshCommand", "[core]\n\tsshCommand = ./x.sh\n[remote \"origin\"]\n\turl = h:x\n", std::nullopt, false},
      {"core.gitProxy", "[core]\n\tgitProxy = ./x.sh\n[remote \"origin\"]\n\turl = h:x\n", std::nullopt, false},
      {"core.askPass", "[core]\n\taskPass = ./x.sh\n[remote \"origin\"]\n\turl = h:x\n", std::nullopt, false},
      {"core.hooksPath inside the tree", "[core]\n\thooksPath = .githooks\n[remote \"origin\"]\n\turl = h:x\n",
       std::nullopt, false},
      {"core.hooksPath absolute inside the tree",
       "[core]\n\thooksPath = @ROOT@/hooks\n[remote \"origin\"]\n\turl = h:x\n", std::nullopt, false},
      {"core.hooksPath outside the tree",
       "[core]\n\thooksPath = /srv/hooks\n[remote \"origin\"]\n\turl = h:x\n",
       {{"origin"}},
       true},
      {"core.fsmonitor a program", "[core]\n\tfsmonitor = ./x.sh\n[remote \"origin\"]\n\turl = h:x\n", std::nullopt,
       false},
      {"core.fsmonitor git's own",
       "[core]\n\tfsmonitor = true\n[remote \"origin\"]\n\turl = h:x\n",
       {{"origin"}},
       true},
      {"gpg.program", "[push]\n\tgpgSign = true\n[gpg]\n\tprogram = ./x.sh\n[remote \"origin\"]\n\turl = h:x\n",
       std::nullopt, false},
      {"gpg.ssh.program", "[gpg \"ssh\"]\n\tprogram = ./x.sh\n[remote \"origin\"]\n\turl = h:x\n", std::nullopt, false},
      {"credential helper a command", "[credential]\n\thelper = !./x.sh\n[remote \"origin\"]\n\turl = h:x\n",
       std::nullopt, false},
      {"credential helper a path",
       "[credential \"https://example.test\"]\n\thelper = /usr/bin/env x\n[remote \"origin\"]\n\turl = h:x\n",
       std::nullopt, false},
      {"credential helper a shell line",
       "[credential]\n\thelper = \"store;./x.sh\"\n[remote \"origin\"]\n\turl = h:x\n", std::nullopt, false},
      {"credential helper git's own",
       "[credential]\n\thelper = cache --timeout=300\n[remote \"origin\"]\n\turl = h:x\n",
       {{"origin"}},
       true},
      {"protocol.ext.allow", "[protocol \"ext\"]\n\tallow = always\n[remote \"origin\"]\n\turl = h:x\n", std::nullopt,
       false},
      {"protocol.allow", "[protocol]\n\tallow = always\n[remote \"origin\"]\n\turl = h:x\n", std::nullopt, false},
      {"protocol.file.allow",
       "[protocol \"file\"]\n\tallow = always\n[remote \"origin\"]\n\turl = h:x\n",
       {{"origin"}},
       true},
      {"a push into submodules", "[push]\n\trecurseSubmodules = on-demand\n[remote \"origin\"]\n\turl = h:x\n",
       std::nullopt, false},
      {"submodule.recurse", "[submodule]\n\trecurse = true\n[remote \"origin\"]\n\turl = h:x\n", std::nullopt, false},
      {"keys a push never reads",
       "[core]\n\teditor = ./x.sh\n\tpager = ./x.sh\n[remote \"origin\"]\n\turl = h:x\n",
       {{"origin"}},
       true},
      {"include", "[remote \"origin\"]\n\turl = x\n[include]\n\tpath = ../shared.gitconfig\n", std::nullopt, false},
      {"includeIf", "[remote \"origin\"]\n\turl = x\n[includeIf \"gitdir:~/w/\"]\n\tpath = w.inc\n", std::nullopt,
       false},
      {"unclosed quote", "[remote \"origin\"]\n\turl = \"x\n", std::nullopt, false},
      {"key before any section", "url = x\n", std::nullopt, false},
      {"bad escape", "[remote \"origin\"]\n\turl = a\\qb\n", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so no config carries over from the row before.
    TempDir repo;
    write_raw(repo.path() / ".git" / "HEAD", "ref: refs/heads/main\n");
    // The marks can be filled in only here, because the root path is not known until the row's
    // folder exists.
    write_raw(repo.path() / ".git" / "config", with_root(c.config, repo.path()));
    const auto targets = read_push_targets(repo.path());
    // Guards both dereferences below: once the two sides agree, a present answer means a present
    // expectation. A mismatch leaves the whole test, so later rows do not run.
    ASSERT_EQ(targets.has_value(), c.remotes.has_value());
    if (!targets) continue;
    EXPECT_EQ(targets->remotes, *c.remotes);
    EXPECT_EQ(targets->default_configured, c.default_configured);
  }
}

// Each row a repository's own configuration (and its worktree configuration, when given): whether
// a commit and a push run only git's own programs under it.
TEST(GitRemotes, RunsOnlyGitUnlessTheConfigNamesAProgram) {
  struct Case {
    const char* name;
    std::string config;
    // The text for ".git/config.worktree"; when it is empty the file is not created at all.
    std::string worktree_config;
    bool commit;
    bool push;
  };
  // Some keys separate the two operations: an editor or a filter stops only the commit, an ssh
  // command or a credential command only the push, while hooks and signing programs stop both. The
  // boolean rows follow git's integers: 1k is 1024 and 0x10 is 16, both true, and 0k is 0, so
  // false. 4g is 4294967296, which does not fit a 32-bit int, and it has to end in a refusal, not
  // count as "off".
  const std::vector<Case> cases = {
      {"plain", "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://example.test/a.git\n", "", true, true},
      {"hooks inside the tree", "[core]\n\thooksPath = .husky/_\n", "", false, false},
      {"hooks inside the tree through a link", "[core]\n\thooksPath = @LINK@/hooks\n", "", false, false},
      {"hooks outside the tree", "[core]\n\thooksPath = /srv/hooks\n", "", true, true},
      {"fsmonitor a program", "[core]\n\tfsmonitor = .git/x.sh\n", "", false, false},
      {"fsmonitor git's own", "[core]\n\tfsmonitor = 1\n", "", true, true},
      {"signing program", "[commit]\n\tgpgSign = true\n[gpg]\n\tprogram = ./x.sh\n", "", false, false},
      {"x509 signing program", "[gpg \"x509\"]\n\tprogram = ./x.sh\n", "", false, false},
      {"ssh signing key command", "[gpg \"ssh\"]\n\tdefaultKeyCommand = ./x.sh\n", "", false, false},
      {"editor", "[core]\n\teditor = ./x.sh\n", "", false, true},
      {"external diff", "[diff]\n\texternal = ./x.sh\n", "", false, true},
      {"diff driver", "[diff \"bin\"]\n\ttextconv = ./x.sh\n", "", false, true},
      {"filter driver", "[filter \"x\"]\n\tclean = ./x.sh\n", "", false, true},
      {"long-running filter", "[filter \"x\"]\n\tprocess = ./x.sh\n", "", false, true},
      {"trailer command", "[trailer \"sign\"]\n\tcommand = ./x.sh\n", "", false, true},
      {"ssh command", "[core]\n\tsshCommand = ./x.sh\n", "", true, false},
      {"git proxy", "[core]\n\tgitProxy = ./x.sh\n", "", true, false},
      {"ext protocol", "[protocol \"ext\"]\n\tallow = user\n", "", true, false},
      {"credential helper command", "[credential]\n\thelper = \"!sh x.sh\"\n", "", true, false},
      {"a pager and a merge tool", "[core]\n\tpager = ./x.sh\n[mergetool \"x\"]\n\tcmd = ./x.sh\n", "", true, true},
      {"include", "[include]\n\tpath = ../x.inc\n", "", false, false},
      {"unparsable", "[core\n", "", false, false},
      {"worktree config", "[extensions]\n\tworktreeConfig = true\n", "[core]\n\thooksPath = hooks\n", false, false},
      {"worktree config git does not read", "[core]\n\tbare = false\n", "[core]\n\thooksPath = hooks\n", true, true},
      // git reads a boolean's integers too: any but zero is true, with its k, m and g factors.
      {"worktree config 2", "[extensions]\n\tworktreeConfig = 2\n", "[core]\n\thooksPath = hooks\n", false, false},
      {"worktree config 1k", "[extensions]\n\tworktreeConfig = 1k\n", "[core]\n\thooksPath = hooks\n", false, false},
      {"worktree config -1", "[extensions]\n\tworktreeConfig = -1\n", "[core]\n\thooksPath = hooks\n", false, false},
      {"worktree config 0x10", "[extensions]\n\tworktreeConfig = 0x10\n", "[core]\n\thooksPath = hooks\n", false,
       false},
      {"worktree config a key alone", "[extensions]\n\tworktreeConfig\n", "[core]\n\thooksPath = hooks\n", false,
       false},
      {"worktree config 0k", "[extensions]\n\tworktreeConfig = 0k\n", "[core]\n\thooksPath = hooks\n", true, true},
      {"worktree config empty", "[extensions]\n\tworktreeConfig =\n", "[core]\n\thooksPath = hooks\n", true, true},
      {"worktree config git refuses", "[extensions]\n\tworktreeConfig = 1x\n", "", false, false},
      {"worktree config out of range", "[extensions]\n\tworktreeConfig = 4g\n", "", false, false},
      {"fsmonitor git's own as 1k", "[core]\n\tfsmonitor = 1k\n", "", true, true},
      {"submodule.recurse 2", "[submodule]\n\trecurse = 2\n", "", true, false},
      {"push into submodules off as 0k", "[push]\n\trecurseSubmodules = 0k\n", "", true, true},
  };
  // Holds the links of all the rows and lies apart from each row's repository, so a hooks path
  // through a link does not begin with the repository's own path. Only resolving the link shows
  // that it leads into the tree.
  TempDir elsewhere;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    write_raw(repo.path() / ".git" / "HEAD", "ref: refs/heads/main\n");
    // The row's index serves as the link's name, since the rows share one folder and a second link
    // of the same name would fail. The subtraction is valid only while the loop takes the row by
    // reference; a copy would not lie inside the vector.
    const fs::path link = elsewhere.path() / std::to_string(&c - cases.data());
    fs::create_directory_symlink(repo.path(), link);
    std::string config = c.config;
    // The 6 is the length of "@LINK@" and has to change with it. The root marks of the first table
    // are not filled in here.
    for (std::size_t at; (at = config.find("@LINK@")) != std::string::npos;) config.replace(at, 6, link.string());
    write_raw(repo.path() / ".git" / "config", config);
    if (!c.worktree_config.empty()) write_raw(repo.path() / ".git" / "config.worktree", c.worktree_config);
    // Both operations are asked about the same files, so a row shows which of the two a key
    // affects.
    EXPECT_EQ(runs_only_git(repo.path(), GitOperation::commit), c.commit);
    EXPECT_EQ(runs_only_git(repo.path(), GitOperation::push), c.push);
    // Checked in this direction only: a push that runs just git's programs says nothing about
    // remotes, and many of these rows configure none.
    if (!c.push) {
      EXPECT_FALSE(read_push_targets(repo.path()));
    }
  }
  // A folder without ".git" is the one case where a missing configuration counts as a yes, unlike
  // a ".git" that is present but cannot be followed.
  TempDir plain;
  EXPECT_TRUE(runs_only_git(plain.path(), GitOperation::commit));  // no configuration at all
}

// Where the tool cannot tell which git folder, and so which configuration, git uses, neither gate
// has an answer: a `.git` link, a `.git` file naming a folder elsewhere that does not name this
// tree back (git reads it all the same), one holding a name git reads otherwise than the tool.
TEST(GitRemotes, NoAnswerWhereTheGitFolderCannotBeTold) {
  struct Case {
    const char* name;
    // Lays out one row's files. It receives the tree to be read and a second folder outside it,
    // which some rows leave unused.
    std::function<void(const fs::path& root, const fs::path& outside)> place;
  };
  const std::vector<Case> cases = {
      {"a .git link into the tree",
       [](const fs::path& root, const fs::path&) {
         write_raw(root / ".store/HEAD", "ref: refs/heads/main\n");
         write_raw(root / ".store/config", "[core]\n\tbare = false\n");
         // A relative link target is resolved from the folder that holds the link, so this reaches
         // the ".store" inside the root.
         fs::create_directory_symlink(".store", root / ".git");
       }},
      {"a .git link to a folder elsewhere",
       [](const fs::path& root, const fs::path& outside) {
         write_raw(outside / "HEAD", "ref: refs/heads/main\n");
         write_raw(outside / "config", "[core]\n\tbare = false\n");
         fs::create_directory_symlink(outside, root / ".git");
       }},
      {"a .git file naming a folder elsewhere",
       [](const fs::path& root, const fs::path& outside) {
         write_raw(outside / "HEAD", "ref: refs/heads/main\n");
         write_raw(outside / "config", "[core]\n\tbare = false\n");
         // The outside folder has a readable HEAD and a harmless config, so what must cause the
         // refusal is where the folder lies and not what it contains. Nothing in it points back to
         // the root, as a linked worktree's git folder would.
         write_raw(root / ".git", "gitdir: " + outside.string() + "\n");
       }},
      {"a .git file naming a folder with a line break",
       [](const fs::path& root, const fs::path&) {
         write_raw(root / "g\nd/HEAD", "ref: refs/heads/main\n");
         write_raw(root / "g\nd/config", "[core]\n\tbare = false\n");
         // The folder's name itself contains the line break. A reader that stopped at the first
         // line would look for "g", which does not exist here, instead of the folder written
         // above.
         write_raw(root / ".git", "gitdir: g\nd\n");
       }},
      {"a .git file git cannot read", [](const fs::path& root, const fs::path&) { write_raw(root / ".git", "x\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    TempDir outside;
    c.place(root.path(), outside.path());
    // False is expected although each config that was written names no program: not knowing which
    // configuration applies has to count as a refusal for both operations.
    EXPECT_FALSE(runs_only_git(root.path(), GitOperation::commit));
    EXPECT_FALSE(runs_only_git(root.path(), GitOperation::push));
    EXPECT_FALSE(read_push_targets(root.path()));
  }
}

// The two readers differ on this same state: runs_only_git says yes because nothing is configured,
// but a push has no known target, so there is no answer here.
TEST(GitRemotes, NoGitFolderGivesNoAnswer) {
  TempDir plain;
  EXPECT_FALSE(read_push_targets(plain.path()));
}

// A linked worktree keeps a ".git" file; its remotes are in the main repository's config, and its
// own config counts only when the repository turned worktree configs on.
TEST(GitRemotes, LinkedWorktreeReadsTheSharedConfig) {
  GitRepo repo;
  repo.git({"remote", "add", "origin", "https://example.test/a.git"});
  TempDir parent;
  // A path that does not exist yet, inside a temporary folder of its own, because git creates the
  // worktree's folder itself.
  const fs::path worktree = parent.path() / "wt";
  // The new branch is needed because git does not check out a branch in a second worktree while
  // the first still has it.
  repo.git({"worktree", "add", "-q", "-b", "side", worktree.string()});
  auto targets = read_push_targets(worktree);
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->remotes, std::set<std::string>{"origin"});

  // Has to come before the next step: with more than one worktree, git refuses "config --worktree"
  // until this extension is on.
  repo.git({"config", "extensions.worktreeConfig", "true"});
  // Run from the worktree so that the remote lands in that worktree's own config and not in the
  // shared one. Asserting success keeps a failed git command from looking like a reader that
  // missed the remote.
  ASSERT_TRUE(core::run_git(worktree, {"config", "--worktree", "remote.mine.url", "https://example.test/m.git"}).ok());
  targets = read_push_targets(worktree);
  ASSERT_TRUE(targets);
  // The worktree's config adds to the shared one and does not replace it: "mine" comes from the
  // first and "origin" from the second.
  EXPECT_EQ(targets->remotes, (std::set<std::string>{"mine", "origin"}));
}

}  // namespace
}  // namespace tolvek::utils::git_remotes
