// One simulated rig: the board on the virtual clock with its host link, analogue front end and
// flash directory, and the furnace on the front end when one is wanted. Tests, fuzzers, the soak
// and the simulator build this instead of wiring the parts to the board by hand.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "host/board.h"
#include "host/scripted_link.h"
#include "sim/front_end.h"
#include "sim/furnace.h"

namespace sim {

struct RigOptions {
  // The furnace on the front end, from power-up, with these parameters; without it the inputs
  // read what the front end gives alone (add_furnace() can put it on later).
  bool furnace = false;
  FurnaceParams furnace_params;
  // Every line change and bus transfer in the board's trace (Board::trace).
  bool trace = false;
  // The board's 64-bit timer before power-up.
  uint64_t start_us = 0;
  // The flash files' directory, kept as it is; empty with private_flash false: no flash at all.
  std::string flash_dir;
  // A fresh directory of the rig's own (mkdtemp in $TMPDIR), removed with the rig.
  bool private_flash = false;
};

class Rig {
 public:
  // The board back at its power-up state with the parts wired; the firmware is not started.
  explicit Rig(const RigOptions &o = RigOptions());
  // Takes the parts off the board and the board back to a blank one; removes a private flash.
  ~Rig();
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // The host's end of the port as the firmware sees it when no other link is put in.
  ScriptedLink link;
  FrontEnd fe;
  Furnace furnace;

  Board &board() { return sim::board(); }
  uint64_t now_us() const { return sim::board().now_us; }
  const std::string &flash_dir() const { return flash_dir_; }
  // The flash files' directory from now on (before boot()).
  void use_flash_dir(const std::string &dir) {
    flash_dir_ = dir;
    board().flash_dir = dir;
  }
  bool has_furnace() const { return furnace_on_; }

  // The board's host link from now on: another than the scripted one (a real port, a noisy link
  // in front of it).
  void use_link(HostLink *l);
  // The furnace on the front end, its state at room temperature.
  void add_furnace();
  // f runs once when the board's clock reaches at_us (at once when it is there already): a fault
  // switched on in the middle of a run.
  void at(uint64_t at_us, std::function<void(Rig &)> f);

  // Power-up of the firmware from setup().
  void boot();
  // One pass of loop(); false when it ended in a watchdog reboot (the firmware started again).
  bool pass();
  // Passes until the clock has moved on by us.
  void run_for_us(uint64_t us);

  // The parts off the board (the destructor does it too), so that the board object can go on
  // without them.
  void unwire();
  // The rig as it was built, on the same flash directory: board, link and front end new, the
  // furnace back at room temperature. For runs one after another (a fuzzer's inputs).
  void renew();

 private:
  RigOptions o_;
  void wire();
  std::string flash_dir_;
  bool private_flash_ = false;
  HostLink *other_link_ = nullptr;
  bool furnace_on_ = false;
};

}  // namespace sim
