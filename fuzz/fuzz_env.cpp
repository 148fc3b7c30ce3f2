// The fuzz targets' board and the safety invariants they check after every step.
#include "fuzz_env.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "core/string_stats.h"
#include "host/flash.h"
#include "src/ZEB_board.h"
#include "src/ad_da.h"
#include "src/period.h"

namespace fuzzenv {

void boot(Env &env) {
  env.rig.boot();
  env.flash_ops_after_boot = sim::flash().ops;
}

static void fail(const char *what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

Env &fresh_board() {
  static Env *env = [] {
    char tmpl[] = "/tmp/zeb-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) fail("no temporary flash directory");
    sim::RigOptions o;
    o.flash_dir = tmpl;
    return new Env(o);
  }();
  if (sim::flash().ops != env->flash_ops_after_boot) {
    std::error_code ec;
    for (auto &entry : std::filesystem::directory_iterator(env->flash_dir, ec))
      std::filesystem::remove_all(entry.path(), ec);
  }
  env->rig.renew();
  return *env;
}

// The heater's drive as the DAC puts it out, in front-end units; full power is 5 units, and a
// calibration may correct it by a little only.
static double heater_units(uint32_t code) {
  return ((code - CONV_HALF_CODE) / CONV_HALF_CODE + DAC_OUTPUT_OFFSET) * CONV_FULL_SCALE;
}
static const double kHeaterTop = 5.25, kHeaterOffSlack = 0.05;
// One DAC step, for the rounding of the output to a code.
static const double kDacStep = CONV_FULL_SCALE / CONV_HALF_CODE;

// `permission` is the heater permission the step's measurement and outputs ran with: a program
// entry later in the same step may change it, and that change acts from the next step on.
static void check_after_step(Env &env, int permission) {
  sim::Board &b = sim::board();
  if (!(hpower >= 0.0 && hpower <= 1.0)) fail("heater power outside 0..1 or not a number");
  if (permission == 0 && hpower != 0.0) fail("heater power without permission");
  if (permission != 1 && !b.level[PIN_POWER_N]) fail("power switch on without permission 1");
  // Whatever the calibration file held: the drive within the heater's range, and at zero
  // (within the calibration's room) while there is no permission.
  double drive = heater_units(env.fe.dac_code[0]);
  if (drive < -kHeaterOffSlack - kDacStep || drive > kHeaterTop + kDacStep)
    fail("heater drive outside the heater's range");
  if (permission == 0 && drive > kHeaterOffSlack + kDacStep)
    fail("heater drive above zero without permission");
}

void check_between_passes(Env &env) {
  if (programpointer < 0 || programpointer >= PROGRAM_SIZE) fail("program pointer outside table");
  if (programfillpointer < 0 || programfillpointer >= PROGRAM_SIZE)
    fail("fill pointer outside table");
  if (inttime < 1) fail("inttime below 1");
  if (lagpointer < 0 || lagpointer > 19) fail("lag pointer outside window");
  for (uint32_t code : env.fe.dac_code)
    if (code > 262143) fail("DAC code out of range");
  if (core::live_string_buffers() != 0) fail("text strings left allocated between passes");
  if (!env.fe.breaches.empty()) {
    fprintf(stderr, "%s\n", env.fe.breaches.front().c_str());
    fail("bus rule breach");
  }
}

bool checked_pass(Env &env) {
  try {
    time_onestep();
    bool stepped = dostepp != 0;
    int permission = poweron;
    onestep();
    if (stepped) check_after_step(env, permission);
    main_step();
    get_ads();
    sleep_us(10);
  } catch (const sim::Reboot &) {
    sim::boot();
    return false;
  }
  check_between_passes(env);
  return true;
}

}  // namespace fuzzenv
