// Fuzz target: an arbitrary calibration file loaded at start-up, then a few loop passes without
// and with the heater permission.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "fuzz_env.h"
#include "src/ZEB_board.h"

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
  // Control steps without the heater permission, then with it and a set-point far above the
  // furnace, so that the file's DAC calibration meets both a drive of zero and full power; every
  // step's heater drive and power switch are checked against the permission and the heater's
  // range.
  for (int i = 0; i < 3; i++) fuzzenv::checked_pass(env);
  poweron = 1;
  temp = 400.0;
  for (int i = 0; i < 3; i++) fuzzenv::checked_pass(env);
  env.link.take();
  return 0;
}
