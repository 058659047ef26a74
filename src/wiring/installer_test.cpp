/*
 * Checks the installer against real files and a real git: settings files and hooks are put in
 * temporary folders, the install and remove functions run on them, and the bytes on disk are
 * compared before and after. Two tables drive the long round trips, one of agent settings files
 * and one of git hook texts; both install, install again to show that nothing changes, then remove
 * and expect the user's content back. Shorter tests pin the edges, such as links and folders that
 * lead out of the workspace, unusable JSON, shared worktrees and scripts written by an earlier
 * version. The hook round trip also makes a commit with the built tool, so the block's effect is
 * seen and not only its text. Wherever the install functions run, a TempHome is created first,
 * because the home folder decides some of the outcomes.
 */
#include "wiring/installer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"
#include "wiring/scripts.hpp"

namespace tolvek::wiring::installer {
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
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Handed to both the install and wanted_rows, so the file is checked against the rows of the
  // agent it was installed for.
  const char* agent;
  // Relative to the workspace; removal has to report the file in this same form.
  const char* file;
  const char* before;  // empty: no file
};

// The layouts differ on purpose (tabs, one line, mixed). Install writes them all in one layout, so
// a removal that gives back the old bytes cannot do it by parsing and printing the file again.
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
    {"claude_tab_indented", "claude-code", ".claude/settings.json",
     "{\n\t\"permissions\": {\n\t\t\"allow\": [\n\t\t\t\"Bash(ls)\"\n\t\t]\n\t}\n}"},
    {"claude_compact", "claude-code", ".claude/settings.json",
     R"j({"permissions":{"allow":["Bash(ls)"]},"model":"opus"})j"},
    {"codex_no_file", "codex", ".codex/hooks.json", ""},
    {"codex_user_rows", "codex-cli", ".codex/hooks.json",
     R"({"hooks": {"Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "notify-send done"}]}]}, "x": 1})"},
};

// Holds no state of its own; a fresh home and workspace are made inside the test body for each row
// of the table.
class SettingsRoundTrip : public ::testing::TestWithParam<SettingsCase> {};

// The user's part of a document: everything but the tool's handlers.
Value users_part(const Value& doc) { return remove_tool_rows(doc); }

// Goes through one file's whole life in order: install, install again, remove, remove twice more.
// The later steps compare with values saved from the earlier ones, so they cannot be moved around.
TEST_P(SettingsRoundTrip, InstallKeepsTheUsersPartAddsEveryRowOnceAndRemovalRestoresIt) {
  const SettingsCase& c = GetParam();
  TempHome home;
  TempDir ws;
  const fs::path file = ws.path() / c.file;
  // The first character is the test for "has a file": an empty text starts with its terminator,
  // which is zero. Without a file the comparisons below use an empty object as the original.
  if (*c.before) write_raw(file, c.before);
  const Value original = *c.before ? core::parse_json(c.before) : Value::object();

  install_session_start_hooks(ws.path(), {c.agent});
  const std::string first = read_raw(file);
  const Value installed = core::parse_json(first);
  const Value rows = wanted_rows(c.agent);
  // With no rows at all many of the checks below would pass without testing anything, so the test
  // stops here.
  ASSERT_FALSE(rows.empty());
  // Whatever layout the file had, it is written in one: two blanks a level, one member a line, a
  // final line break.
  EXPECT_EQ(first, core::dump_json(installed, core::JsonStyle::Indent2));

  // Every handler the user wrote (a command no row of the tool has) is still there, also one that
  // runs `tolvek` in words of its own.
  std::set<std::string> wanted_commands;
  for (const Value& row : rows) wanted_commands.insert(row["command"].get<std::string>());
  // A multiset, so a command the user wrote twice counts twice when the final state is compared.
  // The check for "hooks" lets a document without any, such as the empty object of the no-file
  // cases, give an empty result.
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
  // Sorted by exact command text: in claude_user_rows_and_keys both "./check.sh" and "echo hi" are
  // the user's, as no wanted row has either of them.
  for (const std::string& command : handler_commands(original)) {
    if (!wanted_commands.count(command)) users_commands.insert(command);
  }
  const std::multiset<std::string> after_install = handler_commands(installed);
  // Asks only that the command is present; the exact number of copies is compared after the
  // removals.
  for (const std::string& command : users_commands) EXPECT_TRUE(after_install.count(command)) << command;

  // The user's keys and rows stay, in their order.
  EXPECT_EQ(users_part(installed), users_part(original));
  // The order of the top-level keys is checked by name. A "hooks" key the user already had keeps
  // its place, and a new one goes last: claude_compact goes from permissions, model to
  // permissions, model, hooks.
  std::vector<std::string> keys;
  for (const auto& [key, value] : installed.items()) keys.push_back(key);
  std::vector<std::string> original_keys;
  for (const auto& [key, value] : original.items()) original_keys.push_back(key);
  if (!original.contains("hooks")) original_keys.push_back("hooks");
  EXPECT_EQ(keys, original_keys);

  // Every wanted row is there exactly once; nothing stale is left; documented shape only.
  const RowDrift drift = row_drift(installed, rows);
  EXPECT_TRUE(drift.missing.empty()) << core::join(drift.missing, "; ");
  EXPECT_TRUE(drift.stale.empty()) << core::join(drift.stale, "; ");
  // Counted apart from the drift check: with no wanted row missing, a total above rows.size()
  // would mean that a row was written twice.
  std::size_t tool_handlers = 0;
  for (const auto& [event, groups] : installed["hooks"].items()) {
    // An event whose list is empty, or a group without handlers, must not be left in the file.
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
  // Equal bytes alone would also fit a rewrite with the same content, so the modification time has
  // to stand still too.
  EXPECT_EQ(fs::last_write_time(file), stamp);
  EXPECT_EQ(fs::status(file).permissions(), perms);

  // Removal gives back the bytes setup found, whatever they held (an older version's row too).
  const std::vector<std::string> changed = remove_session_start_hooks(ws.path(), std::nullopt);
  // No agent is named in the call, so removal has to find the right file by itself, and report it
  // once.
  EXPECT_EQ(changed, std::vector<std::string>{c.file});
  if (*c.before) {
    EXPECT_EQ(read_raw(file), c.before);
  } else {
    EXPECT_FALSE(fs::exists(file)) << "a file holding only the tool's rows goes with them";
  }
  // Where no record of setup's applies, removal takes out only the tool's rows.
  const std::vector<std::string> again = remove_session_start_hooks(ws.path(), std::nullopt);
  // The first removal put the original back, including any tool row it already held. This one
  // therefore has work to do only if the original differs from its user's part; for claude_compact
  // the two are equal and the list is empty.
  EXPECT_EQ(again.empty(), users_part(original) == original);
  if (*c.before) {
    EXPECT_EQ(core::parse_json(read_raw(file)), users_part(original));
    EXPECT_EQ(handler_commands(core::parse_json(read_raw(file))), users_commands);
  }
  // By now nothing of the tool is left in any case, so a further removal reports no file.
  EXPECT_TRUE(remove_session_start_hooks(ws.path(), std::nullopt).empty());
}

// What setup writes, removal reads back: a settings file that the rows, or laying it out anew,
// would grow past the limit of that read is left as it is; a large one that stays within it is
// given back byte for byte.
TEST(Installer, NeverWritesASettingsFileRemovalCannotRead) {
  TempHome home;
  TempDir ws;
  const fs::path file = ws.path() / ".claude/settings.json";
  // Builds a valid one-line document that ends fewer than 40 bytes below the size asked for. The
  // opening text is 25 bytes long, so the size must be above 65: otherwise no entry is added and
  // pop_back takes the bracket instead of the last comma.
  const auto settings_of = [](std::size_t size) {
    std::string text = R"({"permissions":{"allow":[)";
    for (int i = 0; text.size() + 40 < size; ++i) text += "\"Bash(make target-" + std::to_string(i) + ")\",";
    text.pop_back();
    return text + "]}}";
  };
  // Fits within the limit as it stands, but has only about 200 bytes to spare, which the added
  // rows and the new layout use up.
  const std::string full = settings_of(core::CONFIG_READ_LIMIT - 200);
  write_raw(file, full);
  EXPECT_THROW(install_session_start_hooks(ws.path(), {"claude-code"}), HookSettingsError);
  EXPECT_EQ(read_raw(file), full);

  // On one line it fits; laid out one member a line it would not.
  const std::string compact = settings_of(core::CONFIG_READ_LIMIT - 20000);
  write_raw(file, compact);
  EXPECT_THROW(install_session_start_hooks(ws.path(), {"claude-code"}), HookSettingsError);
  EXPECT_EQ(read_raw(file), compact);

  // An entry of 25 bytes grows to 32, so three quarters of the limit becomes about 0.96 of it,
  // which leaves a little room for the rows.
  const std::string large = settings_of(core::CONFIG_READ_LIMIT * 3 / 4);
  write_raw(file, large);
  install_session_start_hooks(ws.path(), {"claude-code"});
  EXPECT_LE(read_raw(file).size(), core::CONFIG_READ_LIMIT);
  EXPECT_EQ(remove_session_start_hooks(ws.path(), std::nullopt), std::vector<std::string>{".claude/settings.json"});
  EXPECT_EQ(read_raw(file), large);
}

// The generator uses the case's name in place of an index, so a failing case can be read from the
// test's name.
INSTANTIATE_TEST_SUITE_P(Installer, SettingsRoundTrip, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HookSettings, UnusableFilesAreNeverWritten) {
  const char* cases[] = {
      "{\"permissions\": {\"allow\": [\"Bash(ls)\"]},",  // not JSON
      "[1, 2]",                                          // not an object
      "{\"hooks\": [\"x\"]}",                            // hooks not a map
      "{\"hooks\": {\"SessionStart\": {\"a\": 1}}}",     // an event the install needs is not a list
  };
  TempHome home;
  for (const char* text : cases) {
    // A new workspace for each text, so that nothing from the previous case can affect the next.
    TempDir ws;
    const fs::path file = ws.path() / ".claude/settings.json";
    write_raw(file, text);
    EXPECT_THROW(install_session_start_hooks(ws.path(), {"claude-code"}), HookSettingsError) << text;
    EXPECT_EQ(read_raw(file), text);
    // Removal may throw or return on such a file; both are accepted here. What counts is that the
    // bytes are the same afterwards.
    try {
      static_cast<void>(remove_session_start_hooks(ws.path(), std::nullopt));
    } catch (const std::exception&) {
    }
    EXPECT_EQ(read_raw(file), text);
  }
}

TEST(HookSettings, ASettingsFolderLinkedOutOfTheWorkspaceIsRefused) {
  TempHome home;
  TempDir ws;
  TempDir outside;
  // The settings path still looks as if it lay inside the workspace; only following the link shows
  // that a write would land outside.
  fs::create_directory_symlink(outside.path(), ws.path() / ".claude");
  EXPECT_THROW(install_session_start_hooks(ws.path(), {"claude-code"}), core::Failure);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(HookSettings, TheHomeFolderIsNoWorkspace) {
  // Agents read the home folder's settings for every project on the machine.
  TempHome home;
  EXPECT_THROW(install_session_start_hooks(home.path(), {"claude-code"}), core::Failure);
  // The refusal has to come before any folder is created, not just before the file is written.
  EXPECT_FALSE(fs::exists(home.path() / ".claude"));
}

TEST(HookSettings, OnlyRowsWhoseCommandTheBinaryRunsAsAHookCommandAreWritten) {
  // Every installed command ends silently with status 0, also on an option it does not know.
  for (const char* agent : {"claude-code", "codex-cli"}) {
    for (const Value& row : wanted_rows(agent)) {
      const std::string command = row["command"].get<std::string>();
      std::vector<std::string> args = core::split_whitespace(command);
      // The first word is the tool's name, which run_tolvek stands in for with the built binary;
      // only the arguments are passed on.
      args.erase(args.begin());
      args.push_back("--option-of-a-newer-version");
      TempDir cwd;
      const testing::TolvekRun run = testing::run_tolvek(args, cwd.path(), "");
      EXPECT_EQ(run.exit_code, 0) << command;
      EXPECT_EQ(run.out, "") << command;
    }
  }
  std::set<std::string> phases;
  for (const Value& row : wanted_rows("claude-code")) phases.insert(row["phase"].get<std::string>());
  EXPECT_TRUE(phases.count("session_sync"));
  EXPECT_TRUE(phases.count("enforcement"));
  // An agent without hook rows gives an empty list and not an error.
  EXPECT_TRUE(wanted_rows("cursor").empty());
}

// The whole text has to match: a path in front, a command chained behind or leading blanks make it
// the user's own. This decides what removal may take out, so a looser match would delete rows the
// user wrote.
TEST(ToolCommand, IsExactlyACommandOfTheToolsRows) {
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

constexpr const char* kPre = "bash scripts/tolvek-attestation-check.sh";
// install_hooks takes the pre-commit command first and the post-commit command second; the round
// trip swaps the two to see a block replaced.
constexpr const char* kPost = "bash scripts/tolvek-post-commit-upload.sh";

// The tool's two scripts as setup writes them.
void write_own_scripts(const GitRepo& repo) {
  repo.write("scripts/tolvek-attestation-check.sh", scripts::attestation_pre_commit_script());
  repo.write("scripts/tolvek-post-commit-upload.sh", scripts::post_commit_upload_script());
}

// `git commit` with the built tool on the search path.
core::RunResult commit_with_tool(const GitRepo& repo) {
  // The result is handed back unchecked, since the callers expect some commits to fail. The folder
  // of the built tool comes first in PATH, so it wins over an installed copy; the system folders
  // stay for git, the shells and python3.
  core::RunOptions options;
  options.cwd = repo.path();
  options.env_set = {
      {"PATH", fs::path(testing::tolvek_binary()).parent_path().string() + ":/usr/local/bin:/usr/bin:/bin"}};
  return core::run_process({"git", "commit", "-q", "--allow-empty", "-m", "x"}, options);
}

struct HookTextCase {
  // More than a label: the round trip looks for "compiled_hook", "earlier_block" and a leading
  // "python" in it, so renaming a case can change what is tested.
  const char* name;
  // Empty means that no hook file exists before the install.
  const char* before;
  const char* after_removal;  // nullptr: `before`, byte for byte
  const char* left_alone;     // nullptr: a shell hook that gets the block; else why it gets none
};

// The block as an earlier version wrote it: at the end, running the script whatever it held.
constexpr const char* kEarlierBlock =
    "\n# >>> tolvek >>>\n# Managed by tolvek.\nif [ -f 'scripts/tolvek-attestation-check.sh' ] && command -v tolvek "
    ">/dev/null 2>&1; then\n  bash scripts/tolvek-attestation-check.sh || exit $?\nfi\n# <<< tolvek <<<\n";

// Covers hooks that can take shell lines and hooks that cannot. The ones ending in exit or exec
// matter most: a block added at their end would never run.
const HookTextCase kHookTexts[] = {
    {"no_file", "", nullptr, nullptr},
    {"user_hook", "#!/bin/bash\nset -e\nnpm run lint\n", nullptr, nullptr},
    {"user_hook_without_final_newline", "#!/bin/sh\nmake check", nullptr, nullptr},
    {"older_unguarded_line", "#!/bin/sh\nnpm test\nbash scripts/tolvek-attestation-check.sh\n", "#!/bin/sh\nnpm test\n",
     nullptr},
    {"orphaned_begin_line", "#!/bin/sh\n# >>> tolvek >>>\nnpm run lint\n", nullptr, nullptr},
    // Only the tool's own two script lines are its older form; another tolvek-named script is the user's.
    {"users_own_tolvek_named_script", "#!/bin/sh\nbash scripts/tolvek-lint.sh\n", nullptr, nullptr},
    // What hook managers generate: nothing after these lines runs.
    {"ends_in_exit_0", "#!/bin/sh\n. \"$(dirname \"$0\")/_/husky.sh\" 2>/dev/null\nexit 0\n", nullptr, nullptr},
    {"ends_in_exec", "#!/usr/bin/env sh\nexec true \"$@\"\n", nullptr, nullptr},
    {"earlier_block_after_exit", "#!/bin/sh\nexit 0\n", nullptr, nullptr},  // kEarlierBlock appended below
    {"no_interpreter_line", "npm test || exit 1\n", nullptr, nullptr},
    {"python_hook", "#!/usr/bin/env python3\nopen('.git/python-ran', 'w').write('yes')\n", nullptr,
     "is a python3 hook"},
    {"python_hook_with_an_earlier_block", "#!/usr/bin/env python3\nopen('.git/python-ran', 'w').write('yes')\n",
     nullptr, "is a python3 hook"},  // kEarlierBlock appended below
    {"compiled_hook",
     "\x7f"
     "ELF\x02\x01\x01",
     nullptr, "is not a shell script"},
};

// Without state of its own, like SettingsRoundTrip; every case gets a new repository.
class GitHookRoundTrip : public ::testing::TestWithParam<HookTextCase> {};

// Installs, commits, installs again, swaps the two commands and back, then removes. The pre-commit
// hook varies from case to case, while post-commit starts without a file and serves as the plain
// control beside it.
TEST_P(GitHookRoundTrip, TheBlockRunsFirstInShellHooksOnlyAndRemovalLeavesTheUsersLines) {
  const HookTextCase& c = GetParam();
  const std::string name = c.name;
  TempHome home;
  GitRepo repo;
  write_own_scripts(repo);
  // Linked to a project, so that the gate holds a commit without an attestation.
  repo.write(".tolvek/.platform/config.yaml", "project_id: 7\n");
  const fs::path hook = repo.path() / ".git/hooks/pre-commit";
  std::string before = c.before;
  // The table holds C strings, which end at the first zero byte, so the zeros of a binary are
  // added here with an explicit length.
  if (name == "compiled_hook") before += std::string("\0\0\0", 3);
  // Taken before the earlier block is appended: this is the user's content alone, and what must
  // remain once the tool's lines are gone.
  const std::string users = before;
  if (name.find("earlier_block") != std::string::npos) before += kEarlierBlock;
  if (!before.empty()) {
    write_raw(hook, before);
    // Git skips a hook file that is not executable.
    fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
  }

  const GitHooksReport report = install_hooks(repo.path(), kPre, kPost, {});
  // The entries are read by position from here on: 0 is pre-commit, 1 is post-commit.
  ASSERT_EQ(report.hooks.size(), 2u);
  EXPECT_EQ(report.hooks[1].state, GitHookState::Installed);
  const std::string text = read_raw(hook);
  const core::RunResult commit = commit_with_tool(repo);
  if (c.left_alone) {
    EXPECT_EQ(report.hooks[0].state, GitHookState::LeftAlone);
    EXPECT_EQ(report.hooks[0].reason, c.left_alone);
    EXPECT_FALSE(report.installed());
    // The note has to name the full path and the reason, and below also the text to add by hand,
    // so the user can finish what the install did not do.
    EXPECT_NE(report.note().find("left as it is: " + hook.string() + " " + c.left_alone), std::string::npos)
        << report.note();
    EXPECT_NE(report.note().find(report.hooks[0].by_hand), std::string::npos);
    // Not a byte of shell goes in, and an earlier version's block comes out.
    EXPECT_EQ(text, users);
    // Only the python cases have a program that leaves a trace: the file it writes shows that the
    // hook still ran. The commit's result is not checked for the compiled case.
    if (name.rfind("python", 0) == 0) {
      EXPECT_EQ(commit.exit_code, 0) << commit.err;
      EXPECT_EQ(read_raw(repo.path() / ".git/python-ran"), "yes");
    }
  } else {
    EXPECT_TRUE(report.installed()) << report.note();
    EXPECT_EQ(report.note(), "");
    const std::vector<std::string> lines = core::splitlines(text);
    // The block belongs directly below a #! line, or at the very top without one. With user_hook
    // it starts at index 1, after "#!/bin/bash".
    const std::size_t first = lines[0].rfind("#!", 0) == 0 ? 1 : 0;
    ASSERT_GT(lines.size(), first);
    EXPECT_EQ(lines[first], BLOCK_BEGIN) << text;
    // Finding the end marker at the same place from both directions means that it is not there
    // twice.
    EXPECT_EQ(text.find(BLOCK_END), text.rfind(BLOCK_END));
    EXPECT_TRUE(block_checks_script(text));
    EXPECT_EQ(line_before_block(text), std::nullopt);
    EXPECT_NE(testing::mode_of(hook) & 0100, 0u);
    // The block runs whatever the hook does after it: no attestation, no commit.
    EXPECT_NE(commit.exit_code, 0);
    EXPECT_NE(commit.err.find("no commit attestation found"), std::string::npos) << commit.err;
  }
  // A pre-commit hook that is left alone does not keep the post-commit hook from being installed.
  EXPECT_NE(read_raw(repo.path() / ".git/hooks/post-commit").find("scripts/tolvek-post-commit-upload.sh"),
            std::string::npos);

  static_cast<void>(install_hooks(repo.path(), kPre, kPost, {}));
  EXPECT_EQ(read_raw(hook), text);
  // Another command replaces the block rather than adding one.
  static_cast<void>(install_hooks(repo.path(), kPost, kPre, {}));
  if (!c.left_alone) {
    // The old command must be gone and the marker still single: the block was replaced in place,
    // not added to.
    EXPECT_EQ(block_script(read_raw(hook)), "scripts/tolvek-post-commit-upload.sh");
    EXPECT_EQ(read_raw(hook).find(BLOCK_END), read_raw(hook).rfind(BLOCK_END));
  }
  static_cast<void>(install_hooks(repo.path(), kPre, kPost, {}));

  const std::vector<std::string> removed = remove_hooks(repo.path());
  const std::vector<std::string> both{"pre-commit", "post-commit"};
  // A hook that was left alone is not reported, as the install had already taken any earlier block
  // out of it and nothing remains to remove.
  EXPECT_EQ(removed, c.left_alone ? std::vector<std::string>{"post-commit"} : both);
  EXPECT_FALSE(fs::exists(repo.path() / ".git/hooks/post-commit"));
  if (users.empty()) {
    EXPECT_FALSE(fs::exists(hook));
  } else {
    // Only older_unguarded_line differs from its start: the bare script line counts as the tool's
    // and goes too. The others return byte for byte, even "make check" without its final line
    // break.
    EXPECT_EQ(read_raw(hook), c.after_removal ? c.after_removal : users);
  }
  EXPECT_TRUE(remove_hooks(repo.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Installer, GitHookRoundTrip, ::testing::ValuesIn(kHookTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GitHooks, FollowCoreHooksPathAndRefuseALinkOutOfTheWorkspace) {
  TempHome home;
  GitRepo repo;
  // A relative hooks path is resolved from the root of the working tree, so the hooks land in the
  // repository's own .githooks folder.
  repo.git({"config", "core.hooksPath", ".githooks"});
  static_cast<void>(install_hooks(repo.path(), kPre, kPost, {}));
  EXPECT_TRUE(fs::exists(repo.path() / ".githooks/pre-commit"));
  EXPECT_FALSE(fs::exists(repo.path() / ".git/hooks/pre-commit"));

  TempDir outside;
  fs::create_directory_symlink(outside.path(), repo.path() / "linked-hooks");
  repo.git({"config", "core.hooksPath", "linked-hooks"});
  // The configured path is relative and looks local, but the link leads outside, so the install
  // throws and leaves the target folder empty.
  EXPECT_THROW(install_hooks(repo.path(), kPre, kPost, {}), core::Failure);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(GitHooks, AHooksFolderOutsideTheRepositoryIsNeverWritten) {
  // One folder for every repository on the machine: what goes there is the user's to add.
  TempHome home;
  GitRepo repo;
  const fs::path global = home.path() / ".githooks";
  fs::create_directories(global);
  write_raw(global / "pre-commit", "#!/bin/sh\necho global\n");
  // Git expands the tilde to the temporary home, which gives a hooks folder outside the
  // repository.
  repo.git({"config", "core.hooksPath", "~/.githooks"});
  const GitHooksReport report = install_hooks(repo.path(), kPre, kPost, {});
  EXPECT_FALSE(report.installed());
  for (const GitHookOutcome& hook : report.hooks) {
    EXPECT_EQ(hook.state, GitHookState::OutsideRepository) << hook.name;
    // Both hooks need their own instructions in the note, as neither was written.
    EXPECT_NE(report.note().find("below the #! line of its " + hook.name + ": " + hook.by_hand), std::string::npos);
  }
  EXPECT_NE(report.note().find(global.string() + " is outside this repository"), std::string::npos) << report.note();
  EXPECT_EQ(read_raw(global / "pre-commit"), "#!/bin/sh\necho global\n");
  EXPECT_FALSE(fs::exists(global / "post-commit"));
  // A block the user added there by hand stays when the repository's install goes.
  write_raw(global / "post-commit", "#!/bin/sh\n" + report.hooks[1].by_hand + "\n");
  // Removal keeps to the same border as the install: it reports nothing and leaves the block in
  // the outside folder.
  EXPECT_TRUE(remove_hooks(repo.path()).empty());
  EXPECT_NE(read_raw(global / "post-commit").find(report.hooks[1].by_hand), std::string::npos);
}

TEST(GitHooks, AWorktreeUsesTheHooksOfItsRepository) {
  TempHome home;
  GitRepo repo;
  TempDir parent;
  const fs::path worktree = parent.path() / "wt";
  // A linked worktree has a .git file in place of a folder and takes its hooks from the main
  // repository, so installing from it writes over there.
  repo.git({"worktree", "add", "-q", "-b", "side", worktree.string()});
  EXPECT_TRUE(install_hooks(worktree, kPre, kPost, {}).installed());
  EXPECT_NE(read_raw(repo.path() / ".git/hooks/pre-commit").find(BLOCK_BEGIN), std::string::npos);
  EXPECT_FALSE(fs::exists(worktree / ".git/hooks"));
  // Shared only with worktrees still set up.
  EXPECT_TRUE(worktrees_sharing_hooks(worktree).empty());
  fs::create_directories(repo.path() / ".tolvek");
  // The folder asked about is left out of its own answer, and the others count only if they have a
  // .tolvek folder. Paths are compared in canonical form, since a temporary folder may itself be
  // reached through a link.
  EXPECT_EQ(worktrees_sharing_hooks(worktree), std::vector<fs::path>{fs::canonical(repo.path())});
  fs::create_directories(worktree / ".tolvek");
  EXPECT_EQ(worktrees_sharing_hooks(repo.path()), std::vector<fs::path>{fs::canonical(worktree)});
  // Removing from the worktree takes the hooks out of the main repository, so they are gone for
  // both. The extra parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ(remove_hooks(worktree), (std::vector<std::string>{"pre-commit", "post-commit"}));
  EXPECT_FALSE(fs::exists(repo.path() / ".git/hooks/pre-commit"));
}

TEST(GitHooks, TheScriptABlockRunsIsReadBack) {
  TempHome home;
  GitRepo repo;
  const BlockParams params = block_params(repo.path(), kPre, "");
  // The path with an apostrophe and a blank has to survive being quoted for the shell and read
  // back. The block of an earlier version is still understood, while a script line outside a block
  // gives no result.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {with_block("", hook_block(kPre, params)), "scripts/tolvek-attestation-check.sh"},
      {with_block("#!/bin/sh\n", hook_block("bash it's here/tolvek-attestation-check.sh", params)),
       "it's here/tolvek-attestation-check.sh"},
      {std::string("#!/bin/sh\n") + kEarlierBlock, "scripts/tolvek-attestation-check.sh"},
      {"#!/bin/sh\n[ -f 'a.sh' ] && sh a.sh\n", std::nullopt},
  };
  for (const auto& [text, script] : cases) EXPECT_EQ(block_script(text), script) << text;
  // A block runs only the scripts tolvek writes.
  EXPECT_THROW(hook_block("bash scripts/other.sh", params), core::Failure);
  // The command has to run a script; a direct call of the tool is refused before any block is
  // built.
  EXPECT_THROW(block_params(repo.path(), "tolvek sync", ""), core::Failure);
}

TEST(GitHooks, AScriptAnEarlierBlockVouchedForStaysGoodUntilRewritten) {
  // An upgraded tool knows only its own texts; `setup ensure` keeps the scripts already there.
  TempHome home;
  GitRepo repo;
  const std::string script = "scripts/tolvek-attestation-check.sh";
  const fs::path hook = repo.path() / ".git/hooks/pre-commit";
  repo.write(script, "#!/bin/sh\n# an earlier version's check\nexit 1\n");
  // This is the git blob id of the file's raw bytes, as filters such as line-ending conversion are
  // switched off; strip removes the line break git prints after it.
  const std::string earlier = core::strip(repo.git({"hash-object", "--no-filters", script}));
  // Plays the earlier install: a block that accepts exactly this one id, which the current tool
  // would not know from its own texts.
  write_raw(hook, with_block("", hook_block(kPre, BlockParams{{earlier}, std::nullopt})));

  // The steps share one hook file, so their order is part of the test. The first keeps the id, as
  // the script still matches it. The second installs over the tool's current script and drops the
  // id. The third brings back the text of the first, which is now refused.
  const struct {
    const char* name;
    std::string content;  // the script when the hooks are installed
    // Whether the id from the earlier block still stands in the hook's text after the install.
    bool earlier_kept;
    // What script_is_own has to say about the script, given the block just written.
    bool accepted;
  } steps[] = {
      {"the vouched script", "#!/bin/sh\n# an earlier version's check\nexit 1\n", true, true},
      {"rewritten by setup hooks", scripts::attestation_pre_commit_script(), false, true},
      {"the earlier text again, unvouched now", "#!/bin/sh\n# an earlier version's check\nexit 1\n", false, false},
      {"a script no block vouched for", "#!/bin/sh\nexit 0\n", false, false},
  };
  for (const auto& step : steps) {
    repo.write(script, step.content);
    static_cast<void>(install_hooks(repo.path(), kPre, kPost, {}));
    const std::string text = read_raw(hook);
    EXPECT_EQ(text.find(earlier) != std::string::npos, step.earlier_kept) << step.name;
    EXPECT_EQ(script_is_own(repo.path(), text), step.accepted) << step.name;
  }
}

TEST(GitHooks, TheInterpreterDecidesWhetherAHookGetsShellLines) {
  // The interpreter has to be found behind env, its options and its variable assignments. A text
  // without a #! line counts as shell, and so does an empty one.
  const std::pair<const char*, bool> cases[] = {
      {"#!/bin/sh\n", true},
      {"#!/usr/bin/env bash\n", true},
      {"#! /bin/dash -e\n", true},
      {"#!/usr/bin/env -S zsh -f\n", true},
      {"echo no interpreter line\n", true},
      {"", true},
      {"#!/usr/bin/env python3\n", false},
      {"#!/usr/bin/node\n", false},
      {"#!/usr/bin/env fish\n", false},
      {"#!/usr/bin/env PYTHONWARNINGS=x python3\n", false},
  };
  for (const auto& [text, shell] : cases) EXPECT_EQ(is_shell_hook(text), shell) << text;
  // Checked apart from the table because of its zero bytes: the length 6 is given so that they are
  // kept. The literal is split after \x7f since the E that follows is a hex digit and would be
  // read as part of the escape.
  EXPECT_FALSE(
      is_shell_hook(std::string("\x7f"
                                "ELF\0\0",
                                6)));
}

TEST(GitHooks, PelmarBlocksGoAndEverythingElseStays) {
  TempHome home;
  GitRepo repo;
  const fs::path hook = repo.path() / ".git/hooks/post-commit";
  write_raw(hook, "#!/bin/sh\necho mine\n\n# >>> pelmar >>>\npelmar upload\n# <<< pelmar <<<\n");
  EXPECT_EQ(cleanup_pelmar(repo.path()), std::vector<std::string>{"post-commit"});
  // The blank line in front of the block goes with it, so the hook ends as it did before the block
  // was added.
  EXPECT_EQ(read_raw(hook), "#!/bin/sh\necho mine\n");
  EXPECT_TRUE(cleanup_pelmar(repo.path()).empty());
}

TEST(ShellScripts, WrittenAtomicallyAndMadeExecutable) {
  TempDir dir;
  const fs::path script = dir.path() / "s.sh";
  write_shell_script(script, "#!/bin/sh\necho one\n");
  make_executable(script);
  EXPECT_EQ(read_raw(script), "#!/bin/sh\necho one\n");
  // Executable for the owner, the group and everyone else.
  EXPECT_EQ(testing::mode_of(script) & 0111, 0111u);
  // The link's target does not exist, and a plain write would follow the link and create it. The
  // write has to fail instead and leave nothing at the other end.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link.sh");
  EXPECT_ANY_THROW(write_shell_script(dir.path() / "link.sh", "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

}  // namespace
}  // namespace tolvek::wiring::installer
