// The Codex CLI rollout walk on a large rollout named by TOLVEK_BENCH_ROLLOUT (see
// scripts/bench_codex_walk.sh, which also times `cat` on the same file): as the tool walks it, with
// helpers only where processors are idle; alone, on the walk's own thread; and with three helpers
// whatever the load. CPU time counts every thread of the process. Reports the peak resident memory
// of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include "agents/codex_agent_internal.hpp"
#include "core/line_sieve.hpp"

namespace {

void codex_rollout_walk(benchmark::State& state, const tolvek::core::LineSieve::Options& options) {
  const char* path = std::getenv("TOLVEK_BENCH_ROLLOUT");
  if (!path || !*path) {
    state.SkipWithError("set TOLVEK_BENCH_ROLLOUT to a rollout file");
    return;
  }
  for (auto _ : state) {
    auto walk = tolvek::agents::codex_agent::walk_session(path, options);
    if (!walk) state.SkipWithError("the walk gave nothing");
    benchmark::DoNotOptimize(walk);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CodexRolloutWalk(benchmark::State& state) { codex_rollout_walk(state, {}); }
void BM_CodexRolloutWalkAlone(benchmark::State& state) {
  codex_rollout_walk(state, {.least_size = static_cast<std::size_t>(-1)});
}
void BM_CodexRolloutWalkThreeHelpers(benchmark::State& state) { codex_rollout_walk(state, {.helpers = 3}); }

BENCHMARK(BM_CodexRolloutWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_CodexRolloutWalkAlone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);
BENCHMARK(BM_CodexRolloutWalkThreeHelpers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);

}  // namespace
