// Heater power control: the lag window, the power law with its cut-offs, and the heater outputs.
#include <limits.h>

#include "../ZEB_board.h"
#include "../ad_da.h"
#include "../period.h"
#include "../platform/pico_sdk.h"

// The window has 20 slots of 10 * inttime steps each; one turn lasts 200 * inttime steps. The turn
// is counted in 64 bits and capped to the int range, so a huge INTTIME cannot overflow it.
void lagwindow() {
  long long turn = 200LL * inttime;
  if (turn > INT_MAX) turn = INT_MAX;
  timep = (int)((timep + 1LL) % turn);
  lagpointer = (int)((timep * 20.0) / (inttime * 200.0));
}

void powerlaw(double t1, double t2) {
  gpio_put(PIN_HOT_N, t2 > 70.0 ? 0 : 1);
  double e = temp - t2;
  lagarray[lagpointer] = e;
  double sum = 0.0;
  for (int i = 0; i < 20; i++) sum += lagarray[i];
  // The slot the window enters next holds the error of the oldest slot's last step.
  double old = lagarray[(lagpointer + 1) % 20];
  double d = ((e - old) * pc) / inttime;
  double p = ((sum * pb) / 20.0) + (e * pa);
  // Only a rising error adds power.
  if (d < 0) d = 0.0;
  double h = (p + d) / 50.0;
  if (h < 0.0) {
    h = 0.0;
  } else if (h > 1.0) {
    h = 1.0;
  }
  hpower = h;
  if (poweron == 0) hpower = 0.0;
  if (e < 0.0) hpower = 0.0;
  overtemp = t1 > tempmax || t2 > tempmax;
  if (overtemp) hpower = 0.0;
  // A NaN anywhere in the law fails every comparison above; such a power keeps the heater off.
  if (hpower != hpower) hpower = 0.0;
}

// The heater's drive at full power, and the room left for the DAC calibration's own correction
// (a few millivolts of zero, a few per cent of gain).
static const double HEATER_FULL_UNITS = 5.0;
static const double HEATER_ZERO_SLACK = 0.05;
static const double HEATER_TOP_SLACK = 0.25;

// The over-temperature cut opens the power switch as well: a DAC whose zero has been calibrated
// away from the heater's zero would otherwise go on heating through a drive of 0. Whatever the
// calibration file says, the drive stays within the heater's range, and near zero while off.
void dasout() {
  double top = hpower > 0.0 ? HEATER_FULL_UNITS + HEATER_TOP_SLACK : HEATER_ZERO_SLACK;
  r_da_within(0, hpower * HEATER_FULL_UNITS, -HEATER_ZERO_SLACK, top);
  gpio_put(PIN_POWER_N, poweron == 1 && !overtemp ? 0 : 1);
}
