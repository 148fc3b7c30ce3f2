// Benchmark of a whole simulated hour as zeb-sim --run does it: host session, firmware, board and
// furnace in one process on the virtual clock. The counter sim_per_wall is simulated seconds per
// wall second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/program_file.h"
#include "client/session.h"
#include "sim/rig.h"
#include "tools/common/sim_transport.h"

namespace {

// 35 min of ramp and 30 min of hold, cut to exactly one hour by the time limit.
const char kHour[] =
    "PA 15\nCODE 28 0.05\nTP0\nPROGRAM\nMEASUREON\nRATE 5 K/min\nTO 200\nHOLD 30 min\nFINISH\n";

void FurnaceHour(benchmark::State &state) {
  zeb::Program program;
  std::vector<std::string> errors;
  if (!zeb::parse_program(kHour, "hour.zeb", program, errors)) {
    state.SkipWithError("the program does not parse");
    return;
  }
  char tmpl[] = "/tmp/zeb-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("no temporary flash directory");
    return;
  }
  double simulated = 0;
  for (auto _ : state) {
    sim::RigOptions ro;
    ro.furnace = true;
    ro.furnace_params.noise_units = 0.002;
    ro.flash_dir = tmpl;
    sim::Rig rig(ro);
    rig.boot();
    zeb::SimTransport t(rig.link);
    zeb::Session s(t, nullptr);
    s.lines(0.5);
    zeb::RunOptions o;
    o.max_time_s = 3600;
    o.progress_every_s = 0;
    zeb::RunResult r = s.run(program, o);
    if (r.end != zeb::RunEnd::MaxTime) {
      state.SkipWithError(
          ("the run ended: " + std::string(zeb::to_string(r.end)) + " " + r.error).c_str());
      break;
    }
    simulated += rig.now_us() / 1e6;
  }
  state.counters["sim_per_wall"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}
BENCHMARK(FurnaceHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
