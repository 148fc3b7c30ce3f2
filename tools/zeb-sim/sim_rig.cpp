// The simulated rig of --run and --calibrate: the flash directory, the wiring and the signals.
#include "sim_rig.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <system_error>

#include "emu_hook.h"
#include "host/board.h"
#include "node_engine.h"
#include "session.h"

namespace zebsim {

namespace {

volatile sig_atomic_t g_interrupted = 0;
void on_signal(int) {
  g_interrupted = 1;
  emu_interrupted = 1;
}

}  // namespace

sim::FurnaceParams rig_params(int board, unsigned long long seed, double noise, const TcError &tc) {
  sim::FurnaceParams fp;
  fp.device = board;
  fp.seed = seed;
  fp.noise_units = noise;
  apply_tc_error(tc, fp);
  return fp;
}

// The board with the furnace from power-up; the flash directory comes with use_flash().
static sim::RigOptions with_furnace(const sim::FurnaceParams &p) {
  sim::RigOptions o;
  o.furnace = true;
  o.furnace_params = p;
  return o;
}

SimRig::SimRig(const sim::FurnaceParams &p) : rig(with_furnace(p)) {}

SimRig::~SimRig() {
  unwire();
  lock_.release();
  std::error_code ec;
  if (temporary_) std::filesystem::remove_all(flash_, ec);
}

int SimRig::use_flash(const std::string &dir, const char *prefix) {
  if (!dir.empty()) {
    if (!prepare_flash(dir, lock_)) return kExitUsage;
    flash_ = dir;
    return kExitOk;
  }
  // A name that others can guess could be theirs, made first with links in it: mkdtemp makes a
  // new directory, mode 0700, or fails.
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string name = (tmp / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(&name[0])) {
    fprintf(stderr, "zeb-sim: %s: cannot create the flash directory: %s\n", name.c_str(),
            strerror(errno));
    return kExitFailure;
  }
  flash_ = name;
  temporary_ = true;
  std::string err;
  if (!lock_.take(name, err)) {
    fprintf(stderr, "zeb-sim: %s: %s\n", name.c_str(), err.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

void SimRig::boot() {
  rig.use_flash_dir(flash_.string());

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  booted_ = board_boot();
}

void SimRig::unwire() {
  board_shutdown();
  rig.unwire();
}

bool SimRig::interrupted() { return g_interrupted != 0; }

}  // namespace zebsim
