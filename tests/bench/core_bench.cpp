// Speed of the value layer on documents of the size the tool meets: a large rules file read
// from YAML, and a large value written as JSON.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.hpp"
#include "core/yaml.hpp"

namespace {

using tolvek::core::Value;

// About 1 MB of rules-like YAML: block mappings, lists, quoted and multi-line text, numbers.
const std::string& rules_document() {
  static const std::string text = [] {
    std::string out = "version: 2\nrules:\n";
    for (int i = 0; out.size() < (1u << 20); ++i) {
      const std::string n = std::to_string(i);
      out += "- id: rule-" + n + "\n";
      out += "  title: 'Keep module " + n + " free of direct database access'\n";
      out += "  status: active\n  severity: " + std::string(i % 3 ? "warning" : "error") + "\n";
      out += "  enabled: yes\n  weight: " + std::to_string(i % 7) + ".5\n  priority: " + n + "\n";
      out +=
          "  description: |\n    Services in this module talk to storage through the repository layer.\n"
          "    Direct queries bypass caching and auditing.\n";
      out += "  paths:\n  - src/module_" + n + "/**\n  - \"!src/module_" + n + "/tests/**\"\n";
      out += "  tags: [architecture, storage, layer-" + std::to_string(i % 5) + "]\n";
      out += "  metadata:\n    owner: team-" + std::to_string(i % 11) + "\n    created: 2024-01-0" +
             std::to_string(1 + i % 9) + "\n    ratio: 0." + n + "\n    note: ~\n";
    }
    return out;
  }();
  return text;
}

void BM_LoadRulesYaml(benchmark::State& state) {
  const std::string& text = rules_document();
  for (auto _ : state) benchmark::DoNotOptimize(tolvek::core::load_yaml(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoadRulesYaml)->Unit(benchmark::kMillisecond);

void BM_DumpRulesYaml(benchmark::State& state) {
  const Value v = tolvek::core::load_yaml(rules_document());
  for (auto _ : state) benchmark::DoNotOptimize(tolvek::core::dump_yaml(v));
}
BENCHMARK(BM_DumpRulesYaml)->Unit(benchmark::kMillisecond);

void BM_DumpJson(benchmark::State& state) {
  const Value v = tolvek::core::load_yaml(rules_document());
  const auto style = static_cast<tolvek::core::JsonStyle>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = tolvek::core::dump_json(v, style);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DumpJson)
    ->Arg(static_cast<int>(tolvek::core::JsonStyle::Compact))
    ->Arg(static_cast<int>(tolvek::core::JsonStyle::Indent2))
    ->Unit(benchmark::kMillisecond);

void BM_ParseJson(benchmark::State& state) {
  const std::string text = tolvek::core::dump_json(tolvek::core::load_yaml(rules_document()));
  for (auto _ : state) benchmark::DoNotOptimize(tolvek::core::parse_json(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
