// The program's set-point over time.
#include "client/setpoint_plan.h"

#include <cmath>

#include "src/protocol_defines.h"

namespace zeb {

namespace {

const double kStartC = 15.0;        // the board's set-point after power-up
const double kEndlessHoldS = 3600;  // how long an endless hold is drawn
const double kEndlessUs = 1e29;

}  // namespace

std::vector<PlanPoint> setpoint_plan(const Program &p, double room_C) {
  double sp = kStartC, t = 0, rate = 0;  // rate in C per second
  for (const Command &c : p.setup)
    if (c.code == CMD_TP0) sp = std::max(kStartC, room_C);
  std::vector<PlanPoint> out{{0, sp, false}};
  for (const Command &c : p.segments) {
    switch (c.code) {
      case CMD_RATE:
        rate = std::fabs(c.arg) * 1e6;
        break;
      case CMD_TO:
        if (rate > 0) t += std::fabs(c.arg - sp) / rate;
        sp = c.arg;
        out.push_back({t, sp, false});
        break;
      case CMD_HOLD:
        t += std::fabs(c.arg) >= kEndlessUs ? kEndlessHoldS : std::max(0.0, c.arg / 1e6);
        out.push_back({t, sp, false});
        break;
      case CMD_BACK:
        sp = c.arg;
        out.push_back({t, sp, true});
        break;
      case CMD_COOL:
        out.back().waits = true;
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace zeb
