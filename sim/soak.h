// A long run of the board on the virtual clock: a looping temperature program, a host that polls a
// record every second, and checks that the set-point never jumps, the heater permission is never
// lost and memory does not grow.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

namespace sim {

struct SoakOptions {
  double days = 1.0;
  // The 64-bit microsecond timer at power-up; start just below 2^32 ms to cross both wraps early.
  uint64_t start_us = 0;
  // Called about once per simulated day with the days done, for progress reports.
  std::function<void(double)> progress;
};

struct SoakResult {
  uint64_t passes = 0;
  double simulated_days = 0;
  int ms_wraps = 0;
  int us_wraps = 0;
  int program_runs = 0;
  // Set-point moves larger than the ramp allows over the time that passed.
  int setpoint_jumps = 0;
  double worst_jump = 0;
  // Records that showed the heater permission withdrawn after one had shown it granted.
  uint64_t permission_lost = 0;
  // Heap in use at the end minus at the end of the first simulated hour, bytes (0 when unknown).
  long heap_growth = 0;
  bool ok() const { return setpoint_jumps == 0 && permission_lost == 0 && heap_growth < 65536; }
  std::string summary() const;
};

SoakResult run_soak(const SoakOptions &opt);

}  // namespace sim
