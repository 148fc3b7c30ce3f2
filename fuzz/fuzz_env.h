// The simulated board shared by the fuzz targets: reset to power-up before every input.
#pragma once

#include <string>

#include "sim/rig.h"

namespace fuzzenv {

// The rig every input runs on: its flash directory is kept from one input to the next.
struct Env {
  explicit Env(const sim::RigOptions &o) : rig(o) {}
  sim::Rig rig;
  sim::ScriptedLink &link = rig.link;
  sim::FrontEnd &fe = rig.fe;
  const std::string &flash_dir = rig.flash_dir();
  // Flash operations counted right after the last boot; any later operation (a save) means the
  // next input must start from an empty flash again.
  long flash_ops_after_boot = -1;
};

// A fresh board on the virtual clock with a scripted host link, the front end and a flash
// directory of its own, emptied when the last input changed it; the firmware is not booted yet.
Env &fresh_board();

// Boots the firmware and notes the flash state it leaves.
void boot(Env &env);

// One pass of the main loop in its own order, checking the board's safety invariants right after
// the control step; aborts on a breach. Returns false when the pass ended in a reboot.
bool checked_pass(Env &env);

// The invariants that hold between passes; aborts on a breach.
void check_between_passes(Env &env);

}  // namespace fuzzenv
