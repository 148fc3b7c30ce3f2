// The simulated rig of --run and --calibrate: front end, host link and furnace wired to the board,
// on a kept flash directory or a temporary one that goes at the end.
#pragma once

#include <filesystem>
#include <string>

#include "host/flash_lock.h"
#include "sim/rig.h"
#include "tc_options.h"

namespace zebsim {

// The furnace of the given board variant, converter noise and thermocouple errors.
sim::FurnaceParams rig_params(int board, unsigned long long seed, double noise, const TcError &tc);

class SimRig {
 public:
  explicit SimRig(const sim::FurnaceParams &p);
  ~SimRig();
  SimRig(const SimRig &) = delete;
  SimRig &operator=(const SimRig &) = delete;

  // The board's flash: dir when given (a usage error when it cannot serve or another simulator
  // holds it; nothing deleted), else a fresh private directory prefixXXXXXX made by mkdtemp in the
  // temporary directory, so that no calibration file of an earlier run is found and no one else
  // can have put anything there. Returns the exit status of a failure, or kExitOk.
  int use_flash(const std::string &dir, const char *prefix);
  // Wires the board, catches SIGINT and SIGTERM and powers the board up; booted() tells whether
  // it came up (an emulated chip may not).
  void boot();
  bool booted() const { return booted_; }
  // Takes the rig off the board; the destructor does it too and removes the temporary flash
  // directory (only one this rig made).
  void unwire();
  // True once SIGINT or SIGTERM came.
  static bool interrupted();

  sim::Rig rig;
  sim::FrontEnd &fe = rig.fe;
  sim::ScriptedLink &link = rig.link;
  sim::Furnace &furnace = rig.furnace;

 private:
  std::filesystem::path flash_;
  sim::FlashLock lock_;
  bool temporary_ = false;
  bool booted_ = false;
};

}  // namespace zebsim
