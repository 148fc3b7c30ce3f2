// Measurement: the ADC scan, thermocouple conversion and calibration, and the measurement record.
#include "../ZEB_board.h"
#include "../ad_da.h"
#include "../period.h"
#include "../platform/Arduino.h"
#include "../platform/pico_sdk.h"

// The operation order is fixed so that every build gives the same bits.
double temp_mv(double t) {
  double p = (t * TC_A2) * t;
  p = p + (t * TC_A1);
  double r = ((t * TC_A3) * t) * t;
  return p + r;
}

void get_ads() {
  double v[4];
  for (int j = 0; j < 4; j++) {
    setgain((unsigned int)amp[j]);
    setchannel(j);
    sleep_ms(10);
    v[j] = r_ad();
  }
  spin_lock_unsafe_blocking(spinlock_count);
  for (int j = 0; j < 4; j++) q[j] = v[j];
  spin_unlock_unsafe(spinlock_count);
  // The first scan after start-up runs with weight 1.0 and so seeds the running values; the
  // smoothing weights take over from the next scan on.
  filter[0] = rfiltert;
  filter[1] = rfiltert;
  filter[2] = rfilter;
  filter[3] = 0.0002;
  adsready = 1;
}

// The flag sum is taken in unsigned arithmetic so that odd flag values carry into the neighbouring
// bits instead of overflowing. The power flag is one bit, whatever POWER value the host sent, so
// that the protection's bit is its own.
static unsigned flag(unsigned value, int bit) { return value * (1u << bit); }

static int record_param() {
  unsigned flags = flag((unsigned)measureon, REC_BIT_RECORDING) +
                   flag((unsigned)saverequest, REC_BIT_SAVE) +
                   flag((unsigned)running_v, REC_BIT_RUNNING) + flag(poweron != 0, REC_BIT_POWER) +
                   flag(heatlatch != 0, REC_BIT_PROTECTION);
  return (int)((unsigned)curprogram.param + flags);
}

void dataget() {
  spin_lock_unsafe_blocking(spinlock_count);
  for (int i = 0; i < 4; i++) data.ad[i] = q[i];
  spin_unlock_unsafe(spinlock_count);
  double a0 = data.ad[0], a1 = data.ad[1], a2 = data.ad[2], a3 = data.ad[3];

  lagwindow();

  tc_offsets o = board_offsets(device);
  double e1 = (-a0) * TC_INPUT_SCALE - o.t1;
  double e2 = (-a1) * TC_INPUT_SCALE - o.t2;
  double ed = (-a2) - o.dt;

  e1 = e1 * t1_slope - t1_zero;
  e2 = e2 * t2_slope - t2_zero;
  ed = ed * dt_slope - dt_zero;

  double dt = temp_mv(ed) * q0;
  tempm_1 = temp_mv(e1) + 25.0;
  tempm_2 = temp_mv(e2) + 25.0;
  if (testb) printf_("    T1 %f T2 %f dT %f \n", tempm_1, tempm_2, dt);

  double t1 = tempslope * tempm_1 + tempzero;
  double t2 = tempslope * tempm_2 + tempzero;
  tempm_1 = t1;
  tempm_2 = t2;

  powerlaw(t1, t2);
  heatguard(t1, t2);
  double err = temp - t2;

  data.ad[7] = hpower;
  data.mtime = measuretime;
  data.cont = temp;
  data.rate = signedrate;
  data.param = record_param();
  data.paramdata = curprogram.paramdata;
  // During a hold the host sees the hold time left, except on a rate entry, which shows the rate.
  if (holdon != 0 && curprogram.param != CMD_RATE) data.paramdata = holduntiltime - holdtime;
  data.ad[0] = dt;
  data.ad[1] = t1;
  data.ad[2] = t2;
  data.ad[3] = temp;
  data.ad[4] = err;
  data.ad[5] = a3 * 20.0;
}
