// The calibration store: mount, load and save of the calibration file, and the parameter report.
#include "read_save.h"

#include <ctype.h>
#include <stdlib.h>

#include "ZEB_board.h"
#include "ad_da.h"
#include "utils.h"

// A save is written here first and renamed over the calibration file once it is complete, so a
// power cut during a save leaves either the old file or the new one.
static const char *const CALIBR_TEMP = "/calibr.tmp";

// Whether the line that get_eprom_double read last held a number.
static bool line_had_number = false;

void start_littlefs() {
  if (!LittleFS.begin()) printf_("An Error has occurred while mounting LittleFS\n");
}

static void put_int(int v) { f.println(v, 10); }
static void put_real(double v) { f.println(v, 6); }

void save_params() {
  f = LittleFS.open(CALIBR_TEMP, "w");
  if (!f) return;
  put_int(device);
  for (int i = 0; i < 4; i++) put_real(da_zero[i]);
  for (int i = 0; i < 4; i++) put_real(da_gain[i]);
  for (int i = 0; i < 8; i++) put_real(ad_zero[i]);
  for (int i = 0; i < 8; i++) put_real(ad_gain[i]);
  for (int i = 0; i < 8; i++) put_real(filter[i]);
  for (int i = 0; i < 8; i++) put_int(amp[i]);
  put_real(tempzero);
  put_real(tempslope);
  put_real(tempparab);
  put_real(pa);
  put_real(pb);
  put_real(pc);
  put_real((double)inttime);
  put_real(q0);
  put_real(t1_zero);
  put_real(t2_zero);
  put_real(t1_slope);
  put_real(t2_slope);
  put_real(dt_zero);
  put_real(dt_slope);
  f.close();
  LittleFS.rename(CALIBR_TEMP, CALIBR_FILE);
}

// A line that is missing or holds no number (a file cut short, "ovf") leaves the value as it was
// before the load, so a damaged file cannot zero a gain or a slope.
static void load(double &v) {
  double x = get_eprom_double();
  if (line_had_number) v = x;
}

static void load(int &v) {
  double x = get_eprom_double();
  if (line_had_number) v = dtoi(x);
}

void read_params() {
  f = LittleFS.open(CALIBR_FILE, "r");
  if (!f) {
    printf_("No calibration file exist\n");
    save_params();
    return;
  }
  load(device);
  for (int i = 0; i < 4; i++) load(da_zero[i]);
  for (int i = 0; i < 4; i++) load(da_gain[i]);
  for (int i = 0; i < 8; i++) load(ad_zero[i]);
  for (int i = 0; i < 8; i++) load(ad_gain[i]);
  for (int i = 0; i < 8; i++) load(filter[i]);
  for (int i = 0; i < 8; i++) load(amp[i]);
  load(tempzero);
  load(tempslope);
  load(tempparab);
  load(pa);
  load(pb);
  load(pc);
  load(inttime);
  // The heater control's window runs over 200 * inttime steps; below one step it has no length.
  if (inttime < 1) inttime = 20;
  load(q0);
  load(t1_zero);
  load(t2_zero);
  load(t1_slope);
  load(t2_slope);
  load(dt_zero);
  load(dt_slope);
  f.close();
}

// Decimal only, as the text commands convert numbers: a hexadecimal prefix reads as the 0 before
// the x. The CR that ends a line stops the conversion like any other misfit character.
static double to_number(const char *s, bool *ok) {
  while (isspace((unsigned char)*s)) s++;
  const char *p = s;
  if (*p == '+' || *p == '-') p++;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    *ok = true;
    return *s == '-' ? -0.0 : 0.0;
  }
  char *end = nullptr;
  double v = strtod(s, &end);
  *ok = end != s;
  return *ok ? v : 0.0;
}

double get_eprom_double() {
  String line = f.readStringUntil('\n');
  return to_number(line.c_str(), &line_had_number);
}

void get_params() {
  printf_("tempzero %f\n", tempzero);
  printf_("tempslope %f\n", tempslope);
  printf_("tempparab %f\n", tempparab);
  printf_("pa %f\n", pa);
  printf_("pb %f\n", pb);
  printf_("pc %f\n", pc);
  printf_("inttime %d\n", inttime);
  printf_("q0 %f\n", q0);
  printf_("t1_zero %f\n", t1_zero);
  printf_("tz2_zero %f\n", t2_zero);
  printf_("t1_slope %f\n", t1_slope);
  printf_("t2_slope %f\n", t2_slope);
  printf_("dt_zero %f\n", dt_zero);
  printf_("dt_slope %f\n", dt_slope);
}
