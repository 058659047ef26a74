/*
 * Checks how the loop state file is created, loaded, advanced and saved, and how task lists become
 * waves. Most tests call start() first, since advance() and the counters need an existing state,
 * and then compare both the returned value and what is on disk. Failure cases also check that
 * nothing was written or left behind. The last test runs several processes and threads against one
 * state file to show that updates are serialised.
 */
#include <gtest/gtest.h>

#include <thread>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/yaml.hpp"
#include "services/loop_tracker.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tolvek::services::loop_tracker {
namespace {

using testing::GitRepo;
using testing::ScopedEnv;

class LoopStateTest : public ::testing::Test {
 protected:
  // Cleared so that a start() without a session falls back to the "default" pointer, whatever
  // shell runs the tests.
  void SetUp() override {
    for (const char* name : {"TOLVEK_AGENT", "TOLVEK_LOOP_SESSION_ID", "TOLVEK_SESSION_ID", "CODEX_THREAD_ID"}) {
      env.unset(name);
    }
  }
  // Catches InvalidInput alone; another kind of exception escapes and fails the test. If nothing
  // is thrown, the placeholder text makes the comparison fail with a readable message.
  std::string message_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const core::InvalidInput& e) {
      return e.what();
    }
    return "<no core::InvalidInput>";
  }
  // Keeps the map's own order, so comparing the result checks where the keys stand and not just
  // that they exist.
  std::vector<std::string> keys_of(const Value& map) {
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
    return keys;
  }
  ScopedEnv env;
  GitRepo repo;
};

// The pointer key joins agent and session as "claude-code-S1". Loading must give back exactly what
// start() returned, which holds because save() stamps updated_at on the caller's state before
// writing it.
TEST_F(LoopStateTest, StartCreatesAFreshStateAndBindsTheSession) {
  const Value state = start(repo.path(), "add-login", {"claude-code", "S1"});
  EXPECT_EQ(keys_of(state), (std::vector<std::string>{"slug", "loop", "waves", "review", "updated_at"}));
  EXPECT_EQ(state["loop"], "spec");
  EXPECT_EQ(state["review"], (Value{{"round", 0}, {"clean", false}}));
  EXPECT_EQ(*load(repo.path(), "add-login"), state);
  const auto pointer = read_pointer(repo.path(), "claude-code-S1");
  ASSERT_TRUE(pointer);
  EXPECT_EQ((*pointer)["slug"], "add-login");
  EXPECT_EQ((*pointer)["session_id"], "S1");
}

TEST_F(LoopStateTest, StartRejectsUnacceptableSlugsBeforeWritingAnything) {
  for (const std::string slug : {"my change", "../../x", "a/b", "", "UPPER"}) {
    EXPECT_EQ(message_of([&] { start(repo.path(), slug); }),
              "invalid slug: " + core::quoted_form(std::string_view(slug)))
        << slug;
  }
  // A slug containing an apostrophe is quoted with double quotes in the message.
  EXPECT_EQ(message_of([&] { start(repo.path(), "it's"); }), "invalid slug: \"it's\"");
  // The slug check comes before locking and saving, so not even the loop folder may exist, nor a
  // file beside the repository from the slug with "..".
  EXPECT_FALSE(fs::exists(paths::loop_dir(repo.path())));
  EXPECT_FALSE(fs::exists(repo.path().parent_path() / "x.yaml"));
}

// Starting twice must not reset progress: phase, waves and block counter all survive. Only the
// pointer and the timestamp are renewed.
TEST_F(LoopStateTest, StartAgainKeepsTheStateAndRefreshesThePointer) {
  start(repo.path(), "add-login");
  const fs::path tasks = repo.write("tasks.md", "- [ ] **W1-T1** first\n");
  advance(repo.path(), "add-login", {"review", tasks});
  record_gate_block(repo.path(), "add-login", "review");
  const fs::path pointer = paths::loop_pointer(repo.path(), "default");
  // Moved back five hours so that the rewrite by the second start() gives a clearly later time.
  fs::last_write_time(pointer, fs::last_write_time(pointer) - std::chrono::hours(5));
  const auto before = fs::last_write_time(pointer);

  const Value again = start(repo.path(), "add-login");
  EXPECT_EQ(again["loop"], "review");
  EXPECT_EQ(again["waves"].size(), 1u);
  EXPECT_EQ(again["gate"]["fired"], 1);
  EXPECT_GT(fs::last_write_time(pointer), before);
}

// Covers a list, an empty file, plain text and broken YAML. Each one loads as nothing, and start()
// then replaces it with a fresh state in the spec phase.
TEST_F(LoopStateTest, UnusableStateFilesCountAsMissing) {
  for (const char* content : {"[]", "", "just text", "key: [unclosed"}) {
    const fs::path path = paths::loop_yaml(repo.path(), "add-login");
    core::ensure_dir(path.parent_path());
    core::atomic_write(path, content);
    EXPECT_FALSE(load(repo.path(), "add-login")) << content;
    EXPECT_EQ(start(repo.path(), "add-login")["loop"], "spec") << content;
  }
  // load() answers an unacceptable slug with nullopt, where start() and save() throw.
  EXPECT_FALSE(load(repo.path(), "../escape"));
}

TEST_F(LoopStateTest, AdvanceMessages) {
  EXPECT_EQ(message_of([&] { advance(repo.path(), "nothing-here"); }),
            "no loop state for 'nothing-here' \u2014 run `tolvek loop start nothing-here` first");
  start(repo.path(), "add-login");
  const fs::path tasks = repo.write("tasks.md", "- [x] **W1-T1** done\n");
  // Kept to prove that the failed calls below do not alter a byte. Each pairs one valid option
  // with one invalid one, so a change applied halfway would show up.
  const std::string before = *core::read_text(paths::loop_yaml(repo.path(), "add-login"));
  EXPECT_EQ(message_of([&] {
              advance(repo.path(), "add-login", {"deploy", tasks});
            }),
            "unknown loop 'deploy' (valid: spec, implement, review, commit)");
  // The second line looks like a task but starts with a star, and the pattern accepts only a dash.
  const fs::path empty = repo.write("empty.md", "nothing to see\n* **W1-T1** star bullet\n");
  EXPECT_EQ(message_of([&] {
              advance(repo.path(), "add-login", {"implement", empty});
            }),
            "no wave tasks found in " + empty.string());
  EXPECT_EQ(*core::read_text(paths::loop_yaml(repo.path(), "add-login")), before);
}

// No order of phases is enforced: commit can go straight back to spec. An advance without options
// keeps the phase yet still removes the counter.
TEST_F(LoopStateTest, AdvanceMovesAnyWayAndDropsTheCounter) {
  start(repo.path(), "add-login");
  EXPECT_EQ(advance(repo.path(), "add-login", {"commit", std::nullopt})["loop"], "commit");
  EXPECT_EQ(advance(repo.path(), "add-login", {"spec", std::nullopt})["loop"], "spec");
  record_gate_block(repo.path(), "add-login", "spec");
  const Value plain = advance(repo.path(), "add-login");
  EXPECT_FALSE(plain.contains("gate"));
  EXPECT_EQ(plain["loop"], "spec");
}

// Waves are not merged by id. W1-T1 was verified and becomes pending again, and W1-T2 disappears
// because the second list lacks it.
TEST_F(LoopStateTest, AdvanceReplacesTheWavesWhole) {
  start(repo.path(), "add-login");
  advance(repo.path(), "add-login", {std::nullopt, repo.write("a.md", "- [x] **W1-T1** a\n- [ ] **W1-T2** b\n")});
  const Value state =
      advance(repo.path(), "add-login", {std::nullopt, repo.write("b.md", "- [ ] **W1-T1** a again\n")});
  ASSERT_EQ(state["waves"].size(), 1u);
  EXPECT_EQ(state["waves"][0]["status"], "pending");
}

TEST_F(LoopStateTest, WavesParsedFromATasksFile) {
  struct Case {
    const char* line;
    std::optional<std::pair<std::string, std::string>> wave;  // id, status
    std::string acceptance;
  };
  // All lines go into one file, so those without a wave must be skipped without disturbing their
  // neighbours. The cases show that spaces around the dash and the bold id are optional, that a
  // cross means pending, and that a check mark at the end counts as done while staying in the
  // acceptance text.
  const std::vector<Case> cases = {
      {"- [x] **W2-T1 (api)** wire the endpoint", std::make_pair("W2-T1", "verified"), "wire the endpoint"},
      {"- [X] **W1-T1** capital box", std::make_pair("W1-T1", "verified"), "capital box"},
      {"  - [ ] **W1-T2** open box", std::make_pair("W1-T2", "pending"), "open box"},
      {"- \u2b1c **W3-T1** white square", std::make_pair("W3-T1", "pending"), "white square"},
      {"- \u274c **W3-T2** cross", std::make_pair("W3-T2", "pending"), "cross"},
      {"- \u2705 **W3-T3** check mark", std::make_pair("W3-T3", "verified"), "check mark"},
      {"- **W4-T1** done at the end \u2705", std::make_pair("W4-T1", "verified"), "done at the end \u2705"},
      {"-**W4-T2**tight", std::make_pair("W4-T2", "pending"), "tight"},
      {"* **W5-T1** star bullet", std::nullopt, ""},
      {"- W5-T2 not bold", std::nullopt, ""},
      {"- **W5-T3 (a) (b)** two notes", std::nullopt, ""},
      {"text - **W5-T4** not at the start", std::nullopt, ""},
  };
  std::string text;
  // Points into cases, which is not changed after this and so keeps the addresses valid.
  std::vector<const Case*> expected;
  for (const Case& c : cases) {
    text += std::string(c.line) + "\n";
    if (c.wave) expected.push_back(&c);
  }
  const Value waves = parse_waves_from_tasks(repo.write("tasks.md", text));
  ASSERT_EQ(waves.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(waves[i]["id"], expected[i]->wave->first) << expected[i]->line;
    EXPECT_EQ(waves[i]["status"], expected[i]->wave->second) << expected[i]->line;
    EXPECT_EQ(waves[i]["acceptance"], expected[i]->acceptance) << expected[i]->line;
  }
  // A missing task file is an empty list here; advance() is what turns an empty list into an
  // error.
  EXPECT_EQ(parse_waves_from_tasks(repo.path() / "missing.md"), Value::array());
}

// 117 letters and 3 spaces fill the limit of 120 exactly, so the cut drops every "b" and the trim
// then removes the spaces. In the reverse order, the trailing spaces would remain.
TEST_F(LoopStateTest, AcceptanceIsCutThenTrimmed) {
  const std::string description = std::string(117, 'a') + "   " + std::string(10, 'b');
  const Value waves = parse_waves_from_tasks(repo.write("tasks.md", "- **W1-T1** " + description + "\n"));
  EXPECT_EQ(waves[0]["acceptance"], std::string(117, 'a'));
}

TEST_F(LoopStateTest, FailedSaveLeavesNoTemporaryFile) {
  const fs::path path = paths::loop_yaml(repo.path(), "add-login");
  // The folder is not empty, so the file cannot simply take its place and the write has to fail.
  fs::create_directories(path / "blocker");  // a folder where the state file belongs
  Value state = Value{{"slug", "add-login"}};
  EXPECT_ANY_THROW(save(repo.path(), "add-login", state));
  // The temporary file would sit in the same folder as the state file, so that is where leftovers
  // are looked for.
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(fs::is_directory(path / "blocker"));
}

// A key the program does not know must survive both save() and advance(). It stays last because
// updated_at already exists and is overwritten in place.
TEST_F(LoopStateTest, SaveKeepsForeignKeysAndTheirPlace) {
  start(repo.path(), "add-login");
  const fs::path path = paths::loop_yaml(repo.path(), "add-login");
  Value state = core::load_yaml(*core::read_text(path));
  state["owner"] = "ana";
  save(repo.path(), "add-login", state);
  const Value advanced = advance(repo.path(), "add-login", {"implement", std::nullopt});
  EXPECT_EQ(advanced["owner"], "ana");
  EXPECT_EQ(keys_of(advanced), (std::vector<std::string>{"slug", "loop", "waves", "review", "updated_at", "owner"}));
}

// The second call for the same wave returns 0 because nothing changes any more, and the other wave
// stays pending.
TEST_F(LoopStateTest, MarkingAWaveVerifiedUpdatesTheState) {
  start(repo.path(), "add-login");
  advance(repo.path(), "add-login", {"implement", repo.write("t.md", "- [ ] **W1-T1** a\n- [ ] **W1-T2** b\n")});
  EXPECT_EQ(mark_wave_verified(repo.path(), "add-login", "W1-T2"), 1);
  EXPECT_EQ(mark_wave_verified(repo.path(), "add-login", "W1-T2"), 0);
  const Value state = *load(repo.path(), "add-login");
  EXPECT_EQ(state["waves"][0]["status"], "pending");
  EXPECT_EQ(state["waves"][1]["status"], "verified");
}

// Threads and forked processes counting blocks on one change at once: no count is lost.
TEST_F(LoopStateTest, ConcurrentCountersLoseNoUpdate) {
  // The state has to exist before the workers start, since blocks on a change without state are
  // not counted.
  start(repo.path(), "busy-change");
  constexpr int kProcesses = 3, kThreads = 3, kEach = 15;
  auto count_blocks = [&] {
    for (int i = 0; i < kEach; ++i) record_gate_block(repo.path(), "busy-change", "spec");
  };
  // Forked before any thread is started, because a child gets only the forking thread, and a lock
  // held by another one would stay locked in it forever.
  const std::vector<pid_t> children = tolvek::testing::fork_workers(0, kProcesses, [&](int) { count_blocks(); });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(count_blocks);
  for (auto& thread : threads) thread.join();
  tolvek::testing::expect_workers_succeed(children);
  // Three processes and three threads with 15 blocks each must add up to 90. Two writers reading
  // the same count would leave the total lower.
  EXPECT_EQ(gate_counter(repo.path(), "busy-change")["fired"], (kProcesses + kThreads) * kEach);
}

}  // namespace
}  // namespace tolvek::services::loop_tracker
