// The Codex CLI rollout walk on a large rollout named by TOLVEK_BENCH_ROLLOUT (see
// scripts/bench_codex_walk.sh, which also times `cat` on the same file). Reports the peak
// resident memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include "agents/codex_agent_internal.hpp"

namespace {

void BM_CodexRolloutWalk(benchmark::State& state) {
  const char* path = std::getenv("TOLVEK_BENCH_ROLLOUT");
  if (!path || !*path) {
    state.SkipWithError("set TOLVEK_BENCH_ROLLOUT to a rollout file");
    return;
  }
  for (auto _ : state) {
    auto walk = tolvek::agents::codex_agent::walk_session(path);
    if (!walk) state.SkipWithError("the walk gave nothing");
    benchmark::DoNotOptimize(walk);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_CodexRolloutWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
