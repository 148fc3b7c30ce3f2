// Segment program engine: time bookkeeping, segment ends and the next entry.
#include "../ZEB_board.h"
#include "../period.h"
#include "../utils.h"

// The engine keeps its own 64-bit millisecond count in curhtime, advanced by the 32-bit clock's
// wrap-safe difference, so ramps, holds and recording times run on smoothly when the clock wraps
// after 49.7 days and holds of any length still run out.
void timesget() {
  uint32_t now = millis();
  uint64_t step = (uint32_t)(now - (uint32_t)curhtime);
  dtime = (double)step * 1000.0;
  curhtime += step;
  if (measureon == 0) measurestarthtime = curhtime;
  if (holdon == 0) holdstarthtime = curhtime;
  measuretime = (double)(curhtime - measurestarthtime) * 1000.0;
  holdtime = (double)(curhtime - holdstarthtime) * 1000.0;
}

void sethold(double t) {
  curprogram.param = CMD_HOLD;
  curprogram.paramdata = t;
  holdon = 1;
  holdstarthtime = curhtime;
  holduntiltime = t;
}

void limits() {
  if (curprogram.param == CMD_COOL) {
    if (tempm_1 < temp) next = 1;
  } else if (curprogram.param == CMD_TO) {
    if (signedrate > 0 && temp >= tempto)
      next = 1;
    else if (signedrate < 0 && temp <= tempto)
      next = 1;
  }
  if (holdon != 0 && holdtime >= holduntiltime) next = 1;
}

// A program may hold no FINISH (a host HOLD after FINISH moves on past it): past the last entry
// the engine stops as on a FINISH and stays on that entry.
static void finish() {
  running_v = 0;
  sethold(ENDLESS_HOLD);
}

void nextp() {
  if (next == 0) return;
  next = 0;
  if (programpointer >= PROGRAM_SIZE - 1) {
    programpointer = PROGRAM_SIZE - 1;
    finish();
    return;
  }
  programpointer++;
  curprogram = program_s[programpointer];
  double v = curprogram.paramdata;
  switch (curprogram.param) {
    case CMD_FINISH:
      finish();
      break;
    case CMD_HOLD:
      sethold(v);
      break;
    case CMD_RATE:
      rate = v;
      next = 1;
      break;
    case CMD_TO:
      // A tripped heater protection is not undone by the program, only by the host.
      if (!heatlatch) poweron = 1;
      power_enabled = 1;
      tempto = v;
      holdon = 0;
      signedrate = v < temp ? -rate : rate;
      break;
    case CMD_SAVE:
      sethold(ENDLESS_HOLD);
      saverequest = 1;
      break;
    case CMD_MEASUREON:
      measureon = 1;
      next = 1;
      break;
    case CMD_MEASUREOFF:
      measureon = 0;
      next = 1;
      break;
    case CMD_ID:
      temp = 0.0;
      sethold(ENDLESS_HOLD);
      break;
    case CMD_BACK:
      temp = v;
      sethold(ENDLESS_HOLD);
      break;
    case CMD_POWER:
      if (!heatlatch) poweron = dtoi(v);
      next = 1;
      break;
    default:
      break;
  }
}
