#include "commands/setup/platform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/settings.hpp"
#include "display/output.hpp"
#include "support/fake_program.hpp"
#include "support/signin_platform.hpp"
#include "support/test_support.hpp"

namespace tolvek::commands::setup {
namespace {

using core::Value;
using tolvek::testing::FakePrograms;
using tolvek::testing::SignInPlatform;
using tolvek::testing::TempDir;
using tolvek::testing::TempHome;
namespace device = services::device_auth_service;

// A clock whose sleep moves its own time forward instead of waiting. Both lambdas hold the same
// time point through the shared_ptr, which also keeps it alive after this function returns. With a
// copy in each, time would never seem to pass, however long the code slept.
device::PollClock no_wait_clock() {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  return device::PollClock{[now](std::chrono::seconds s) { *now += s; }, [now] { return *now; }};
}

// Collects output in its own strings for as long as it lives. The destructor has to end the
// capture, or later output would go to strings that no longer exist.
struct Captured {
  Captured() { display::capture_output(&out, &err); }
  ~Captured() { display::capture_output(nullptr, nullptr); }
  std::string out, err;
};

TEST(InlineDeviceFlow, ShowsTheAddressAndCodeThenStoresTheKey) {
  const std::string start =
      R"({"device_code":"dev","user_code":"WXYZ-1234","verification_uri":"https://example.test/device",)"
      R"("verification_uri_complete":"https://example.test/device?code=WXYZ-1234","expires_in":600,"interval":2})";
  struct Case {
    const char* name;
    bool browser;
    std::string token_reply;
    std::string out;
  } cases[] = {
      {"browser opened, e-mail shown", true, R"({"api_key":"tv-new","user_email":"dev@example.test"})",
       "  Opening browser to https://example.test/device\n\n"
       "  If the browser doesn't open, visit https://example.test/device and enter the code:\n\n"
       "    WXYZ-1234\n\n  Waiting for approval...\n  ● Signed in · dev@example.test\n"},
      {"no browser, no e-mail", false, R"({"api_key":"tv-new"})",
       "  Could not open browser automatically. Visit the URL below.\n\n"
       "  If the browser doesn't open, visit https://example.test/device and enter the code:\n\n"
       "    WXYZ-1234\n\n  Waiting for approval...\n  ● Signed in · via browser\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    FakePrograms programs;
    programs.only_these();
    if (c.browser) programs.add("xdg-open", "printf '%s\\n' \"$1\" > '" + programs.record().string() + "'\n");
    // The first reply is a 400 saying authorization_pending, the second carries the key. The flow
    // must take the first as a reason to ask again, not as a failure.
    SignInPlatform platform(start, {{400, R"({"error":"authorization_pending"})"}, {200, c.token_reply}});
    Captured io;
    device::DeviceToken token = run_inline_device_flow(platform.url(), no_wait_clock());
    EXPECT_EQ(token.api_key, "tv-new");
    EXPECT_EQ(io.out, c.out);
    // The key is in the returned token and in the saved configuration, but must not appear in the
    // output.
    EXPECT_EQ(io.out.find("tv-new"), std::string::npos);
    // The browser gets the complete address with the code in it, while the printed text shows the
    // short address and the code apart.
    EXPECT_EQ(programs.recorded(), c.browser ? "https://example.test/device?code=WXYZ-1234\n" : "");
    // Compares the whole configuration, so an extra key written by the sign-in would fail too.
    EXPECT_EQ(config::load_config(), (Value{{"api_key", "tv-new"}, {"api_url", platform.url()}}));
  }
}

TEST(InlineDeviceFlow, AFailedSignInStoresNothing) {
  TempHome home;
  FakePrograms programs;
  programs.only_these();
  // The refusal is the only scripted reply: access_denied is final, so the flow has to throw on
  // it.
  SignInPlatform platform(
      R"({"device_code":"dev","user_code":"C","verification_uri":"https://example.test/d","expires_in":60})",
      {{400, R"({"error":"access_denied"})"}});
  Captured io;
  EXPECT_THROW(run_inline_device_flow(platform.url(), no_wait_clock()), core::Failure);
  EXPECT_EQ(io.out.find("Signed in"), std::string::npos);
  // Not even an empty configuration file may be left behind.
  EXPECT_FALSE(std::filesystem::exists(config::global_config_path()));
}

// The skill folder exists in every row, so it cannot be what decides the outcome. The first two
// rows differ only in whether the lock lists the skill, and that alone turns "installed via npx"
// into "needs Node".
TEST(PlatformSkillsStep, ReportsWhatIsOnDisk) {
  // A stand-in that installs the package as the skills tool does, into its working folder.
  const char* installs =
      "printf '%s' '{\"skills\":{\"tolvek-review\":{}}}' > skills-lock.json\n"
      "/bin/mkdir -p .agents/skills/tolvek-review && printf 'x' > .agents/skills/tolvek-review/SKILL.md\n";
  const std::string kept_out = "  ○ Platform skills — npx installed the skills, but the repository's skills-lock.json ";
  struct Case {
    const char* name;
    bool lock_lists_it;
    std::string out;
    const char* npx = nullptr;   // the stand-in's body; none: there is no npx
    const char* lock = nullptr;  // the repository's lock instead: "<link>", "<fifo>" or its text
  } cases[] = {
      {"lock-listed platform skill", true, "  ● Platform skills · installed via npx\n"},
      {"hand-made skill folder only", false, "  ○ Platform skills — needs Node — run `npx skills add tolvek/skills`\n"},
      // With Node there, the reason is the installer's own, not a missing Node.
      {"npx fails offline", false,
       "  ○ Platform skills — npx exited with status 1: npm error network request failed — run `npx skills add "
       "tolvek/skills`\n",
       "echo 'npm warn exec fetching skills' >&2; echo 'npm error network request failed' >&2; exit 1"},
      // npx ran, and the repository's lock kept what it installed out: said so, not "needs Node".
      {"lock a link", false, kept_out + "is a symbolic link: they were not brought in\n", installs, "<link>"},
      {"lock a FIFO", false, kept_out + "is a FIFO, not a regular file: they were not brought in\n", installs,
       "<fifo>"},
      {"lock not an object", false, kept_out + "is not a JSON object: they were not brought in\n", installs, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    TempDir repo;
    FakePrograms programs;
    if (c.npx) programs.add("npx", c.npx);
    programs.only_these();
    repo.write(".agents/skills/tolvek-review/SKILL.md", "---\nname: review\n---\n");
    const std::filesystem::path lock = repo.path() / "skills-lock.json";
    if (!c.lock) {
      repo.write("skills-lock.json", c.lock_lists_it ? R"({"skills":{"tolvek-review":{}}})" : R"({"skills":{}})");
    } else if (std::string(c.lock) == "<link>") {
      // The link leads to a file that exists and holds a valid JSON object, so the row tests the
      // refusal of a link, not of a dangling path or a bad text.
      repo.write(".claude/settings.json", "{}\n");
      std::filesystem::create_symlink(".claude/settings.json", lock);
    } else if (std::string(c.lock) == "<fifo>") {
      // Opening a FIFO for reading normally blocks until a writer comes, so a step that opened the
      // lock without looking at its type would hang here. ASSERT ends the test if the FIFO cannot
      // be made, as the row would then run with no lock at all.
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    } else {
      repo.write("skills-lock.json", c.lock);
    }
    Captured io;
    install_platform_skills(repo.path());
    EXPECT_EQ(io.out, c.out);
  }
}

}  // namespace
}  // namespace tolvek::commands::setup
