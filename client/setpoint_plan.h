// The set-point a program asks for over time, as the board's program engine would follow it on a
// furnace that keeps up: for drawing a program before it runs.
#pragma once

#include <vector>

#include "client/program_file.h"

namespace zeb {

struct PlanPoint {
  double t_s, setpoint_C;
  bool waits;  // a COOL or BACK here waits for the furnace or the host for an unknown time
};

// The board starts from 15 C, or from the room (room_C) when the set-up has TP0. Ramps without a
// rate yet are taken as steps; a hold that never ends is drawn for an hour.
std::vector<PlanPoint> setpoint_plan(const Program &p, double room_C = 25.0);

}  // namespace zeb
