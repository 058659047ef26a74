// The Claude Code transcript walk on a generated transcript at the 50 MB cap, each view's walk
// against `cat FILE > /dev/null` timed in the same run, with the process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agents/claude_agent.hpp"
#include "agents/claude_agent_internal.hpp"

namespace {

namespace fs = std::filesystem;
using tolvek::agents::claude_walk_session;

// Rows shaped like Claude Code's: per API response a text row and a tool_use row carrying the
// same message id and usage, the tool result with a long output, and bookkeeping rows.
const fs::path& transcript_at_cap() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / ("tolvek-bench-transcript-" + std::to_string(::getpid()) + ".jsonl");
    std::ofstream out(p, std::ios::binary);
    const std::string head =
        R"({"parentUuid":"6f1c","isSidechain":false,"userType":"external","cwd":"/home/u/src/app",)"
        R"("sessionId":"0b7e1c52-7a4d-4f0e-9b1a-3c2d4e5f6a7b","version":"2.1.349","gitBranch":"main",)";
    std::size_t written = 0;
    for (int i = 0;; ++i) {
      const std::string id = std::to_string(i);
      const std::string usage =
          R"("usage":{"input_tokens":5,"cache_creation_input_tokens":120,"cache_read_input_tokens":40000,"output_tokens":300,"service_tier":"standard"})";
      std::string rows;
      rows +=
          head + R"("type":"assistant","requestId":"req_)" + id + R"(","message":{"id":"msg_)" + id +
          R"(","type":"message","role":"assistant","model":"claude-sonnet-4-6","content":[{"type":"text","text":")" +
          std::string(1200, 't') + R"("}],)" + usage + R"(},"uuid":"a)" + id + "\"}\n";
      rows +=
          head + R"("type":"assistant","requestId":"req_)" + id + R"(","message":{"id":"msg_)" + id +
          R"(","type":"message","role":"assistant","model":"claude-sonnet-4-6","content":[{"type":"tool_use","id":"toolu_)" +
          id + R"(","name":")" + (i % 2 ? "Bash" : "Edit") + R"(","input":{"file_path":"/home/u/src/app/m)" +
          std::to_string(i % 300) +
          R"(.py","command":"pytest -q tests/unit","old_string":"x = 1","new_string":"x = 2"}}],)" + usage +
          R"(},"uuid":"b)" + id + "\"}\n";
      rows += head + R"("type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" + id +
              R"(","type":"tool_result","content":")" + std::string(3000, 'o') +
              R"(\nline two \u00e9\n","is_error":false}]},"toolUseResult":{"stdout":")" + std::string(1500, 's') +
              R"("},"uuid":"c)" + id + "\"}\n";
      rows +=
          R"({"type":"attachment","attachment":{"type":"hook_success","content":")" + std::string(400, 'h') + "\"}}\n";
      if (written + rows.size() > tolvek::agents::MAX_SESSION_BYTES) break;
      out << rows;
      written += rows.size();
    }
    return p;
  }();
  return path;
}

void report_peak(benchmark::State& state) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(transcript_at_cap())));
}

void BM_CatTranscript(benchmark::State& state) {
  const std::string cmd = "cat '" + transcript_at_cap().string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
  }
  set_bytes(state);
}
BENCHMARK(BM_CatTranscript)->Unit(benchmark::kMillisecond)->UseRealTime();

// The telemetry view walks with the governed memory keys; the digest view without.
void BM_WalkTranscriptTelemetryView(benchmark::State& state) {
  for (auto _ : state) {
    auto walk = claude_walk_session(transcript_at_cap(), std::set<std::string>{});
    if (!walk || walk->valid_entries == 0) state.SkipWithError("walk failed");
    benchmark::DoNotOptimize(walk->histogram.result());
  }
  set_bytes(state);
  report_peak(state);
}
BENCHMARK(BM_WalkTranscriptTelemetryView)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WalkTranscriptDigestView(benchmark::State& state) {
  for (auto _ : state) {
    auto walk = claude_walk_session(transcript_at_cap());
    if (!walk || walk->valid_entries == 0) state.SkipWithError("walk failed");
    benchmark::DoNotOptimize(walk->trace_agg.finalize());
  }
  set_bytes(state);
  report_peak(state);
}
BENCHMARK(BM_WalkTranscriptDigestView)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
