// The API's JSON.
#include "station/json_out.h"

#include <string.h>

#include "live/json.h"

namespace station {

using live::json_bool;
using live::json_number;
using live::json_string;

namespace {

std::string field(const char *name, const std::string &json, bool first = false) {
  return std::string(first ? "" : ",") + "\"" + name + "\":" + json;
}

std::string peak_json(const zeb::Peak &p) {
  return "{" + field("endothermic", json_bool(p.endothermic), true) +
         field("cooling", json_bool(p.cooling)) +
         field("onset", p.onset_found ? json_number(p.onset_T1, 7) : "null") +
         field("onset_t", p.onset_found ? json_number(p.onset_t_s, 10) : "null") +
         field("peak", json_number(p.peak_T1, 7)) + field("peak_T2", json_number(p.peak_T2, 7)) +
         field("peak_t", json_number(p.peak_t_s, 10)) +
         field("start", json_number(p.start_t_s, 10)) + field("end", json_number(p.end_t_s, 10)) +
         field("height", json_number(p.height_K)) + field("area", json_number(p.area_Ks)) +
         field("heat_J_g", json_number(p.heat_J_g)) +
         field("baseline", json_string(zeb::to_string(p.baseline))) +
         field("baseline_slope", json_number(p.baseline_slope_K_s)) +
         field("baseline_at_peak", json_number(p.baseline_at_peak)) +
         field("undercooling", p.undercooling_found ? json_number(p.undercooling_K) : "null") + "}";
}

}  // namespace

std::string json_strings(const std::vector<std::string> &v) {
  std::string s = "[";
  for (const std::string &x : v) s += (s.size() > 1 ? "," : "") + json_string(x);
  return s + "]";
}

std::string json_summary(const lab::RunSummary &s) {
  return "{" + field("id", std::to_string(s.id), true) + field("state", json_string(s.state)) +
         field("started", json_string(s.started)) + field("ended", json_string(s.ended)) +
         field("end_reason", json_string(s.end_reason)) + field("sample", json_string(s.sample)) +
         field("operator", json_string(s.operator_name)) +
         field("program", json_string(s.program_name)) + field("board", json_string(s.board)) +
         field("mass_mg", json_number(s.mass_mg)) + field("rows", std::to_string(s.rows)) +
         field("evaluations", std::to_string(s.evaluations)) +
         field("deleted", json_bool(s.deleted)) + "}";
}

std::string json_details(const lab::RunDetails &d) {
  std::string events = "[";
  for (const lab::RunEvent &e : d.events)
    events += std::string(events.size() > 1 ? "," : "") + "{" +
              field("t", json_number(e.t_s, 10), true) + field("at", json_string(e.at)) +
              field("text", json_string(e.text)) + "}";
  std::string s = json_summary(d.summary);
  s.pop_back();
  return s + field("end_detail", json_string(d.end_detail)) +
         field("crucible", json_string(d.crucible)) +
         field("atmosphere", json_string(d.atmosphere)) + field("note", json_string(d.note)) +
         field("program_text", json_string(d.program_text)) + field("port", json_string(d.port)) +
         field("tempslope", json_number(d.tempslope, 8)) +
         field("tempzero", json_number(d.tempzero, 8)) +
         field("has_sensitivity", json_bool(!d.sensitivity.empty())) +
         field("metadata", json_string(d.metadata)) +
         field("created_by", json_string(d.created_by)) +
         field("deleted_at", json_string(d.deleted_at)) +
         field("deleted_by", json_string(d.deleted_by)) + field("events", events + "]") + "}";
}

std::string json_rows(const std::vector<zeb::Row> &rows) {
  struct Column {
    const char *name;
    double zeb::Row::*v;
    int digits;
  } cols[] = {{"t", &zeb::Row::t_s, 10},      {"T1", &zeb::Row::T1, 8},
              {"T2", &zeb::Row::T2, 8},       {"dT", &zeb::Row::dT, 6},
              {"sp", &zeb::Row::setpoint, 8}, {"heater", &zeb::Row::heater, 5}};
  std::string s = "{";
  for (const Column &c : cols) {
    s += std::string(s.size() > 1 ? "," : "") + "\"" + c.name + "\":[";
    for (size_t i = 0; i < rows.size(); ++i)
      s += (i ? "," : "") + json_number(rows[i].*c.v, c.digits);
    s += "]";
  }
  s += ",\"code\":[";
  for (size_t i = 0; i < rows.size(); ++i) s += (i ? "," : "") + std::to_string(rows[i].code);
  return s + "]}";
}

std::string binary_rows(const std::vector<zeb::Row> &rows) {
  static const double zeb::Row::*const cols[] = {&zeb::Row::t_s,      &zeb::Row::T1,
                                                 &zeb::Row::T2,       &zeb::Row::dT,
                                                 &zeb::Row::setpoint, &zeb::Row::heater};
  uint32_t n = (uint32_t)rows.size();
  std::string out(4 + sizeof cols / sizeof cols[0] * rows.size() * 8, '\0');
  memcpy(&out[0], &n, 4);
  size_t at = 4;
  for (const auto col : cols)
    for (const zeb::Row &r : rows) {
      memcpy(&out[at], &(r.*col), 8);
      at += 8;
    }
  return out;
}

std::string json_analysis(const zeb::RunAnalysis &a) {
  std::string peaks = "[";
  for (const zeb::Peak &p : a.peaks.peaks) peaks += (peaks.size() > 1 ? "," : "") + peak_json(p);
  return "{" + field("peaks", peaks + "]", true) + field("noise", json_number(a.peaks.noise_K)) +
         field("ramps", std::to_string(a.peaks.ramps)) +
         field("end", json_string(zeb::to_string(a.report.end))) +
         field("end_detail", json_string(a.report.end_detail)) +
         field("events", json_strings(a.report.events)) + "}";
}

std::string json_evaluation(const lab::Evaluation &e) {
  return "{" + field("version", std::to_string(e.version), true) +
         field("who", json_string(e.who)) + field("at", json_string(e.at)) +
         field("settings", e.settings) + field("results", e.results) + "}";
}

std::string json_board(const BoardInfo &b, bool busy) {
  return "{" + field("port", json_string(b.port), true) +
         field("identity", json_string(b.identity)) +
         field("usb_serial", json_string(b.usb_serial)) +
         field("tempslope", b.calibration_known ? json_number(b.tempslope, 8) : "null") +
         field("tempzero", b.calibration_known ? json_number(b.tempzero, 8) : "null") +
         field("simulated", json_bool(b.simulated)) + field("speed", json_number(b.speed)) +
         field("sample", json_string(b.sample)) + field("problem", json_string(b.problem)) +
         field("busy", json_bool(busy)) + "}";
}

std::string json_state(const RunState &s) {
  return "{" + field("active", json_bool(s.active), true) + field("run", std::to_string(s.run_id)) +
         field("port", json_string(s.port)) + field("program", json_string(s.program_name)) +
         field("phase", json_string(s.phase)) + field("end", json_string(s.end)) +
         field("problem", json_string(s.problem)) + field("rows", std::to_string(s.rows)) + "}";
}

std::string json_plan(const std::vector<zeb::PlanPoint> &plan) {
  std::string t = "[", sp = "[", waits = "[";
  for (const zeb::PlanPoint &p : plan) {
    bool first = t.size() == 1;
    t += (first ? "" : ",") + json_number(p.t_s, 10);
    sp += (first ? "" : ",") + json_number(p.setpoint_C, 8);
    waits += (first ? "" : ",") + json_bool(p.waits);
  }
  return "{" + field("t", t + "]", true) + field("sp", sp + "]") + field("waits", waits + "]") +
         "}";
}

std::string json_compared(const zeb::ComparedRun &r, int64_t id) {
  std::string s = "{" + field("id", std::to_string(id), true) +
                  field("sample", json_string(r.meta.get(zeb::meta::kSample))) +
                  field("rate", json_number(r.rate_K_min)) +
                  field("main_peak", std::to_string(r.main_peak)) + field("peaks", "[");
  for (size_t i = 0; i < r.peaks.peaks.size(); ++i)
    s += (i ? "," : "") + peak_json(r.peaks.peaks[i]);
  return s + "]}";
}

std::string json_kissinger(const zeb::KissingerFit &k) {
  return "{" + field("ok", json_bool(k.ok), true) + field("Ea_kJ_mol", json_number(k.Ea_kJ_mol)) +
         field("r2", json_number(k.r2)) + field("points", std::to_string(k.points)) +
         field("reason", json_string(k.reason)) + "}";
}

std::string json_error(const std::string &message) {
  return "{\"error\":" + json_string(message) + "}";
}

}  // namespace station
