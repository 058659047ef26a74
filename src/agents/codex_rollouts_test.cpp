/*
 * Checks how the Codex agent code finds a rollout below the `sessions` folder of CODEX_HOME and
 * reads the working folder and session id from its first lines. The fixture points CODEX_HOME at a
 * temporary home, and the tests write small rollouts there with a chosen age before calling the
 * lookups. Two tests change CODEX_HOME midway and expect the next lookup to follow it, so the
 * variable must not be cached between calls.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "agents/codex_agent.hpp"
#include "agents/codex_agent_internal.hpp"
#include "core/value.hpp"
#include "support/test_support.hpp"

namespace tolvek::agents::codex_agent {
namespace {

using core::Value;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kIdA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kIdB = "bbbbbbbb-0000-4000-8000-000000000002";

// One session_meta record with its line end. Both arguments go into the JSON unescaped, so they
// must hold no quotes, backslashes or control characters.
std::string meta(const std::string& id, const std::string& cwd) {
  return R"({"timestamp":"t","type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" + cwd + R"("}})" + "\n";
}

// Lines that are not JSON, `bytes` in all.
std::string junk(std::size_t bytes) {
  std::string out;
  while (out.size() + 100 <= bytes) out += std::string(99, '#') + "\n";
  // The last line takes the 1 to 99 bytes left over, its newline included, so `bytes` must not be
  // a multiple of 100. For 250 the loop writes two lines of 100 bytes, and this adds 49 '#' and a
  // newline.
  return out + std::string(bytes - out.size() - 1, '#') + "\n";
}

class CodexDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("CODEX_HOME", home_.path().string()); }
  // A rollout `age` seconds old, named after `id`.
  fs::path rollout(const std::string& day, const std::string& id, const std::string& content, int age) {
    // The time in the name is the same for every rollout made here, so it tells nothing about age.
    const fs::path path = home_.path() / "sessions" / day / ("rollout-2026-01-01T00-00-00-" + id + ".jsonl");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    // Must follow the write, which sets the time itself. The stream above is a temporary, closed
    // at the end of its statement, so no late flush can undo the age.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return path;
  }
  // Declared before `env_`, so the folder outlives it: members are destroyed in reverse order.
  TempDir home_;
  ScopedEnv env_;
};

TEST_F(CodexDiscoveryTest, NewestRolloutOfThisRepositoryOnly) {
  const fs::path mine = rollout("2026/01/01", kIdA, meta(kIdA, "/repo"), 20);
  rollout("2026/01/02", kIdB, meta(kIdB, "/other"), 10);
  // The match is the older file (20 seconds against 10), so the working folder has to filter
  // before age decides.
  EXPECT_EQ(find_most_recent_session_file(std::string("/repo")), mine);
  EXPECT_EQ(find_most_recent_session_file(),
            home_.path() / "sessions/2026/01/02" / ("rollout-2026-01-01T00-00-00-" + std::string(kIdB) + ".jsonl"));
  // The folder is compared as exact text: a trailing slash, another case or a mere prefix does not
  // match.
  for (const char* other : {"/repo/", "/REPO", "/rep"})
    EXPECT_EQ(find_most_recent_session_file(std::string(other)), std::nullopt);
  // Without an id, or with an empty one, the lookup falls back to the newest rollout of the
  // folder.
  EXPECT_EQ(resolve_session_file("/repo", std::nullopt), mine);
  EXPECT_EQ(resolve_session_file("/repo", std::string()), mine);
  EXPECT_EQ(CodexAgentAdapter().get_session_id("/repo"), kIdA);
}

TEST_F(CodexDiscoveryTest, OnlyThe300NewestAreOpened) {
  // At 1000 seconds this is the oldest of 301 files, as the others are 1 to 300 seconds old. It
  // ranks just past the limit.
  rollout("d", kIdA, meta(kIdA, "/repo"), 1000);
  for (int i = 0; i < 300; ++i) {
    // 24 characters of prefix, 12 digits and the terminating null make 37.
    char id[37];
    std::snprintf(id, sizeof id, "cccccccc-0000-4000-8000-%012d", i);
    rollout("d", id, meta(id, "/other"), i + 1);
  }
  EXPECT_EQ(find_most_recent_session_file(std::string("/repo")), std::nullopt);
  // Removing the newest file moves the wanted one from rank 301 to 300, inside the limit.
  std::filesystem::remove(home_.path() /
                          "sessions/d/rollout-2026-01-01T00-00-00-cccccccc-0000-4000-8000-000000000000.jsonl");
  EXPECT_TRUE(find_most_recent_session_file(std::string("/repo")));
}

TEST_F(CodexDiscoveryTest, ExplicitIdDecidesAlone) {
  const fs::path mine = rollout("d", kIdA, meta(kIdA, "/repo"), 5);
  // An explicit id finds its rollout even when that was recorded in another folder.
  EXPECT_EQ(resolve_session_file("/elsewhere", std::string(kIdA)), mine);
  // /repo does have a rollout, but an unknown id must not fall back to it.
  EXPECT_EQ(resolve_session_file("/repo", std::string(kIdB)), std::nullopt);
  // Not UUID-shaped: never searched, never replaced by the newest rollout.
  for (const std::string bad : {"aaaaaaaa-0000-4000-8000-00000000001", "{aaaaaaaa-0000-4000-8000-000000000001}",
                                "../../etc/passwd", "*", "aaaaaaaa-0000-4000-8000-00000000000?"}) {
    EXPECT_EQ(resolve_session_file("/repo", bad), std::nullopt) << bad;
  }
  EXPECT_EQ(find_session_file_by_id(Value(12)), std::nullopt);
  // Upper-case hexadecimal passes the check and is matched as given.
  const std::string upper = "AAAAAAAA-0000-4000-8000-000000000001";
  // Only the lower-case file exists yet, so this lookup has to come before the next rollout is
  // written.
  EXPECT_EQ(find_session_file_by_id(Value(upper)), std::nullopt);
  const fs::path upper_file = rollout("d", upper, meta(upper, "/repo"), 1);
  EXPECT_EQ(find_session_file_by_id(Value(upper)), upper_file);
}

TEST_F(CodexDiscoveryTest, LinksOutOfTheSessionsFolderAreIgnored) {
  TempDir outside;
  const fs::path target = outside.path() / ("rollout-x-" + std::string(kIdA) + ".jsonl");
  std::ofstream(target) << meta(kIdA, "/repo");
  fs::create_directories(home_.path() / "sessions/d");
  // Two ways out of the folder are tried: a link to the file itself, and below it a link to the
  // folder that holds it.
  fs::create_symlink(target, home_.path() / "sessions/d" / target.filename());
  fs::create_directory_symlink(outside.path(), home_.path() / "sessions/linked");
  EXPECT_EQ(find_session_file_by_id(Value(kIdA)), std::nullopt);
  EXPECT_EQ(find_most_recent_session_file(std::string("/repo")), std::nullopt);
  // A sessions folder that is itself a link: rollouts in its target count.
  TempDir real_home;
  const fs::path inside = real_home.path() / "sessions" / target.filename();
  fs::create_directories(inside.parent_path());
  fs::copy_file(target, inside);
  TempDir linked_home;
  fs::create_directory_symlink(real_home.path() / "sessions", linked_home.path() / "sessions");
  env_.set("CODEX_HOME", linked_home.path().string());
  // The result keeps the path through the link and is not resolved to the real folder.
  EXPECT_EQ(find_session_file_by_id(Value(kIdA)), linked_home.path() / "sessions" / target.filename());
}

TEST_F(CodexDiscoveryTest, HeadReaders) {
  // A rollout's content and what the two readers should return for it. They differ: a JSON object
  // of another type ends the search for the cwd, while the search for the id goes on to later
  // records.
  struct Case {
    std::string content;
    std::optional<std::string> cwd;
    std::optional<std::string> id;
  };
  const std::string other = R"({"type":"event_msg","payload":{"type":"task_started"}})"
                            "\n";
  // A numeric id is returned as text (42 gives "42"), while false gives none. In the last case
  // only 40 bytes of the record lie within the head, which cuts it inside the "payload" key, so it
  // cannot be parsed.
  for (const Case& c : std::vector<Case>{
           {"\n   \n" + meta(kIdA, "/repo"), "/repo", kIdA},
           {"not json\n[1]\n" + meta(kIdA, "/repo"), "/repo", kIdA},
           {other + meta(kIdA, "/repo"), std::nullopt, kIdA},
           {R"({"type":"session_meta","payload":{"id":"","cwd":7}})"
            "\n" +
                meta(kIdB, "/x"),
            std::nullopt, kIdB},
           {R"({"type":"session_meta","payload":[]})"
            "\n"
            R"({"type":"session_meta","payload":{"id":42}})"
            "\n",
            std::nullopt, "42"},
           {R"({"type":"session_meta"})"
            "\n"
            R"({"type":"session_meta","payload":{"id":false}})"
            "\n",
            std::nullopt, std::nullopt},
           {"", std::nullopt, std::nullopt},
           // Only the head is read: lines that are not JSON do not lead the readers to the end.
           {junk(MAX_ROLLOUT_HEAD_BYTES - 4096) + meta(kIdA, "/repo"), "/repo", kIdA},
           {junk(MAX_ROLLOUT_HEAD_BYTES) + meta(kIdA, "/repo"), std::nullopt, std::nullopt},
           {junk(MAX_ROLLOUT_HEAD_BYTES - 40) + meta(kIdA, "/repo"), std::nullopt, std::nullopt},
       }) {
    // The file is named after kIdA in every case, so an expected kIdB, "42" or nothing shows that
    // the id comes from the content, not from the name.
    const fs::path path = rollout("h", kIdA, c.content, 1);
    EXPECT_EQ(rollout_cwd(path), c.cwd) << c.content;
    EXPECT_EQ(extract_session_id_from_file(path), c.id) << c.content;
    fs::remove(path);
  }
  EXPECT_EQ(rollout_cwd(home_.path() / "missing.jsonl"), std::nullopt);
}

// The home itself exists, but `sessions` is created only by rollout(), which is not called here.
TEST_F(CodexDiscoveryTest, WithoutASessionsFolderNothingIsFound) {
  EXPECT_EQ(find_most_recent_session_file(std::string("/repo")), std::nullopt);
  EXPECT_EQ(find_session_file_by_id(Value(kIdA)), std::nullopt);
  EXPECT_EQ(CodexAgentAdapter().get_session_id("/repo"), std::nullopt);
}

TEST_F(CodexDiscoveryTest, EmptyCodexHomeSearchesBelowTheCurrentFolder) {
  const fs::path mine = rollout("d", kIdA, meta(kIdA, "/repo"), 1);
  env_.set("CODEX_HOME", "");
  EXPECT_EQ(find_most_recent_session_file(std::string("/repo")), std::nullopt);
  // Kept as a named object so that the changed working folder lasts until the test ends.
  testing::ScopedCwd cwd(home_.path());
  // The path comes back relative to the current folder, not made absolute.
  EXPECT_EQ(find_most_recent_session_file(std::string("/repo")), fs::path("sessions/d") / mine.filename());
}

}  // namespace
}  // namespace tolvek::agents::codex_agent
