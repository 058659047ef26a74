/*
 * Checks that the keys and digests computed for hook handlers equal those Codex CLI reports, and
 * that the recorded reviews decide which of the tool's rows count as trusted. The main test
 * installs the rows in a temporary repository, writes a config.toml of review states, and compares
 * untrusted_tool_hooks, ensure_wiring and the doctor on it. The digest covers the command text, so
 * a changed Codex command needs a new entry in kCodexDigests.
 */
#include "wiring/hook_trust.hpp"

#include <gtest/gtest.h>

#include <map>

#include "services/doctor_service.hpp"
#include "support/test_support.hpp"
#include "wiring/installer.hpp"
#include "wiring/workspace_wiring.hpp"

namespace tolvek::wiring::hook_trust {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;
using testing::write_raw;

// The digests Codex CLI 0.177.3 reports in `codex app-server`'s hooks/list ("currentHash") for the
// tool's rows as setup writes them.
const std::map<std::string, std::string> kCodexDigests = {
    {"tolvek rules context --phase pre_commit --event PreToolUse --agent codex-cli",
     "sha256:8f9909376da8d3f7b9230c060f625899324305923b14a898291482d7b0dbfeb2"},
    {"tolvek rules context --phase pre_push --event PreToolUse --agent codex-cli",
     "sha256:6efb1bad2d12950eb422061aa3e70d048e22f4ceac9bf1a0530bd9621bc7d0e2"},
    {"tolvek rules context --event PreToolUse --agent codex-cli",
     "sha256:21356c3ed7211839a1e5df603a8ba1ac71d5cee77c2415512b8012352e976b99"},
    {"tolvek rules context --phase session_start --event SessionStart --agent codex-cli",
     "sha256:9b8d79097a522c5540aae6aefbb0c7789a3866ba49ea48a65d8e173be7d33e4b"},
    {"tolvek loop status --brief --from-hook --agent codex-cli",
     "sha256:3617c40fdd484e36024a3ee418e9349d1c6866a762061e7905a98c1e1282b373"},
    {"tolvek loop gate --agent codex-cli", "sha256:308416b877cf5e879ec6a205383f25de5f1a22755d4fb3870ec1ca9a5c2cfdff"},
};

// The keys and digests Codex CLI 0.177.3 gives a small hooks file of its own.
TEST(CodexHookTrust, IdentifiesEachHandlerAsCodexDoes) {
  // The empty matcher of SessionStart is still a string, so it goes into that digest as "".
  const core::Value doc = core::Value::parse(R"({"hooks": {
      "SessionStart": [{"matcher": "", "hooks": [{"type": "command", "command": "tolvek rules context --phase session_start --event SessionStart --agent codex-cli"}]}],
      "PreToolUse": [{"matcher": "^Bash$", "hooks": [{"type": "command", "command": "tolvek rules context --phase pre_commit --event PreToolUse --agent codex-cli"}]}],
      "Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "tolvek loop gate --agent codex-cli"}]}]}})");
  // The path only becomes the start of each key; no file is read from it.
  const std::vector<ReviewedHook> hooks = reviewed_hooks(doc, "/w/.codex/hooks.json");
  ASSERT_EQ(hooks.size(), 3u);
  // In document order: reviewed_hooks walks the events as the parsed object holds them. Sorted
  // names would put PreToolUse first.
  const std::pair<const char*, const char*> expected[] = {
      {"/w/.codex/hooks.json:session_start:0:0",
       "sha256:9b8d79097a522c5540aae6aefbb0c7789a3866ba49ea48a65d8e173be7d33e4b"},
      {"/w/.codex/hooks.json:pre_tool_use:0:0",
       "sha256:8f9909376da8d3f7b9230c060f625899324305923b14a898291482d7b0dbfeb2"},
      // A Stop hook's identity has no matcher, whatever the group holds.
      {"/w/.codex/hooks.json:stop:0:0", "sha256:308416b877cf5e879ec6a205383f25de5f1a22755d4fb3870ec1ca9a5c2cfdff"},
  };
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    EXPECT_EQ(hooks[i].key, expected[i].first);
    EXPECT_EQ(hooks[i].digest, expected[i].second);
  }
}

// Whether the rows setup wrote run is read from the reviews recorded in Codex CLI's configuration.
TEST(CodexHookTrust, ReadsTheReviewsRecordedInCodexsConfiguration) {
  // The three Gate variants trust the other five rows and spoil only the `tolvek loop gate` one,
  // hence 1 of 6.
  enum class Review { None, All, AllButGate, GateChanged, GateSwitchedOff, OtherProject };
  const struct {
    const char* name;
    Review review;
    std::size_t untrusted;
  } cases[] = {
      {"nothing reviewed", Review::None, 6},
      {"every row trusted", Review::All, 0},
      {"one row not reviewed", Review::AllButGate, 1},
      {"one row trusted with another digest", Review::GateChanged, 1},
      {"one row switched off", Review::GateSwitchedOff, 1},
      {"the digests recorded for another repository's file", Review::OtherProject, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    TempDir codex_home;
    // review_file takes the folder from CODEX_HOME when it is non-empty, so the config.toml
    // written below is the one read.
    ScopedEnv env{{"CODEX_HOME", codex_home.path().string()}};
    GitRepo repo;
    installer::install_session_start_hooks(repo.path(), {"codex"});
    // Only the keys change for OtherProject. The digests do not cover the path, so they still
    // match, but no state is found under this repository's keys.
    const fs::path file =
        (c.review == Review::OtherProject ? fs::path("/elsewhere") : repo.path()) / ".codex/hooks.json";
    const std::optional<core::Value> doc = installer::read_settings(repo.path(), "codex");
    ASSERT_TRUE(doc);
    // A top-level setting has to come before the first table header, or TOML would read it as part
    // of that table.
    std::string config = "model = \"o3\"\n";
    for (const ReviewedHook& hook : reviewed_hooks(*doc, file)) {
      const bool gate = hook.command == "tolvek loop gate --agent codex-cli";
      // A skipped row gets no state table at all, which counts as not trusted.
      if (c.review == Review::None || (gate && c.review == Review::AllButGate)) continue;
      // A row that setup writes without a pinned digest stops here and shows its command, before
      // at() would throw.
      ASSERT_TRUE(kCodexDigests.count(hook.command)) << hook.command;
      // Records the pinned digest and not hook.digest: a mistake in the digest code then shows up
      // as an untrusted row instead of agreeing with itself.
      const std::string digest =
          gate && c.review == Review::GateChanged ? "sha256:0000" : kCodexDigests.at(hook.command);
      // The key is quoted because the path in it has dots and slashes; unquoted, the dots would
      // split it into nested tables.
      config += "\n[hooks.state.\"" + hook.key + "\"]\ntrusted_hash = \"" + digest + "\"\n";
      // Lands in the table opened just above. The hash still matches, so only the switch makes
      // this row untrusted.
      if (gate && c.review == Review::GateSwitchedOff) config += "enabled = false\n";
    }
    write_raw(codex_home.path() / "config.toml", config);

    EXPECT_EQ(untrusted_tool_hooks(repo.path(), "codex").size(), c.untrusted);
    const workspace_wiring::EnsureResult result = workspace_wiring::ensure_wiring(repo.path(), "codex");
    // One untrusted row is enough to keep "hooks" out of the ensured parts, just as six are.
    EXPECT_EQ(workspace_wiring::ensured_parts(result),
              c.untrusted ? "instructions (local), mcp" : "instructions (local), hooks, mcp");
    EXPECT_EQ(result.hooks_review,
              c.untrusted ? "open Codex CLI in this repository and trust tolvek's hooks with /hooks" : "");
    // The doctor judges the same workspace and configuration, so its hooks line has to agree with
    // the count above.
    for (const services::doctor_service::CheckResult& check :
         services::doctor_service::run_doctor_checks(repo.path())) {
      if (check.label != "Codex CLI hooks") continue;
      EXPECT_EQ(check.status,
                c.untrusted ? services::doctor_service::CheckStatus::WARN : services::doctor_service::CheckStatus::PASS)
          << check.detail;
    }
  }
}

// Claude Code runs the rows of a trusted project without a review of its own.
TEST(CodexHookTrust, AnAgentWithoutReviewsHasNothingToTrust) {
  TempHome home;
  GitRepo repo;
  installer::install_session_start_hooks(repo.path(), {"claude-code"});
  // The rows are installed, yet none is examined: reviewing_agent gives null for an agent whose
  // table row has no hook_review.
  EXPECT_TRUE(untrusted_tool_hooks(repo.path(), "claude-code").empty());
  EXPECT_EQ(trust_step("claude-code"), "");
}

}  // namespace
}  // namespace tolvek::wiring::hook_trust
