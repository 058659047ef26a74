// Speed of what a polled `session context` pays for on Claude Code: streaming the user's
// ~/.claude.json (tens to hundreds of MB) for two server sections, and classifying tool calls.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "agents/session_digest.hpp"
#include "core/json.hpp"
#include "core/json_pick.hpp"

namespace {

namespace fs = std::filesystem;
using tolvek::core::Value;

// About 64 MB shaped like a long-used ~/.claude.json: many projects, each with a long history of
// pasted prompts, and the servers of one project near the end.
const fs::path& user_config() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / ("tolvek-bench-claude-" + std::to_string(::getpid()) + ".json");
    std::ofstream out(p, std::ios::binary);
    out << R"({"numStartups": 812, "mcpServers": {"github": {"command": "npx", "args": ["-y", "gh-mcp"]}}, "projects": {)";
    std::size_t written = 0;
    for (int i = 0; written < (64u << 20); ++i) {
      std::string project = "\"/home/u/src/p" + std::to_string(i) + "\": {\"history\": [";
      for (int h = 0; h < 40; ++h) {
        project += R"({"display": "Refactor the payment module so that retries back off \u00e9 and log )" +
                   std::string(900, 'x') + R"(", "pastedContents": {"1": {"id": 1, "type": "text"}}},)";
      }
      project += R"({}], "allowedTools": [], "mcpServers": {}, "lastCost": 1.25},)";
      out << project;
      written += project.size();
    }
    out << R"("/home/u/src/target": {"mcpServers": {"tolvek": {"command": "tolvek", "args": ["mcp", "serve"]}}}}})";
    return p;
  }();
  return path;
}

void BM_PickServerSectionsFromLargeUserConfig(benchmark::State& state) {
  const fs::path& path = user_config();
  const std::vector<tolvek::core::JsonMemberPath> paths = {{"mcpServers"},
                                                           {"projects", "/home/u/src/target", "mcpServers"}};
  for (auto _ : state) {
    auto picked = tolvek::core::pick_json_members(path, paths);
    if (!picked || !picked->members[1]) state.SkipWithError("server section not found");
    benchmark::DoNotOptimize(picked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_PickServerSectionsFromLargeUserConfig)->Unit(benchmark::kMillisecond);

void BM_ClassifyToolCalls(benchmark::State& state) {
  namespace sd = tolvek::agents::session_digest;
  const Value calls[] = {
      {{"file_path", "/repo/src/payments/retry.py"}},
      {{"command", "pytest tests/payments -q"}},
      {{"pattern", "def retry"}},
      {{"file_path", "/repo/src/payments/backoff.py"}, {"old_string", "a"}, {"new_string", "b"}},
  };
  const char* names[] = {"Read", "Bash", "Grep", "Edit"};
  for (auto _ : state) {
    sd::TraceAgg agg;
    for (int i = 0; i < 1000; ++i) sd::classify_tool(names[i % 4], calls[i % 4], agg);
    benchmark::DoNotOptimize(agg.finalize());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_ClassifyToolCalls);

// What an adapter's walk pays per session log line today: one transcript-like line (an assistant
// turn with usage and a tool call) parsed to a value, about 2 KB.
void BM_ParseTranscriptLine(benchmark::State& state) {
  const std::string line =
      R"({"parentUuid":"6f1c","isSidechain":false,"userType":"external","cwd":"/home/u/src/app","sessionId":"0b7e",)"
      R"("version":"2.0.1","type":"assistant","message":{"id":"msg_01","type":"message","role":"assistant",)"
      R"("model":"claude-sonnet-4-6","content":[{"type":"text","text":")" +
      std::string(1200, 't') +
      R"("},{"type":"tool_use","id":"toolu_01","name":"Edit","input":{"file_path":"/home/u/src/app/a.py",)"
      R"("old_string":"x = 1","new_string":"x = 2"}}],"usage":{"input_tokens":5,"cache_creation_input_tokens":120,)"
      R"("cache_read_input_tokens":40000,"output_tokens":300}},"timestamp":"2026-01-01T00:00:00Z"})";
  for (auto _ : state) benchmark::DoNotOptimize(tolvek::core::parse_json(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ParseTranscriptLine);

}  // namespace
