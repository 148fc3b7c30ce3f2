// zeb-sim's fault options: faults of the furnace, the front end and the host link, switched on at a
// chosen board time, for tests and for authors of host software.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/rig.h"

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

// The faults of the options on a rig, switched on when the board's clock reaches their time, and
// the link noise in front of the host link. Lives for the whole session.
class SimFaults {
 public:
  explicit SimFaults(const FaultOptions &o);
  ~SimFaults();
  // Schedules the faults on the rig and puts the noise in front of host; returns the link the
  // board must use.
  sim::HostLink *attach(sim::Rig &rig, sim::HostLink *host);

 private:
  FaultOptions o_;
  std::unique_ptr<sim::HostLink> noisy_;
};

}  // namespace zebsim
