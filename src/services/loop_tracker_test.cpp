/*
 * Checks how a session finds its change: identity from arguments and environment, the pointer key
 * built from it, the pointer file stored under that key, and the two resolvers that read it. The
 * fixture clears the identity variables and gives each test a repository, so pointers and ledgers
 * are real files there. Tests seed the state with write_pointer or mark_milestone, then assert on
 * the resolved value and often on which files remain. Where time matters, a fixed now is passed in
 * and file times are moved, so nothing sleeps.
 */
#include "services/loop_tracker.hpp"

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "services/ledger_service.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::loop_tracker {
namespace {

using testing::GitRepo;
using testing::ScopedEnv;

// Has to cover each variable session_identity can read in these tests, including the one codex-cli
// names in its agent row; one left set in the developer's shell would change the expected keys.
constexpr const char* kIdentityVars[] = {"TOLVEK_AGENT", "TOLVEK_LOOP_SESSION_ID", "TOLVEK_SESSION_ID",
                                         "CODEX_THREAD_ID"};

// Each test starts from an environment without any identity variable.
class LoopIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kIdentityVars) env.unset(name);
  }
  ScopedEnv env;
  GitRepo repo;
};

// Backdates the file, because read_pointer judges age by modification time. Pass the same now to
// both, or the boundary cases drift by the time elapsed between the calls.
void set_age(const fs::path& path, core::TimePoint now, std::chrono::seconds age) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(now - age));
}

// One row of the identity table: environment and arguments in, identity and key out. An absent
// identity goes with the key "default".
struct IdentityCase {
  const char* name;
  std::map<std::string, std::string> environment;
  std::optional<std::string> agent;
  std::optional<std::string> session_id;
  std::optional<std::pair<std::string, std::string>> identity;
  std::string key;
};

TEST_F(LoopIdentityTest, IdentityAndPointerKey) {
  const std::vector<IdentityCase> cases = {
      {"launcher id wins over the argument",
       {{"TOLVEK_LOOP_SESSION_ID", "L1"}},
       "claude-code",
       "S1",
       std::make_pair("claude-code", "L1"),
       "claude-code-L1"},
      {"codex alias takes the thread id",
       {{"CODEX_THREAD_ID", "T9"}},
       "codex",
       std::nullopt,
       std::make_pair("codex-cli", "T9"),
       "codex-cli-T9"},
      {"other agents never take the thread id",
       {{"CODEX_THREAD_ID", "T9"}},
       "claude-code",
       std::nullopt,
       std::nullopt,
       "default"},
      {"codex without a thread id", {}, "codex-cli", std::nullopt, std::nullopt, "default"},
      {"session without agent", {}, std::nullopt, "S1", std::nullopt, "default"},
      {"empty agent falls back to the environment",
       {{"TOLVEK_AGENT", "claude-code"}},
       "",
       "S2",
       std::make_pair("claude-code", "S2"),
       "claude-code-S2"},
      {"session id from the environment",
       {{"TOLVEK_SESSION_ID", "E1"}},
       "Claude-Code ",
       std::nullopt,
       std::make_pair("claude-code", "E1"),
       "claude-code-E1"},
      {"slash and blank become hyphens",
       {},
       "claude-code",
       "a/b c",
       std::make_pair("claude-code", "a/b c"),
       "claude-code-a-b-c"},
      {"accented letters stay",
       {},
       "claude-code",
       "s\u00e9ance",
       std::make_pair("claude-code", "s\u00e9ance"),
       "claude-code-s\u00e9ance"},
  };
  for (const IdentityCase& c : cases) {
    // Fresh for each row, so that one row's variables do not leak into the next: the row without a
    // thread id follows rows that set it.
    ScopedEnv local;
    for (const auto& [name, value] : c.environment) local.set(name, value);
    // The identity keeps the session id as given, "a/b c", while the key checked next holds its
    // cleaned form.
    EXPECT_EQ(session_identity({c.agent, c.session_id}), c.identity) << c.name;
    EXPECT_EQ(resolve_pointer_key({c.agent, c.session_id}), c.key) << c.name;
  }
}

// "claude-code-" takes 12 of the 128 characters, leaving 116 for the x's. The final 1 or 2 stands
// at place 213 and is cut off, so both sessions share one key.
TEST_F(LoopIdentityTest, KeysAgreeingInTheirFirst128CharactersShareAPointer) {
  const std::string common(200, 'x');
  EXPECT_EQ(resolve_pointer_key({"claude-code", common + "1"}), resolve_pointer_key({"claude-code", common + "2"}));
  EXPECT_EQ(core::cp_length(resolve_pointer_key({"claude-code", common})), 128u);
}

TEST_F(LoopIdentityTest, LongMultiByteKeysStayWithinTheFileNameLimit) {
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\U0001D49C";  // a letter of four bytes
  // Cut to 128 characters, the key holds 12 ASCII bytes and 116 letters of four bytes, 476 bytes
  // in all. Shortening keeps 42 letters, 180 bytes, and adds a hyphen and 16 hash digits, for 197.
  const std::string key_a = resolve_pointer_key({"claude-code", wide + "a"});
  std::string other = wide;
  // Drops exactly one letter, since each takes four bytes; any other count would leave broken
  // UTF-8.
  other.replace(other.size() - 4, 4, "b");
  // The endings "a" and "b" both lie beyond the 128-character cut, so it is the leading Z that
  // makes the two keys differ.
  const std::string key_b = resolve_pointer_key({"claude-code", "Z" + other});
  EXPECT_LE(key_a.size(), POINTER_KEY_MAX_BYTES);
  EXPECT_NE(key_a, key_b);
  // A write and a read back show that the file system accepts the shortened name.
  write_pointer(repo.path(), key_a, "long-one", std::nullopt);
  ASSERT_TRUE(read_pointer(repo.path(), key_a));
  EXPECT_EQ((*read_pointer(repo.path(), key_a))["slug"], "long-one");
}

TEST_F(LoopIdentityTest, PointerFileIsASortedMappingInTheLoopFolder) {
  write_pointer(repo.path(), "claude-code-S1", "add-login", "S1");
  const fs::path path = paths::loop_pointer(repo.path(), "claude-code-S1");
  EXPECT_EQ(path.parent_path(), paths::loop_dir(repo.path()));
  EXPECT_EQ(path.filename().string().rfind(".active-", 0), 0u);
  const std::string text = *core::read_text(path);
  // Compares positions in the raw text, because parsing the YAML would lose the order of the keys.
  // The order is alphabetical, not the one in which write_pointer sets them.
  EXPECT_LT(text.find("created_at"), text.find("session_id"));
  EXPECT_LT(text.find("session_id"), text.find("slug"));
}

TEST_F(LoopIdentityTest, PointerExpiresStrictlyAfterItsLifetime) {
  // Both boundary checks use this one instant; reading the clock again could push the first
  // pointer past its limit.
  const core::TimePoint now = core::now();
  write_pointer(repo.path(), "default", "add-login", std::nullopt);
  const fs::path path = paths::loop_pointer(repo.path(), "default");

  set_age(path, now, std::chrono::seconds(POINTER_TTL_SECONDS));
  EXPECT_TRUE(read_pointer(repo.path(), "default", now));
  EXPECT_TRUE(fs::exists(path));

  // One second past the limit the read has a side effect as well: the file itself is deleted.
  set_age(path, now, std::chrono::seconds(POINTER_TTL_SECONDS + 1));
  EXPECT_FALSE(read_pointer(repo.path(), "default", now));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(LoopIdentityTest, UnusablePointersCountAsAbsentAndStay) {
  // Each content fails at a different point: a falsy slug, a mapping that is a list, a parse
  // error, and an empty document.
  const std::vector<std::pair<const char*, const char*>> contents = {
      {"empty slug", "slug: ''\n"}, {"a list", "- a\n- b\n"}, {"bad yaml", "slug: [unclosed\n"}, {"nothing", ""}};
  for (const auto& [name, content] : contents) {
    const fs::path path = paths::loop_pointer(repo.path(), "default");
    core::ensure_dir(path.parent_path());
    core::atomic_write(path, content);
    EXPECT_FALSE(read_pointer(repo.path(), "default")) << name;
    // Only age deletes a pointer; a fresh one with unusable content must be left on disk.
    EXPECT_TRUE(fs::exists(path)) << name;
  }
}

TEST_F(LoopIdentityTest, MintingSkipsInFlightAndUsedNumbers) {
  const core::TimePoint now = core::now();
  const std::string day = core::format_utc(now, "%Y%m%d");
  ledger_service::mark_milestone(repo.path(), "adhoc-" + day + "-1", "spec-approved");
  // Number 1 is in flight, while number 2 is sealed and is refused because its ledger file exists.
  // Together they cover both reasons for skipping, so 3 is the first free number.
  ledger_service::mark_milestone(repo.path(), "adhoc-" + day + "-2", "sealed");
  EXPECT_EQ(mint_adhoc_slug(repo.path(), now), "adhoc-" + day + "-3");
  // Minting only proposes a name: no ledger appears until something is recorded under it.
  EXPECT_FALSE(fs::exists(paths::ledger_jsonl(repo.path(), "adhoc-" + day + "-3")));
}

TEST_F(LoopIdentityTest, InteractiveResolverFallsBackToTheOneChangeInFlight) {
  ledger_service::mark_milestone(repo.path(), "add-login", "spec-approved");
  EXPECT_EQ(resolve_slug(repo.path(), {.allow_mint = false}), "add-login");

  // A second open change makes the choice ambiguous; with minting off the answer is nullopt and no
  // pointer may be left behind.
  ledger_service::mark_milestone(repo.path(), "fix-cache", "spec-approved");
  EXPECT_EQ(resolve_slug(repo.path(), {.allow_mint = false}), std::nullopt);
  EXPECT_FALSE(fs::exists(paths::loop_pointer(repo.path(), "default")));

  // Minting is on by default, so the same two open changes now lead to a new slug bound to the
  // default pointer. No identity is set, hence the null session_id checked below.
  const std::optional<std::string> minted = resolve_slug(repo.path());
  ASSERT_TRUE(minted);
  EXPECT_EQ(minted->rfind("adhoc-", 0), 0u);
  EXPECT_EQ((*read_pointer(repo.path(), "default"))["slug"], *minted);
  EXPECT_EQ((*read_pointer(repo.path(), "default"))["session_id"], nullptr);
}

TEST_F(LoopIdentityTest, InteractiveResolverOrder) {
  write_pointer(repo.path(), "default", "from-default", std::nullopt);
  EXPECT_EQ(resolve_slug(repo.path(), {.explicit_slug = "given"}), "given");
  // The session has an identity but no pointer of its own yet, so the default one answers; once
  // its own is written, that one takes precedence.
  EXPECT_EQ(resolve_slug(repo.path(), {.session_id = "S1", .agent = "claude-code"}), "from-default");
  write_pointer(repo.path(), "claude-code-S1", "own", "S1");
  EXPECT_EQ(resolve_slug(repo.path(), {.session_id = "S1", .agent = "claude-code"}), "own");
}

TEST_F(LoopIdentityTest, ExactResolverNeverUsesSharedFallbacks) {
  write_pointer(repo.path(), "default", "shared", std::nullopt);
  // Sets up both shared sources that resolve_slug would accept, the default pointer and a single
  // change in flight, so a nullopt proves that neither was used.
  ledger_service::mark_milestone(repo.path(), "only-change", "spec-approved");
  EXPECT_EQ(resolve_session_slug(repo.path(), {.session_id = "S1", .agent = "claude-code"}), std::nullopt);
  EXPECT_EQ(resolve_session_slug(repo.path(), {}), std::nullopt);
  write_pointer(repo.path(), "claude-code-S1", "own", "S1");
  EXPECT_EQ(resolve_session_slug(repo.path(), {.session_id = "S1", .agent = "claude-code"}), "own");
  EXPECT_EQ(resolve_session_slug(repo.path(), {.explicit_slug = "given"}), "given");
}

TEST_F(LoopIdentityTest, ClearingASlugRemovesOnlyItsPointers) {
  write_pointer(repo.path(), "claude-code-S1", "add-login", "S1");
  write_pointer(repo.path(), "default", "add-login", std::nullopt);
  write_pointer(repo.path(), "codex-cli-T1", "other", "T1");
  // Carries the pointer prefix, so the clearing code does open and parse it; the parse error must
  // neither stop the others from being removed nor delete this file.
  const fs::path broken = paths::loop_dir(repo.path()) / ".active-broken";
  core::atomic_write(broken, "slug: [unclosed\n");

  clear_pointers_for_slug(repo.path(), "add-login");

  EXPECT_FALSE(fs::exists(paths::loop_pointer(repo.path(), "claude-code-S1")));
  EXPECT_FALSE(fs::exists(paths::loop_pointer(repo.path(), "default")));
  EXPECT_TRUE(fs::exists(paths::loop_pointer(repo.path(), "codex-cli-T1")));
  EXPECT_TRUE(fs::exists(broken));
}

TEST_F(LoopIdentityTest, ClearingWithoutALoopFolderDoesNothing) {
  EXPECT_NO_THROW(clear_pointers_for_slug(repo.path(), "add-login"));
  // Clearing must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(paths::loop_dir(repo.path())));
}

}  // namespace
}  // namespace tolvek::services::loop_tracker
