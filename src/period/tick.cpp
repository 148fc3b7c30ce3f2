// Control tick: when a step is due and the fixed order of the step.
#include "../ZEB_board.h"
#include "../ad_da.h"
#include "../period.h"

// The period counts from the moment the last step fell due. The difference is taken on the 32-bit
// microsecond clock, so the timing runs on evenly when the clock wraps every 71.6 minutes.
void time_onestep() {
  t_current = micros();
  uint32_t elapsed = (uint32_t)t_current - (uint32_t)t_onestep;
  uint32_t period = running_v ? 5000 : 20000;
  if (elapsed > period) {
    t_onestep = t_current;
    dostepp = 1;
  }
}

// A step of a fast ramp may carry the set-point past the TO target; it stops at the target, so the
// segment ends there and a following hold regulates to the level the program asked for.
// Only a step that crosses the target stops there; a set-point already beyond it (a rate of the
// wrong sign) moves on as it did.
static void advance_setpoint() {
  double from = temp;
  temp = temp + (signedrate * dtime);
  if (curprogram.param != CMD_TO) return;
  if (signedrate > 0 && from <= tempto && temp > tempto) temp = tempto;
  if (signedrate < 0 && from >= tempto && temp < tempto) temp = tempto;
}

void onestep() {
  if (!dostepp) return;
  dostepp = 0;
  timesget();
  if (holdon == 0 && curprogram.param != CMD_COOL) advance_setpoint();
  dataget();
  dasout();
  gpio_put(PIN_HEATER_SUPPLY, power_enabled != 0);
  limits();
  nextp();
}
