// zeb-sim's fault options: faults of the furnace, the front end and the host link, switched on at a
// chosen board time, for tests and for authors of host software.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/board.h"
#include "sim/front_end.h"
#include "sim/furnace.h"

namespace zebsim {

struct FaultOptions {
  std::vector<std::string> faults;  // names as given to --fault
  double at_s = 0.0;                // board time at which they start
  uint64_t seed = 1;                // of the link noise
  // The board variant (--board): a property of the simulated hardware, whose thermocouple inputs
  // carry that variant's offsets whatever the firmware's DEVICE setting says.
  int board = 1;
};

// Switches on the furnace and front-end faults of o (link noise is the link's own).
void apply_faults(const FaultOptions &o, sim::FurnaceParams &p, sim::FrontEnd &fe);

// The faults --fault knows, each with a line that says what breaks.
struct FaultName {
  const char *name;
  const char *help;
};
const std::vector<FaultName> &fault_names();

// The furnace behind the board's front end, and the faults of the options switched on when the
// board's clock reaches their time. Lives for the whole session.
class SimFaults {
 public:
  explicit SimFaults(const FaultOptions &o);
  ~SimFaults();
  // Attaches the furnace to the board and front end and puts the noise in front of the host link;
  // returns the link the board must use.
  sim::HostLink *attach(sim::Board &b, sim::FrontEnd &fe, sim::HostLink *host);
  // The furnace's parameters, for the options that shape the furnace itself.
  sim::FurnaceParams &furnace_params();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zebsim
