// Resolving the personal store's home runs on every store access: once the legacy tree is gone
// it must not depend on how much the store holds.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/personal_store.hpp"

namespace {

namespace fs = std::filesystem;

void BM_ResolveSettledStore(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("tolvek-bench-store-" + std::to_string(::getpid()));
  const fs::path memories = home / "user" / "memory";
  fs::create_directories(memories);
  for (int i = 0; i < state.range(0); ++i) std::ofstream(memories / ("m" + std::to_string(i) + ".md")) << "x";
  ::setenv("TOLVEK_HOME", home.c_str(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(tolvek::config::personal_store::rules_file());
  ::unsetenv("TOLVEK_HOME");
  fs::remove_all(home);
}
BENCHMARK(BM_ResolveSettledStore)->Arg(10)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
