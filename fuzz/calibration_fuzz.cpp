// Fuzz target: an arbitrary calibration file loaded at start-up, then a few loop passes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::Env &env = fuzzenv::fresh_board();
  std::string path = env.flash_dir + "/calibr.dat";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  fuzzenv::boot(env);
  // The next input writes its own file.
  env.flash_ops_after_boot = -1;
  fuzzenv::check_between_passes(env);
  for (int i = 0; i < 3; i++) fuzzenv::checked_pass(env);
  env.link.take();
  return 0;
}
