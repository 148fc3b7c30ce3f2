// The measurement record as the host receives it, and one row of a run's CSV.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <limits>

#include "src/protocol_defines.h"

namespace zeb {

// Size of the binary data record answered to a code 24 frame.
const size_t kRecordSize = RECORD_SIZE;

// The decoded binary data record.
struct Record {
  double ad[8];  // dT, T1, T2, set-point, control error, auxiliary, unused, heater power
  double mtime_us;
  double cont;
  double rate;  // signed ramp rate, degrees per microsecond
  double paramdata;
  int param;  // segment code in bits 0-7, then recording, save request, running, power,
              // protection flags
  double tempzero, tempslope, tempparab, pa, pb, pc;
  double inttime;
  double fixed12;
  double q0;

  double dT() const { return ad[0]; }
  double T1() const { return ad[1]; }
  double T2() const { return ad[2]; }
  double setpoint() const { return ad[3]; }
  double error() const { return ad[4]; }
  double aux() const { return ad[5]; }
  double heater() const { return ad[7]; }
  int code() const { return param & 0xFF; }
  bool recording() const { return (param >> REC_BIT_RECORDING) & 1; }
  bool save_request() const { return (param >> REC_BIT_SAVE) & 1; }
  bool running() const { return (param >> REC_BIT_RUNNING) & 1; }
  bool power() const { return (param >> REC_BIT_POWER) & 1; }
  // The heater protection has tripped: the permission stays withdrawn until POWER 1.
  bool protection() const { return (param >> REC_BIT_PROTECTION) & 1; }
};

// One row of a run's CSV: one polled record with the time it was taken.
struct Row {
  double t_s;  // the run's time on the board's clock (see BoardClock), seconds
  double T1, T2, dT, setpoint, error, aux, heater;
  int code;
  int recording, save_request, running, power;
  double hold_left_s;
  int protection = 0;  // the heater protection has tripped
  // The board's measuring time as the record gives it (NaN when the board was not measuring),
  // and the host's clock since START; NaN when the file did not have them.
  double mtime_s = std::numeric_limits<double>::quiet_NaN();
  double host_t_s = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace zeb
