// CSV rows of a run.
#include "client/csv.h"

#include <math.h>
#include <stdio.h>

namespace zeb {

namespace {

// Holds this long or longer are the board's endless hold, which has no time left to show.
const double kEndlessUs = 1e29;

void num(std::string &s, double v, const char *fmt) {
  char buf[48];
  s += ',';
  if (isnan(v)) return;
  snprintf(buf, sizeof buf, fmt, v);
  s += buf;
}

}  // namespace

Row make_row(const Record &r, double t_s, double host_t_s) {
  Row row;
  row.t_s = t_s;
  row.host_t_s = host_t_s;
  row.mtime_s = r.recording() ? r.mtime_us / 1e6 : NAN;
  row.T1 = r.T1();
  row.T2 = r.T2();
  row.dT = r.dT();
  row.setpoint = r.setpoint();
  row.error = r.error();
  row.aux = r.aux();
  row.heater = r.heater();
  row.code = r.code();
  row.recording = r.recording();
  row.save_request = r.save_request();
  row.running = r.running();
  row.power = r.power();
  bool hold = r.code() == 2 && fabs(r.paramdata) < kEndlessUs;
  row.hold_left_s = hold ? r.paramdata / 1e6 : NAN;
  row.protection = r.protection();
  return row;
}

std::string csv_header() {
  return "t_s,T1,T2,dT,setpoint,error,aux,heater,code,recording,save_request,running,power,"
         "hold_left_s,protection,mtime_s,host_t_s\n";
}

std::string csv_row(const Row &row) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.3f", row.t_s);
  std::string s = buf;
  const double temps[] = {row.T1, row.T2, row.dT, row.setpoint, row.error, row.aux};
  for (double v : temps) num(s, v, "%.4f");
  num(s, row.heater, "%.5f");
  snprintf(buf, sizeof buf, ",%d,%d,%d,%d,%d", row.code, row.recording, row.save_request,
           row.running, row.power);
  s += buf;
  num(s, row.hold_left_s, "%.3f");
  snprintf(buf, sizeof buf, ",%d", row.protection);
  s += buf;
  num(s, row.mtime_s, "%.3f");
  num(s, row.host_t_s, "%.3f");
  return s + "\n";
}

}  // namespace zeb
