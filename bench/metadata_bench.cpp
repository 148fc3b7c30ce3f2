// Benchmark of a CSV's metadata: setting N distinct keys, as reading N "# key: value" lines does.
// Time grows with the keys, not their square (80 000 of them took 16 s when each set searched
// the keys before it).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/metadata.h"

namespace {

void MetadataSetDistinctKeys(benchmark::State &state) {
  std::vector<std::string> keys;
  for (int64_t i = 0; i < state.range(0); ++i) keys.push_back("key" + std::to_string(i));
  for (auto _ : state) {
    zeb::Metadata m;
    for (const std::string &k : keys) m.set(k, "value");
    benchmark::DoNotOptimize(m.get("key0"));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(MetadataSetDistinctKeys)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
