// Benchmarks of the firmware's hot paths on the simulated board: one control step, the host-link
// step with and without a poll to answer, one loop pass with its twenty conversions, and the parser
// on a text line.
#include <benchmark/benchmark.h>

#include "client/protocol.h"
#include "host/board.h"
#include "sim/rig.h"
#include "src/ZEB_board.h"
#include "src/period.h"

namespace {

// The board with its link and front end, no flash, booted, its greeting taken.
struct Bench {
  sim::Rig rig;
  sim::ScriptedLink &link = rig.link;
  Bench() {
    rig.boot();
    link.take();
  }
};

void ControlStep(benchmark::State &state) {
  Bench bench;
  for (auto _ : state) {
    dostepp = 1;
    onestep();
    sim::board().advance(40000);
  }
}
BENCHMARK(ControlStep);

// The link half of a pass that has a poll to answer: the frame read, decoded and answered with a
// record.
void HostLinkPoll(benchmark::State &state) {
  Bench bench;
  const std::string poll = zeb::encode_frame(zeb::kCodePoll, 0);
  for (auto _ : state) {
    bench.link.arrive(poll, sim::board().now_us);
    main_step();
    benchmark::DoNotOptimize(bench.link.take());
  }
}
BENCHMARK(HostLinkPoll);

// The link half of the passes in between, which find nothing from the host.
void HostLinkIdle(benchmark::State &state) {
  Bench bench;
  for (auto _ : state) main_step();
}
BENCHMARK(HostLinkIdle);

void LoopPass(benchmark::State &state) {
  Bench bench;
  for (auto _ : state) sim::run_pass();
}
BENCHMARK(LoopPass);

void ParseTextLine(benchmark::State &state) {
  Bench bench;
  String line("RATE 0.00000016667");
  for (auto _ : state) benchmark::DoNotOptimize(interpret(line));
}
BENCHMARK(ParseTextLine);

}  // namespace

BENCHMARK_MAIN();
