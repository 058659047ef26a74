#include <gtest/gtest.h>

#include "services/sync_service.hpp"
#include "support/fake_program.hpp"
#include "support/test_support.hpp"
#include "utils/npx_skills.hpp"

namespace tolvek::services::sync_service {
namespace {

using tolvek::testing::FakePrograms;
using tolvek::testing::TempDir;

// What the npx `skills` tool leaves behind: its lock file and one platform skill folder.
void leave_installed_skill(const TempDir& repo) {
  repo.write("skills-lock.json", R"({"version":1,"skills":{"tolvek-review":{"source":"tolvek/skills"}}})");
  repo.write(".agents/skills/tolvek-review/SKILL.md", "---\nname: review\n---\nbody\n");
}

TEST(EnsurePlatformSkills, InstallsWithNpxOnlyWhenMissing) {
  struct Case {
    const char* name;
    bool already_installed;
    const char* npx;  // nullptr: no npx on PATH
    std::string recorded;
    bool installed_after;
  } cases[] = {
      {"missing: npx installs it", false, "ok", "--yes skills add tolvek/skills --yes\n", true},
      {"already there: npx never runs", true, "ok", "", true},
      {"no npx", false, nullptr, "", false},
      {"npx fails", false, "fail", "--yes skills add tolvek/skills --yes\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    if (c.already_installed) leave_installed_skill(repo);
    FakePrograms programs;
    programs.only_these();
    if (c.npx) {
      std::string body = "printf '%s\\n' \"$*\" >> '" + programs.record().string() + "'\n";
      if (std::string(c.npx) == "ok") {
        body += "printf '%s' '{\"skills\":{\"tolvek-review\":{}}}' > skills-lock.json\n"
                "/bin/mkdir -p .agents/skills/tolvek-review && printf 'x' > .agents/skills/tolvek-review/SKILL.md\n";
      } else {
        body += "echo 'npm ERR! network' >&2; exit 1\n";
      }
      programs.add("npx", body);
    }
    ensure_platform_skills(repo.path());
    EXPECT_EQ(programs.recorded(), c.recorded);
    EXPECT_EQ(!utils::npx_skills::installed_platform_slugs(repo.path()).empty(), c.installed_after);
  }
}

}  // namespace
}  // namespace tolvek::services::sync_service
