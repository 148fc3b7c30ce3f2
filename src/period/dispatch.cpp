// Command dispatcher: fill mode and the action of every command code, one function per group.
#include "../ZEB_board.h"
#include "../ad_da.h"
#include "../period.h"
#include "../read_save.h"
#include "../utils.h"

// Stores lastp as the next program entry. A program longer than the table ends with a FINISH in
// its last entry, so the engine always meets one; the rest of that program is then dropped (see
// drop_entry), so that none of its entries runs as a command.
static void fill_entry() {
  int at = programfillpointer + 1;
  if (at > PROGRAM_SIZE - 1) {
    at = PROGRAM_SIZE - 1;
    if (lastp.param != CMD_FINISH) filldrop = 1;
    lastp.param = CMD_FINISH;
  }
  programfillpointer = at;
  program_s[at] = lastp;
  if (lastp.param == CMD_FINISH) {
    programfill = 0;
    programpointer = 0;
  }
}

static void start_fill() {
  programfill = 1;
  filldrop = 0;
  programfillpointer = 0;
  for (int i = 1; i < PROGRAM_SIZE; i++) program_s[i].param = CMD_FINISH;
}

// After an overflow of the table the host's program goes on arriving. Its entries are dropped up to
// and including its FINISH; STOP and KILL end the dropping and are carried out.
static bool drop_entry() {
  if (!filldrop) return false;
  if (lastp.param == CMD_STOP || lastp.param == CMD_KILL) {
    filldrop = 0;
    return false;
  }
  if (lastp.param == CMD_FINISH) filldrop = 0;
  return true;
}

// The set-point takes the measured T1, but never starts below the furnace's idle level.
static void tp0() {
  temp = tempm_1;
  if (temp < 15.0) temp = 15.0;
}

// The program and its run: filling, starting, holding, stepping, stopping.
static bool program_command(int code, double v) {
  switch (code) {
    case CMD_FILL:
      start_fill();
      return true;
    case CMD_HOLD:
      sethold(v);
      return true;
    case CMD_START:
      programpointer = 0;
      running_v = 1;
      next = 1;
      return true;
    case CMD_STOP:
      sethold(ENDLESS_HOLD);
      running_v = 0;
      return true;
    case CMD_BACK:
      temp = v;
      sethold(ENDLESS_HOLD);
      return true;
    case CMD_NEXT:
      if (running_v) next = 1;
      return true;
    case CMD_KILL:
      sethold(ENDLESS_HOLD);
      measureon = 0;
      running_v = 0;
      return true;
    case CMD_SAVE_DONE:
      saverequest = 0;
      return true;
    // SENDDATAON has always set the set-point as TP0 does; hosts rely on the code, not the name.
    case CMD_TP0:
    case CMD_SENDDATAON:
      tp0();
      return true;
    case CMD_ONESTEP:
      dostepp = 1;
      onestep();
      return true;
    default:
      return false;
  }
}

// A weight of 0 would freeze the reading and a weight outside (0, 1] makes the running value grow
// without bound; either leaves the heater working on a reading that no longer follows the furnace.
static bool smoothing_weight(double v) { return v > 0.0 && v <= 1.0; }

// The measurement's calibration: the common temperature correction, the per-signal millivolt
// corrections, dT's scale and the smoothing weights.
static bool calibration_command(int code, double v) {
  switch (code) {
    case CMD_TEMPZERO:
      tempzero = v < -50.0 ? -50.0 : v;
      return true;
    case CMD_TEMPSLOPE:
      tempslope = v < 0.8 ? 0.8 : v;
      return true;
    case CMD_TEMPPARAB:
      tempparab = v;
      return true;
    case CMD_T1ZERO:
      t1_zero = v;
      return true;
    case CMD_T1SLOPE:
      t1_slope = v;
      return true;
    case CMD_T2ZERO:
      t2_zero = v;
      return true;
    case CMD_T2SLOPE:
      t2_slope = v;
      return true;
    case CMD_DTZERO:
      dt_zero = v;
      return true;
    case CMD_DTSLOPE:
      if (v < 0.1) {
        v = 1.0;
        lastp.paramdata = 1.0;
      }
      dt_slope = v;
      return true;
    case CMD_Q0:
      q0 = v;
      return true;
    case CMD_FILTER:
      if (smoothing_weight(v)) rfilter = v;
      return true;
    case CMD_FILTER_T:
      if (smoothing_weight(v)) rfiltert = v;
      return true;
    default:
      return false;
  }
}

// The heater: the power law's gains and window, and the permission.
static bool heater_command(int code, double v) {
  switch (code) {
    case CMD_INTTIME: {
      int t = dtoi(v);
      inttime = t <= 19 ? 20 : t;
      return true;
    }
    case CMD_PA:
      pa = v;
      return true;
    case CMD_PB:
      pb = v;
      return true;
    case CMD_PC:
      pc = v;
      return true;
    case CMD_POWER:
      poweron = dtoi(v);
      if (poweron == 1) heatlatch_clear();
      return true;
    default:
      return false;
  }
}

// The board and the link: identity, reports, keep-alives, the calibration file, the reboot.
static void board_command(int code, double v) {
  switch (code) {
    case CMD_ID:
    case CMD_RESET:
      Serial.println(device == 1 ? "MS ZEB1" : "MS ZEB2");
      break;
    case CMD_SENDDATA:
      send_data_P();
      break;
    case CMD_POLL:
      send_data_USB();
      ledt = millis64();
      break;
    case CMD_KEEPALIVE:
      ledt = millis64();
      break;
    case CMD_GETPARAMS:
      get_params();
      break;
    case CMD_SAVEPARAM:
      save_params();
      break;
    case CMD_TEST:
      testb = v == 1.0;
      break;
    case CMD_HRESET:
      softReset();
      break;
    case CMD_DEVICE:
      device = v == 2.0 ? 2 : 1;
      save_params();
      break;
    default:
      break;
  }
}

// The converter calibration family: DAC gains and zeros, DAC outputs, ADC gains and zeros.
static void converter_cal(int code, double v) {
  if (code <= CMD_DAZERO_3) {
    int n = (code - CMD_DAGAIN_0) / 2;
    if ((code - CMD_DAGAIN_0) % 2 == 0)
      da_gain[n] = v;
    else
      da_zero[n] = v;
  } else if (code <= CMD_DA_3) {
    r_da(code - CMD_DA_0, v);
  } else {
    int n = (code - CMD_ADGAIN_0) / 2;
    if ((code - CMD_ADGAIN_0) % 2 == 0)
      ad_gain[n] = v;
    else
      ad_zero[n] = v;
  }
}

// Codes without an action (the program entries RATE, TO, SAVE, MEASUREON, MEASUREOFF and COOL,
// and names kept for old hosts: ZERO, SENDDATAOFF, TIMEINT, USB_READY) change nothing here.
void interpretlast() {
  if (programfill) {
    fill_entry();
    return;
  }
  if (drop_entry()) return;
  double v = lastp.paramdata;
  int code = lastp.param;
  if (code >= CMD_DAGAIN_0 && code <= CMD_ADZERO_3)
    converter_cal(code, v);
  else if (!program_command(code, v) && !calibration_command(code, v) && !heater_command(code, v))
    board_command(code, v);
}
