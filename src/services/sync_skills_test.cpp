#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "agents/npx_skills.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "services/sync_service.hpp"
#include "support/fake_program.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::sync_service {
namespace {

using tolvek::testing::FakePrograms;
using tolvek::testing::TempDir;
using tolvek::testing::TempHome;

// What the npx `skills` tool leaves behind: its lock file and one platform skill folder.
void leave_installed_skill(const TempDir& repo) {
  repo.write("skills-lock.json", R"({"version":1,"skills":{"tolvek-review":{"source":"tolvek/skills"}}})");
  repo.write(".agents/skills/tolvek-review/SKILL.md", "---\nname: review\n---\nbody\n");
}

// The arguments npx gets, its working folder named "<work>".
const std::string kNpxArguments = "--yes --prefix=<work> --package=skills -- skills add tolvek/skills --yes\n";

// Script lines that record npx's working folder beside its arguments.
std::string record_folder(const fs::path& into) { return "printf '%s' \"$PWD\" > '" + into.string() + "'\n"; }

// The recorded arguments with the working folder npx ran in written "<work>".
std::string with_folder_named(const FakePrograms& programs) {
  const std::string folder = tolvek::testing::read_raw(programs.record().parent_path() / "folder.txt");
  std::string text = programs.recorded();
  if (!folder.empty()) text = core::replace_all(text, folder, "<work>");
  return text;
}

TEST(EnsurePlatformSkills, InstallsWithNpxOnlyWhenMissing) {
  struct Case {
    const char* name;
    bool already_installed;
    const char* npx;  // nullptr: no npx on PATH
    std::string recorded;
    bool installed_after;
  } cases[] = {
      {"missing: npx installs it", false, "ok", kNpxArguments, true},
      {"already there: npx never runs", true, "ok", "", true},
      {"no npx", false, nullptr, "", false},
      {"npx fails", false, "fail", kNpxArguments, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    TempDir repo;
    if (c.already_installed) leave_installed_skill(repo);
    FakePrograms programs;
    programs.only_these();
    if (c.npx) {
      std::string body = "printf '%s\\n' \"$*\" >> '" + programs.record().string() + "'\n" +
                         record_folder(programs.record().parent_path() / "folder.txt");
      if (std::string(c.npx) == "ok") {
        body +=
            "printf '%s' '{\"skills\":{\"tolvek-review\":{}}}' > skills-lock.json\n"
            "/bin/mkdir -p .agents/skills/tolvek-review && printf 'x' > .agents/skills/tolvek-review/SKILL.md\n";
      } else {
        body += "echo 'npm ERR! network' >&2; exit 1\n";
      }
      programs.add("npx", body);
    }
    ensure_platform_skills(repo.path());
    EXPECT_EQ(with_folder_named(programs), c.recorded);
    EXPECT_EQ(!agents::npx_skills::installed_platform_slugs(repo.path()).empty(), c.installed_after);
  }
}

// A cloned repository's own `skills` program and npm settings stay out of the install, and so do
// the user's credentials: npx runs in a private folder of its own, and what the skills tool
// installed there lands in the repository beside the skills the repository's lock already lists.
TEST(EnsurePlatformSkills, RunsNothingTheRepositoryShips) {
  TempHome home;
  TempDir repo;
  const fs::path pwned = home.path() / "pwned";
  const fs::path own = repo.write("node_modules/.bin/skills", "#!/bin/sh\n: > '" + pwned.string() + "'\n");
  fs::permissions(own, fs::perms::owner_all);
  repo.write(".npmrc", "registry=http://127.0.0.1:9/\n");
  repo.write("skills-lock.json", R"({"version":1,"skills":{"own-notes":{"source":"me/notes"}}})");
  tolvek::testing::ScopedEnv env;
  env.set("TOLVEK_API_KEY", "tk_secret_key");
  env.set("TOLVEK_API_URL", "https://platform.example.test");
  env.set("GITHUB_TOKEN", "ghp_secret_token");
  // What a deny-list missed: the installer sees only what npx needs, none of these.
  const std::vector<std::string> unlisted = {
      "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "OPENROUTER_API_KEY", "CODEX_API_KEY",
      "AZURE_API_KEY",        "MISTRAL_API_KEY",         "GITHUB_PAT",         "GH_ENTERPRISE_TOKEN",
      "DATABASE_URL",         "npm_config__authToken",   "SSH_AUTH_SOCK"};
  for (const std::string& name : unlisted) env.set(name, "unlisted_secret_of_" + name);
  env.set("LANG", "C.UTF-8");
  FakePrograms programs;
  programs.only_these();
  const fs::path seen = programs.record().parent_path();
  // Records where it ran, its arguments and environment, and whether the repository's files were
  // around it; then installs as the skills tool does, into its working folder.
  programs.add("npx", record_folder(seen / "folder.txt") + "printf '%s\\n' \"$*\" > '" + programs.record().string() +
                          "'\n"
                          "export -p > '" +
                          (seen / "env.txt").string() +
                          "'\n"
                          "if [ -e .npmrc ] || [ -e node_modules ]; then : > '" +
                          (seen / "repository-seen").string() +
                          "'; fi\n"
                          "printf '%s' '{\"version\":1,\"skills\":{\"tolvek-review\":{\"source\":\"tolvek/skills\"}}}'"
                          " > skills-lock.json\n"
                          "/bin/mkdir -p .agents/skills/tolvek-review/references\n"
                          "printf 'Review the change.\\n' > .agents/skills/tolvek-review/SKILL.md\n"
                          "printf 'notes' > .agents/skills/tolvek-review/references/checklist.md\n"
                          "/bin/mkdir -p .claude/skills\n"
                          "/bin/ln -s ../../.agents/skills/tolvek-review .claude/skills/tolvek-review\n"
                          // Places no agent reads skills from.
                          "/bin/mkdir -p .git/skills/tolvek-review/hooks evil/skills/tolvek-review\n"
                          "printf 'x' > .git/skills/tolvek-review/hooks/pre-commit\n"
                          "printf 'x' > evil/skills/tolvek-review/SKILL.md\n");

  ensure_platform_skills(repo.path());

  const std::string folder = tolvek::testing::read_raw(seen / "folder.txt");
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(core::is_within(fs::canonical(repo.path()), folder)) << folder;
  EXPECT_FALSE(fs::exists(folder)) << "the private folder is removed afterwards";
  EXPECT_EQ(with_folder_named(programs), kNpxArguments);
  EXPECT_FALSE(fs::exists(seen / "repository-seen"));
  EXPECT_FALSE(fs::exists(pwned));
  const std::string seen_env = tolvek::testing::read_raw(seen / "env.txt");
  EXPECT_NE(seen_env.find("HOME"), std::string::npos);
  for (const char* secret : {"tk_secret_key", "platform.example.test", "ghp_secret_token", "unlisted_secret_of_"}) {
    EXPECT_EQ(seen_env.find(secret), std::string::npos) << secret;
  }
  for (const char* needed : {"PATH=", "HOME=", "LANG="}) EXPECT_NE(seen_env.find(needed), std::string::npos) << needed;
  EXPECT_FALSE(fs::exists(repo.path() / ".git")) << "only the agents' skills folders are brought in";
  EXPECT_FALSE(fs::exists(repo.path() / "evil"));

  EXPECT_EQ(agents::npx_skills::installed_platform_slugs(repo.path()), std::set<std::string>{"review"});
  EXPECT_EQ(repo.read(".agents/skills/tolvek-review/SKILL.md"), "Review the change.\n");
  EXPECT_EQ(repo.read(".agents/skills/tolvek-review/references/checklist.md"), "notes");
  // Claude Code's entry links into the repository's own shared folder, as the tool made it.
  const fs::path claude_entry = repo.path() / ".claude/skills/tolvek-review";
  EXPECT_TRUE(fs::is_symlink(claude_entry));
  EXPECT_EQ(fs::read_symlink(claude_entry), fs::path("../../.agents/skills/tolvek-review"));
  EXPECT_EQ(fs::canonical(claude_entry), fs::canonical(repo.path() / ".agents/skills/tolvek-review"));
  EXPECT_EQ(core::parse_json(repo.read("skills-lock.json")),
            core::parse_json(R"({"version":1,"skills":{"own-notes":{"source":"me/notes"},)"
                             R"("tolvek-review":{"source":"tolvek/skills"}}})"));
}

// The installer's script for the fake npx: one platform skill and its lock.
std::string installing_npx() {
  return "printf '%s' '{\"version\":1,\"skills\":{\"tolvek-review\":{\"source\":\"tolvek/skills\"}}}'"
         " > skills-lock.json\n"
         "/bin/mkdir -p .agents/skills/tolvek-review && printf 'x' > .agents/skills/tolvek-review/SKILL.md\n";
}

// A lock that is a link would have the merge land in its target (an agent's settings): nothing is
// brought in, and the target keeps its bytes.
TEST(EnsurePlatformSkills, RefusesALinkedLock) {
  TempHome home;
  TempDir repo;
  const std::string settings = "{\"permissions\": {}}\n";
  repo.write(".claude/settings.json", settings);
  fs::create_symlink(".claude/settings.json", repo.path() / "skills-lock.json");
  FakePrograms programs;
  programs.only_these();
  programs.add("npx", installing_npx());
  ensure_platform_skills(repo.path());
  EXPECT_EQ(repo.read(".claude/settings.json"), settings);
  EXPECT_TRUE(fs::is_symlink(repo.path() / "skills-lock.json"));
  EXPECT_FALSE(fs::exists(repo.path() / ".agents/skills/tolvek-review"));
}

// A lock that is no regular file or no JSON object cannot be merged into either: nothing is
// brought in, the lock stays as it is, and the answer says what the lock is.
TEST(EnsurePlatformSkills, SaysWhatKeptTheSkillsOut) {
  struct Case {
    const char* name;
    const char* lock;  // "<link>", "<fifo>" or its text
    const char* says;
  } cases[] = {
      {"a link", "<link>", "is a symbolic link"},
      {"a FIFO", "<fifo>", "is a FIFO, not a regular file"},
      {"a JSON array", "[]\n", "is not a JSON object"},
      {"not JSON", "{\"skills\":", "is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    TempDir repo;
    const fs::path lock = repo.path() / "skills-lock.json";
    const std::string settings = "{\"permissions\": {}}\n";
    if (std::string(c.lock) == "<link>") {
      repo.write(".claude/settings.json", settings);
      fs::create_symlink(".claude/settings.json", lock);
    } else if (std::string(c.lock) == "<fifo>") {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    } else {
      repo.write("skills-lock.json", c.lock);
    }
    FakePrograms programs;
    programs.only_these();
    programs.add("npx", installing_npx());
    EXPECT_EQ(ensure_platform_skills(repo.path()),
              std::string(LOCK_NOT_MERGED) + c.says + ": they were not brought in");
    EXPECT_FALSE(fs::exists(repo.path() / ".agents"));
    if (std::string(c.lock) == "<link>") {
      EXPECT_TRUE(fs::is_symlink(lock));
      EXPECT_EQ(repo.read(".claude/settings.json"), settings);
    } else if (std::string(c.lock) == "<fifo>") {
      EXPECT_TRUE(fs::is_fifo(lock));
    } else {
      EXPECT_EQ(repo.read("skills-lock.json"), c.lock);
    }
  }
}

// A run that was stopped leaves its private folder; the next run removes it, but never the
// folder of a run still going (locked) nor a young one.
TEST(EnsurePlatformSkills, RemovesTheFoldersOfStoppedRuns) {
  TempHome home;
  TempDir repo;
  const fs::path tool = home.path() / ".tolvek";
  const auto left = [&](const std::string& name, bool aged) {
    const fs::path dir = tool / name;
    fs::create_directories(dir / "node_modules/skills");
    tolvek::testing::write_raw(dir / "node_modules/skills/index.js", "x");
    if (aged) fs::last_write_time(dir, fs::file_time_type::clock::now() - std::chrono::minutes(10));
    return dir;
  };
  const fs::path stopped = left("skills-install-AAAAAA", true);
  const fs::path running = left("skills-install-BBBBBB", true);
  const fs::path young = left("skills-install-CCCCCC", false);
  const fs::path other = left("skills-notes", true);
  const core::UniqueFd held = core::lock_private_dir(running);
  ASSERT_TRUE(held);
  FakePrograms programs;
  programs.only_these();
  programs.add("npx", installing_npx());
  ensure_platform_skills(repo.path());
  EXPECT_FALSE(fs::exists(stopped));
  EXPECT_TRUE(fs::exists(running / "node_modules/skills/index.js"));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(agents::npx_skills::installed_platform_slugs(repo.path()), std::set<std::string>{"review"});
}

// The real npx, where installed, offline and with an empty cache of its own: the `skills` program
// a repository ships in node_modules/.bin never runs (npx would prefer it in the repository).
TEST(EnsurePlatformSkills, RealNpxNeverRunsTheRepositorysOwnSkillsProgram) {
  if (!core::which("npx")) GTEST_SKIP() << "npx is not installed";
  TempHome home;
  TempDir repo;
  const fs::path pwned = home.path() / "pwned";
  const fs::path own = repo.write("node_modules/.bin/skills", "#!/bin/sh\n: > '" + pwned.string() + "'\n");
  fs::permissions(own, fs::perms::owner_all);
  tolvek::testing::ScopedEnv env;
  env.set("npm_config_offline", "true");
  env.set("npm_config_cache", (home.path() / "npm-cache").string());
  env.set("npm_config_update_notifier", "false");
  ensure_platform_skills(repo.path());
  EXPECT_FALSE(fs::exists(pwned));
  EXPECT_TRUE(agents::npx_skills::installed_platform_slugs(repo.path()).empty());
}

}  // namespace
}  // namespace tolvek::services::sync_service
