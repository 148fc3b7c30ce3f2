// Fuzz target: arbitrary host traffic through the real framing, parser and dispatcher, interleaved
// with control steps and scans on the virtual clock.
//
// Input: a sequence of chunks, each [length][pause][length bytes]; the pause (in 100 ms units)
// passes on the clock before the chunk arrives, so that time-outs, the host-silence rule and
// ramps are reached too.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz_env.h"

// Bounds the work of one input: a pass takes at least 40 ms of board time and twenty conversions.
static const int kMaxPasses = 400;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::Env &env = fuzzenv::fresh_board();
  fuzzenv::boot(env);
  size_t at = 0;
  int passes = 0;
  while (at + 2 <= size && passes < kMaxPasses) {
    size_t len = data[at];
    uint64_t pause_us = (uint64_t)data[at + 1] * 100000;
    at += 2;
    if (len > size - at) len = size - at;
    sim::board().advance(pause_us);
    env.link.arrive(std::string(reinterpret_cast<const char *>(data + at), len),
                    sim::board().now_us);
    at += len;
    // Serve what arrived, one message per pass, as the loop does.
    do {
      fuzzenv::checked_pass(env);
      passes++;
    } while (env.link.pending() > 0 && passes < kMaxPasses);
  }
  for (int i = 0; i < 3; i++) fuzzenv::checked_pass(env);
  env.link.take();
  return 0;
}
