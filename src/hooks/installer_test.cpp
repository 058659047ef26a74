/*
 * Drives the installer end to end against temporary workspaces and git repositories, checking that
 * whatever it adds can be taken out again without touching the user's own text. Two table-driven
 * tests carry most of the load: each case is a file's content before the install, which then goes
 * through install, second install and removal, with the file read back after every stage. The
 * remaining tests cover refusals, such as unusable settings, links that leave the workspace and
 * the home folder, and the smaller functions that recognise a tool command or read a script back
 * from a block. The round trips depend on their order, since later expectations reuse the text and
 * commands captured earlier.
 */
#include "hooks/installer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tolvek::hooks::installer {
namespace {

namespace fs = std::filesystem;
using core::Value;
using testing::GitRepo;
using testing::read_raw;
using testing::TempDir;
using testing::TempHome;
using testing::write_raw;

// Settings files as users have them: their own rows and keys around the hooks.
struct SettingsCase {
  const char* name;
  // Handed to the installer as written, so the table can use a canonical name or an alias: both
  // "codex" and "codex-cli" lead to .codex/hooks.json.
  const char* agent;
  // Relative to the workspace and spelled exactly as remove_session_start_hooks returns it,
  // because the two are compared as strings.
  const char* file;
  const char* before;  // empty: no file
};

// A new case must not hold a tool command that its agent no longer wants. The test would count
// that command among the user's and expect it to survive, while the install drops it as stale.
const SettingsCase kSettingsCases[] = {
    {"claude_no_file", "claude-code", ".claude/settings.json", ""},
    {"claude_user_rows_and_keys", "claude-code", ".claude/settings.json",
     R"j({"permissions": {"allow": ["Bash(npm test)"], "deny": []},
 "hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "./check.sh", "timeout": 30}]}],
           "UserPromptSubmit": [{"hooks": [{"type": "command", "command": "echo hi"}]}]},
 "model": "opus"})j"},
    {"claude_older_tool_row_beside_user_row", "claude-code", ".claude/settings.json",
     R"({"hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [
   {"type": "command", "command": "tolvek rules context --phase pre_commit --event PreToolUse"},
   {"type": "command", "command": "echo mine"}]}]}})"},
    {"claude_users_own_tolvek_rows", "claude-code", ".claude/settings.json",
     R"({"hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [
   {"type": "command", "command": "tolvek rules check"},
   {"type": "command", "command": "/usr/local/bin/tolvek loop gate --agent claude-code"}]}],
           "SessionStart": [{"matcher": "", "hooks": [{"type": "command", "command": "tolvek sync"}]}]}})"},
    {"codex_no_file", "codex", ".codex/hooks.json", ""},
    {"codex_user_rows", "codex-cli", ".codex/hooks.json",
     R"({"hooks": {"Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "notify-send done"}]}]}, "x": 1})"},
};

class SettingsRoundTrip : public ::testing::TestWithParam<SettingsCase> {};

// The user's part of a document: everything but the tool's handlers.
Value users_part(const Value& doc) { return remove_tool_rows(doc); }

TEST_P(SettingsRoundTrip, InstallKeepsTheUsersPartAddsEveryRowOnceAndRemovalRestoresIt) {
  const SettingsCase& c = GetParam();
  TempHome home;
  TempDir ws;
  const fs::path file = ws.path() / c.file;
  // An empty `before` writes nothing, so the install has to create both the file and its folder.
  if (*c.before) write_raw(file, c.before);
  // The empty object stands in for a missing file, which lets the comparisons below run the same
  // way for every case.
  const Value original = *c.before ? core::parse_json(c.before) : Value::object();

  install_session_start_hooks(ws.path(), {c.agent});
  const std::string first = read_raw(file);
  const Value installed = core::parse_json(first);
  const Value rows = wanted_rows(c.agent);
  // With no rows wanted, the drift and count checks below would pass without having tested
  // anything.
  ASSERT_FALSE(rows.empty());

  // Every handler the user wrote (a command no row of the tool has) is still there, also one that
  // runs `tolvek` in words of its own.
  std::set<std::string> wanted_commands;
  for (const Value& row : rows) wanted_commands.insert(row["command"].get<std::string>());
  // A multiset, so that a handler lost from or added to a pair of equal commands shows up when two
  // documents are compared.
  const auto handler_commands = [](const Value& doc) {
    std::multiset<std::string> commands;
    if (!doc.contains("hooks")) return commands;
    for (const auto& [event, groups] : doc["hooks"].items()) {
      for (const Value& group : groups) {
        for (const Value& handler : group["hooks"]) commands.insert(handler["command"].get<std::string>());
      }
    }
    return commands;
  };
  std::multiset<std::string> users_commands;
  for (const std::string& command : handler_commands(original)) {
    // A command equal to a wanted one cannot be told from the tool's own handler, so it is not
    // counted as the user's.
    if (!wanted_commands.count(command)) users_commands.insert(command);
  }
  const std::multiset<std::string> after_install = handler_commands(installed);
  // Checks presence alone; the exact number of copies is compared after the removal.
  for (const std::string& command : users_commands) EXPECT_TRUE(after_install.count(command)) << command;

  // The user's keys and rows stay, in their order.
  EXPECT_EQ(users_part(installed), users_part(original));
  std::vector<std::string> keys;
  for (const auto& [key, value] : installed.items()) keys.push_back(key);
  std::vector<std::string> original_keys;
  for (const auto& [key, value] : original.items()) original_keys.push_back(key);
  // A new "hooks" key is expected after the user's keys, while an existing one keeps its place:
  // codex_user_rows stays "hooks", "x", and a missing file gives just "hooks".
  if (!original.contains("hooks")) original_keys.push_back("hooks");
  EXPECT_EQ(keys, original_keys);

  // Every wanted row is there exactly once; nothing stale is left; documented shape only.
  const RowDrift drift = row_drift(installed, rows);
  EXPECT_TRUE(drift.missing.empty()) << core::join(drift.missing, "; ");
  EXPECT_TRUE(drift.stale.empty()) << core::join(drift.stale, "; ");
  // Complements the drift check: with nothing missing, a row written twice still pushes this count
  // above rows.size().
  std::size_t tool_handlers = 0;
  for (const auto& [event, groups] : installed["hooks"].items()) {
    // Asserts rather than expects, because the loop below needs a list of groups to walk.
    ASSERT_TRUE(groups.is_array() && !groups.empty()) << event;
    for (const Value& group : groups) {
      for (const auto& [key, v] : group.items()) EXPECT_TRUE(key == "matcher" || key == "hooks") << key;
      ASSERT_FALSE(group["hooks"].empty());
      for (const Value& handler : group["hooks"]) {
        for (const auto& [key, v] : handler.items()) {
          EXPECT_TRUE(key == "type" || key == "command" || key == "if" || key == "timeout") << key;
        }
        EXPECT_EQ(handler["type"], "command");
        if (is_tool_command(handler["command"].get<std::string>())) ++tool_handlers;
      }
    }
  }
  EXPECT_EQ(tool_handlers, rows.size());

  // A second install changes nothing: the file is not even rewritten.
  const auto stamp = fs::last_write_time(file);
  const auto perms = fs::status(file).permissions();
  install_session_start_hooks(ws.path(), {c.agent});
  EXPECT_EQ(read_raw(file), first);
  EXPECT_EQ(fs::last_write_time(file), stamp);
  EXPECT_EQ(fs::status(file).permissions(), perms);

  // Removal takes out only the tool's rows.
  const std::vector<std::string> changed = remove_session_start_hooks(ws.path(), std::nullopt);
  EXPECT_EQ(changed, std::vector<std::string>{c.file});
  if (*c.before) {
    // Compared as parsed documents, since the layout of the user's original text is not expected
    // to survive a rewrite.
    EXPECT_EQ(core::parse_json(read_raw(file)), users_part(original));
    EXPECT_EQ(handler_commands(core::parse_json(read_raw(file))), users_commands);
  } else {
    EXPECT_FALSE(fs::exists(file)) << "a file holding only the tool's rows goes with them";
  }
  // Nothing of the tool's is left, so a repeated removal must report no changed file.
  EXPECT_TRUE(remove_session_start_hooks(ws.path(), std::nullopt).empty());
}

// The case name becomes part of the test name; GoogleTest wants it unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Installer, SettingsRoundTrip, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HookSettings, UnusableFilesAreNeverWritten) {
  const char* cases[] = {
      "{\"permissions\": {\"allow\": [\"Bash(ls)\"]},",  // not JSON
      "[1, 2]",                                           // not an object
      "{\"hooks\": [\"x\"]}",                             // hooks not a map
      "{\"hooks\": {\"SessionStart\": {\"a\": 1}}}",      // an event the install needs is not a list
  };
  TempHome home;
  for (const char* text : cases) {
    TempDir ws;
    const fs::path file = ws.path() / ".claude/settings.json";
    write_raw(file, text);
    EXPECT_THROW(install_session_start_hooks(ws.path(), {"claude-code"}), HookSettingsError) << text;
    EXPECT_EQ(read_raw(file), text);
    // Removal may throw or pass over such a file, and either is accepted here; what counts is that
    // the bytes stay the same.
    try {
      remove_session_start_hooks(ws.path(), std::nullopt);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(read_raw(file), text);
  }
}

TEST(HookSettings, ASettingsFolderLinkedOutOfTheWorkspaceIsRefused) {
  TempHome home;
  TempDir ws;
  TempDir outside;
  // The link is the folder, not the file: .claude/settings.json looks as if it were inside the
  // workspace but resolves into `outside`.
  fs::create_directory_symlink(outside.path(), ws.path() / ".claude");
  EXPECT_THROW(install_session_start_hooks(ws.path(), {"claude-code"}), core::OutsideWorkspaceError);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(HookSettings, TheHomeFolderIsNoWorkspace) {
  // Agents read the home folder's settings for every project on the machine.
  TempHome home;
  EXPECT_THROW(install_session_start_hooks(home.path(), {"claude-code"}), RuntimeError);
  // The refusal has to come before any folder is created.
  EXPECT_FALSE(fs::exists(home.path() / ".claude"));
}

TEST(HookSettings, OnlyRowsWhoseCommandTheBinaryRunsAsAHookCommandAreWritten) {
  // Every installed command ends silently with status 0, also on an option it does not know.
  for (const char* agent : {"claude-code", "codex-cli"}) {
    for (const Value& row : wanted_rows(agent)) {
      const std::string command = row["command"].get<std::string>();
      std::vector<std::string> args = core::split_whitespace(command);
      // Drops the program name, as run_tolvek takes just the arguments: "tolvek sync
      // --session-start" becomes "sync", "--session-start" and then the unknown option. Splitting
      // on whitespace means a row's command cannot rely on quoted words.
      args.erase(args.begin());
      args.push_back("--option-of-a-newer-version");
      TempDir cwd;
      const testing::TolvekRun run = testing::run_tolvek(args, cwd.path(), "");
      EXPECT_EQ(run.exit_code, 0) << command;
      EXPECT_EQ(run.out, "") << command;
    }
  }
  // wanted_rows leaves out rows whose command the binary lacks, so the loop above would never
  // notice a lost row. These checks make sure that the two phases are still there.
  std::set<std::string> phases;
  for (const Value& row : wanted_rows("claude-code")) phases.insert(row["phase"].get<std::string>());
  EXPECT_TRUE(phases.count("session_sync"));
  EXPECT_TRUE(phases.count("enforcement"));
  EXPECT_TRUE(wanted_rows("cursor").empty());
}

TEST(ToolCommand, IsExactlyACommandOfTheToolsRows) {
  // The false rows are near misses: a path before the program name, a second command after it, or
  // fewer words. The pre_push row belongs to another agent than the first one, yet matches because
  // the question is asked across all agents.
  const std::pair<const char*, bool> cases[] = {
      {"tolvek loop gate --agent claude-code", true},
      {"tolvek sync --session-start", true},
      {"tolvek rules context --phase pre_push --event PreToolUse --agent codex-cli", true},
      {"tolvek rules check", false},
      {"tolvek sync", false},
      {"/usr/local/bin/tolvek loop gate --agent claude-code", false},
      {"tolvek loop gate --agent claude-code && make lint", false},
      {"  tolvek", false},
      {"echo tolvek", false},
      {"", false},
  };
  for (const auto& [command, tool] : cases) EXPECT_EQ(is_tool_command(command), tool) << command;
}

// ---- git hooks

struct HookTextCase {
  const char* name;
  const char* before;
};

// In orphaned_begin_line the begin marker has no end, so it counts as the user's text. After the
// install there are two begin markers and one end marker; pairing the end with the first begin
// would take "npm run lint" out on removal.
const HookTextCase kHookTexts[] = {
    {"no_file", ""},
    {"user_hook", "#!/bin/bash\nset -e\nnpm run lint\n"},
    {"user_hook_without_final_newline", "#!/bin/sh\nmake check"},
    {"older_unguarded_line", "#!/bin/sh\nnpm test\nbash scripts/tolvek-attestation-check.sh\n"},
    {"orphaned_begin_line", "#!/bin/sh\n# >>> tolvek >>>\nnpm run lint\n"},
};

class GitHookRoundTrip : public ::testing::TestWithParam<HookTextCase> {};

TEST_P(GitHookRoundTrip, InstallAddsOneGuardedBlockAndRemovalLeavesTheUsersLines) {
  const HookTextCase& c = GetParam();
  TempHome home;
  GitRepo repo;
  const fs::path hook = repo.path() / ".git/hooks/pre-commit";
  if (*c.before) write_raw(hook, c.before);

  install_hooks(repo.path(), "bash scripts/pre.sh", "bash scripts/post.sh", {});
  const std::string text = read_raw(hook);
  // Equal positions mean at most one end marker, as both are npos when there is none; the next
  // check rules that out by looking for the guard line.
  EXPECT_EQ(text.find(BLOCK_END), text.rfind(BLOCK_END));
  EXPECT_NE(text.find("[ -f 'scripts/pre.sh' ] && command -v tolvek"), std::string::npos) << text;
  // The leading newline limits the match to a line of its own, which is the unguarded form an
  // install has to replace.
  EXPECT_EQ(text.find("\nbash scripts/tolvek-attestation-check.sh"), std::string::npos) << text;
  EXPECT_NE(testing::mode_of(hook) & 0100, 0u);
  EXPECT_NE(read_raw(repo.path() / ".git/hooks/post-commit").find("bash scripts/post.sh"), std::string::npos);

  install_hooks(repo.path(), "bash scripts/pre.sh", "bash scripts/post.sh", {});
  EXPECT_EQ(read_raw(hook), text);
  // A changed command must replace the block in place, not add a second one beside it.
  install_hooks(repo.path(), "bash scripts/pre2.sh", "bash scripts/post.sh", {});
  EXPECT_EQ(read_raw(hook).find("scripts/pre.sh"), std::string::npos);
  EXPECT_NE(read_raw(hook).find("scripts/pre2.sh"), std::string::npos);

  // The names come back in the order of GIT_HOOK_NAMES.
  EXPECT_EQ(remove_hooks(repo.path()), (std::vector<std::string>{"pre-commit", "post-commit"}));
  EXPECT_FALSE(fs::exists(repo.path() / ".git/hooks/post-commit"));
  // The expectation is picked by case name, so renaming a row of kHookTexts means changing it here
  // too. The last branch calls back() and therefore needs a non-empty `before`.
  if (std::string(c.name) == "no_file") {
    EXPECT_FALSE(fs::exists(hook));
  } else if (std::string(c.name) == "older_unguarded_line") {
    // The older line was dropped by the install, and removal does not bring it back.
    EXPECT_EQ(read_raw(hook), "#!/bin/sh\nnpm test\n");
  } else {
    std::string expected = c.before;
    // The install has to end the user's last line before its block can start, and that newline
    // stays: "make check" comes back as "make check\n".
    if (expected.back() != '\n') expected += '\n';
    EXPECT_EQ(read_raw(hook), expected);
  }
  EXPECT_TRUE(remove_hooks(repo.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Installer, GitHookRoundTrip, ::testing::ValuesIn(kHookTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GitHooks, FollowCoreHooksPathAndRefuseALinkOutOfTheWorkspace) {
  TempHome home;
  GitRepo repo;
  repo.git({"config", "core.hooksPath", ".githooks"});
  install_hooks(repo.path(), "bash scripts/pre.sh", "bash scripts/post.sh", {});
  EXPECT_TRUE(fs::exists(repo.path() / ".githooks/pre-commit"));
  EXPECT_FALSE(fs::exists(repo.path() / ".git/hooks/pre-commit"));

  TempDir outside;
  fs::create_directory_symlink(outside.path(), repo.path() / "linked-hooks");
  // Points the same repository at a folder whose name lies inside the workspace but whose target
  // does not.
  repo.git({"config", "core.hooksPath", "linked-hooks"});
  EXPECT_THROW(install_hooks(repo.path(), "bash scripts/pre.sh", "bash scripts/post.sh", {}),
               core::OutsideWorkspaceError);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(GitHooks, AWorktreeUsesTheHooksOfItsRepository) {
  TempHome home;
  GitRepo repo;
  TempDir parent;
  const fs::path worktree = parent.path() / "wt";
  // Creates a new branch for the worktree, because git will not check out one branch in two
  // worktrees by default.
  repo.git({"worktree", "add", "-q", "-b", "side", worktree.string()});
  install_hooks(worktree, "bash scripts/pre.sh", "bash scripts/post.sh", {});
  EXPECT_NE(read_raw(repo.path() / ".git/hooks/pre-commit").find(BLOCK_BEGIN), std::string::npos);
  // In a worktree .git is a file, not a folder, so a hooks path built by hand from the workspace
  // would lead nowhere.
  EXPECT_FALSE(fs::exists(worktree / ".git/hooks"));
  EXPECT_EQ(remove_hooks(worktree), (std::vector<std::string>{"pre-commit", "post-commit"}));
  EXPECT_FALSE(fs::exists(repo.path() / ".git/hooks/pre-commit"));
}

TEST(GitHooks, TheScriptABlockRunsIsReadBack) {
  // The second case has both a space and an apostrophe in its path, so hook_block's quoting and
  // block_script's reading must undo each other exactly. The last has a guard line but no markers,
  // which makes it the user's own and not a block.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {with_block("", hook_block("bash scripts/tolvek-attestation-check.sh")), "scripts/tolvek-attestation-check.sh"},
      {with_block("#!/bin/sh\n", hook_block("bash it's here/x.sh")), "it's here/x.sh"},
      {with_block("", hook_block("tolvek sync")), std::nullopt},
      {"#!/bin/sh\n[ -f 'a.sh' ] && sh a.sh\n", std::nullopt},
  };
  for (const auto& [text, script] : cases) EXPECT_EQ(block_script(text), script) << text;
}

TEST(GitHooks, PelmarBlocksGoAndEverythingElseStays) {
  TempHome home;
  GitRepo repo;
  const fs::path hook = repo.path() / ".git/hooks/post-commit";
  write_raw(hook, "#!/bin/sh\necho mine\n\n# >>> pelmar >>>\npelmar upload\n# <<< pelmar <<<\n");
  EXPECT_EQ(cleanup_pelmar(repo.path()), std::vector<std::string>{"post-commit"});
  // The blank line that set the block apart goes with it, so the file ends right after the user's
  // last line.
  EXPECT_EQ(read_raw(hook), "#!/bin/sh\necho mine\n");
  EXPECT_TRUE(cleanup_pelmar(repo.path()).empty());
}

TEST(ShellScripts, WrittenAtomicallyAndMadeExecutable) {
  TempDir dir;
  const fs::path script = dir.path() / "s.sh";
  write_shell_script(script, "#!/bin/sh\necho one\n");
  make_executable(script);
  EXPECT_EQ(read_raw(script), "#!/bin/sh\necho one\n");
  // make_executable follows the read bits, so expecting all three execute bits also expects the
  // new script to be readable by owner, group and others.
  EXPECT_EQ(testing::mode_of(script) & 0111, 0111u);
  // The link's target does not exist, so a write that followed the link would create it and be
  // caught by the last check.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link.sh");
  EXPECT_ANY_THROW(write_shell_script(dir.path() / "link.sh", "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

}  // namespace
}  // namespace tolvek::hooks::installer
