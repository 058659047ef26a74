#include "core/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <thread>

#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

TEST(ProcessRun, ExitCodesAndOutput) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"true"}, 0, "", ""},
      {{"false"}, 1, "", ""},
      {{"sh", "-c", "printf out; printf err >&2; exit 7"}, 7, "out", "err"},
      {{"printf", "%s", "a b;$(x)"}, 0, "a b;$(x)", ""},  // arguments are never seen by a shell
  };
  for (const auto& c : cases) {
    auto r = run_process(c.argv);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.argv.back();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ProcessRun, StdinDataOrDevNull) {
  RunOptions with_data;
  with_data.stdin_data = std::string("hello\nworld\n");
  EXPECT_EQ(run_process({"cat"}, with_data).out, "hello\nworld\n");
  EXPECT_EQ(run_process({"cat"}).out, "");  // /dev/null: no hang
  RunOptions empty;
  empty.stdin_data = std::string();
  EXPECT_EQ(run_process({"cat"}, empty).out, "");
}

TEST(ProcessRun, LargeOutputBothStreamsAndLargeInput) {
  // Several MiB on both pipes at once and on stdin: a runner reading one pipe at a time would
  // deadlock here.
  RunOptions o;
  o.stdin_data = std::string(3 << 20, 'i');
  auto r = run_process({"sh", "-c", "head -c 4000000 /dev/zero; head -c 3000000 /dev/zero >&2; wc -c"}, o);
  ASSERT_TRUE(r.ok()) << r.err.size();
  EXPECT_EQ(r.out.size(), 4000000u + std::to_string(3 << 20).size() + 1);
  EXPECT_EQ(r.err.size(), 3000000u);
}

TEST(ProcessRun, ChildClosingStdinEarlyDoesNotKillTheRunner) {
  RunOptions o;
  o.stdin_data = std::string(8 << 20, 'x');
  auto r = run_process({"true"}, o);
  EXPECT_TRUE(r.ok());
}

TEST(ProcessRun, TimeoutKillsTheProcessGroup) {
  RunOptions o;
  o.timeout = std::chrono::milliseconds(200);
  // The grandchild holds the pipes open too; killing only the child would leave us waiting.
  auto r = run_process({"sh", "-c", "sleep 30 & sleep 30"}, o);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_FALSE(r.ok());
}

TEST(ProcessRun, NotStarted) {
  EXPECT_FALSE(run_process({"tolvek-no-such-program-xyz"}).started);
  EXPECT_FALSE(run_process({}).started);
  RunOptions o;
  o.cwd = "/nonexistent/folder/xyz";
  EXPECT_FALSE(run_process({"true"}, o).started);
}

TEST(ProcessRun, WorkingFolderAndEnvironment) {
  tolvek::testing::TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.env_set = {{"TOLVEK_T_SET", "v1"}};
  o.env_unset = {"HOME"};
  auto r = run_process({"sh", "-c", "pwd; echo \"$TOLVEK_T_SET\"; echo \"${HOME-unset}\""}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.out, dir.path().string() + "\nv1\nunset\n");
}

TEST(ProcessRun, ConcurrentCallsFromThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> outs(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &outs] {
      RunOptions o;
      o.stdin_data = std::to_string(i);
      outs[i] = run_process({"cat"}, o).out;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(outs[i], std::to_string(i));
}

TEST(ProcessGit, RunsGitInFolder) {
  tolvek::testing::GitRepo repo;
  auto r = run_git(repo.path(), {"rev-parse", "--is-inside-work-tree"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.out, "true\n");
}

TEST(ProcessWhich, FindsExecutables) {
  auto sh = which("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->is_absolute() || sh->has_parent_path());
  EXPECT_EQ(which("tolvek-no-such-program-xyz"), std::nullopt);
  EXPECT_EQ(which(""), std::nullopt);
  EXPECT_EQ(which("/bin/sh"), std::filesystem::path("/bin/sh"));
}

// Idle processors are counted among those this process may run on, whatever the machine's load.
TEST(ProcessProcessors, IdleOnesAreAmongTheUsableOnes) {
  const unsigned usable = usable_processors();
  EXPECT_GE(usable, 1U);
  EXPECT_LE(usable, std::max(std::thread::hardware_concurrency(), 1U));
  EXPECT_LE(idle_processors(), usable);
}

// The machine's processors less the load beyond this process (the larger of the tasks runnable
// now, this one aside, and the last minute's average), at most the usable ones; the usable ones
// when the text cannot be read.
TEST(ProcessProcessors, IdleOnesWeighTheLoadAsMakeDoes) {
  const struct {
    std::string_view loadavg;
    unsigned usable, online, idle;
  } cases[] = {
      {"0.52 0.58 0.59 1/455 12345\n", 8, 8, 7},
      {"0.00 0.58 0.59 1/455 12345\n", 8, 8, 8},
      {"0.52 0.58 0.59 4/455 99999\n", 8, 8, 5},
      {"3.90 0.58 0.59 1/455 12345\n", 8, 8, 4},
      {"13.63 18.74 12.89 19/271 22515\n", 8, 8, 0},
      {"7.20 1.00 1.00 2/300 1\n", 8, 8, 0},
      {"0.10 0.10 0.10 1/300 1\n", 4, 8, 4},
      {"6.00 0.10 0.10 1/300 1\n", 4, 8, 2},
      {"0.10 0.10 0.10 1/300 1\n", 1, 8, 1},
      {"", 6, 8, 6},
      {"garbage", 6, 8, 6},
      {"0.10 0.10 0.10 x/300 1\n", 6, 8, 6},
      {"-1 0.10 0.10 1/300 1\n", 6, 8, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::idle_processors(c.loadavg, c.usable, c.online), c.idle) << c.loadavg;
  }
}

}  // namespace
}  // namespace tolvek::core
