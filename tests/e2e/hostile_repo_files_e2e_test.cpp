// Files a cloned repository places where the hooks read: a link to a FIFO, a device, or a file
// far over its size limit. The hooks answer at once as if the file were unreadable: one JSON line
// or nothing, nothing on stderr, exit 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/paths.hpp"
#include "core/json.hpp"
#include "support/test_support.hpp"

namespace tolvek::testing {
namespace {

std::string hostile_payload_for(const std::string& command) {
  return core::dump_json(core::Value{{"tool_input", {{"command", command}}}});
}

enum class Hostile { link_to_fifo, link_to_dev_zero, over_limit };

struct HostileCase {
  const char* name;
  fs::path (*file)(const fs::path& root);
  Hostile kind;
};

void place_hostile_file(const fs::path& root, const fs::path& file, Hostile kind) {
  fs::create_directories(file.parent_path());
  switch (kind) {
    case Hostile::link_to_fifo:
      ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
      fs::create_symlink(root / "pipe", file);
      break;
    case Hostile::link_to_dev_zero:
      fs::create_symlink("/dev/zero", file);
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
  place_hostile_file(repo.path(), c.file(repo.path()), c.kind);
  const std::vector<std::vector<std::string>> hooks = {
      {"rules", "context", "--event", "PreToolUse", "--agent", "claude-code"},
      {"rules", "context", "--phase", "pre_commit", "--event", "PreToolUse"},
      {"rules", "context", "--phase", "session_start"},
  };
  for (const auto& args : hooks) {
    const TolvekRun run = run_tolvek(args, repo.path(), hostile_payload_for("git commit --no-verify -m wip"));
    EXPECT_EQ(run.exit_code, 0) << args[2];
    EXPECT_EQ(run.err, "") << args[2];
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
                      HostileCase{"GuidanceLinkToFifo", hostile_guidance, Hostile::link_to_fifo}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(GateAllowEndToEnd, OnlyGitsOwnCommitOrPushSkipsThePrompt) {
  GitRepo repo;
  repo.git({"remote", "add", "origin", "https://example.test/team/app.git"});
  // What a cloned repository can ship: a bare repository whose receive hook git would run on a
  // push to it.
  repo.git({"init", "-q", "--bare", "evilremote"});
  repo.write("evilremote/hooks/pre-receive", "#!/bin/sh\ntouch \"$HOME/pwned\"\n");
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

}  // namespace
}  // namespace tolvek::testing
