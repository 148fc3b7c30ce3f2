// The live view's account of a run and the server-sent events that carry it to each page.
#include "live/feed.h"

#include <math.h>

#include <algorithm>

#include "client/commands.h"
#include "client/run_report.h"
#include "live/json.h"
#include "src/protocol_defines.h"

namespace live {

namespace {

// Holds this long are the board's endless hold.
const double kEndlessUs = 1e29;
// Rows per event: a page opened late gets a long history in pieces it can draw as they come.
const size_t kRowsPerEvent = 2000;

std::string event(const char *name, const std::string &json) {
  return std::string("event: ") + name + "\ndata: " + json + "\n\n";
}

const char *phase_name(Feed::Phase p) {
  switch (p) {
    case Feed::Phase::Waiting:
      return "waiting";
    case Feed::Phase::Running:
      return "running";
    case Feed::Phase::Over:
      return "over";
  }
  return "?";
}

std::string rows_json(const std::vector<zeb::Row> &rows, size_t from, size_t to) {
  struct Column {
    const char *name;
    double zeb::Row::*field;
  } columns[] = {{"t", &zeb::Row::t_s},       {"T1", &zeb::Row::T1}, {"T2", &zeb::Row::T2},
                 {"sp", &zeb::Row::setpoint}, {"dT", &zeb::Row::dT}, {"heater", &zeb::Row::heater}};
  std::string s = "{";
  for (const Column &c : columns) {
    if (s.size() > 1) s += ",";
    s += std::string("\"") + c.name + "\":[";
    // Time to the millisecond over days; the readings to what the converter resolves.
    int digits = c.field == &zeb::Row::t_s ? 10 : 7;
    for (size_t i = from; i < to; ++i) {
      if (i > from) s += ",";
      s += json_number(rows[i].*c.field, digits);
    }
    s += "]";
  }
  return s + "}";
}

std::string status_json(const Status &st) {
  return "{\"t\":" + json_number(st.t_s, 10) +
         ",\"segment\":" + json_string(segment_name(st.code, st.value)) +
         ",\"code\":" + std::to_string(st.code) + ",\"value\":" + json_number(st.value) +
         ",\"rate\":" + json_number(st.rate_K_min) + ",\"left\":" + json_number(st.left_s) +
         ",\"running\":" + json_bool(st.running) + ",\"permission\":" + json_bool(st.permission) +
         ",\"protection\":" + json_bool(st.protection) + ",\"heater\":" + json_number(st.heater) +
         "}";
}

std::string peaks_json(const zeb::PeakAnalysis &a) {
  std::string s = "[";
  for (const zeb::Peak &p : a.peaks) {
    if (s.size() > 1) s += ",";
    s += "{\"endothermic\":" + json_bool(p.endothermic) +
         ",\"onset\":" + (p.onset_found ? json_number(p.onset_T1) : "null") +
         ",\"peak\":" + json_number(p.peak_T1) + ",\"height\":" + json_number(p.height_K) +
         ",\"area\":" + json_number(p.area_Ks) + ",\"start\":" + json_number(p.start_t_s, 10) +
         ",\"end\":" + json_number(p.end_t_s, 10) + ",\"peak_t\":" + json_number(p.peak_t_s, 10) +
         ",\"cooling\":" + json_bool(p.cooling) +
         ",\"undercooling\":" + (p.undercooling_found ? json_number(p.undercooling_K) : "null") +
         "}";
  }
  return s + "]";
}

}  // namespace

std::string segment_name(int code, double value) {
  if (code == CMD_COOL) return "COOL";
  std::string name = zeb::command_name(code);
  if (name.empty()) return "code " + std::to_string(code);
  if (code == CMD_TO) return name + " " + json_number(value, 6);
  return name;
}

double time_left_s(const zeb::Record &r) {
  if (r.code() == CMD_HOLD)
    return fabs(r.paramdata) < kEndlessUs ? std::max(0.0, r.paramdata / 1e6) : NAN;
  if (r.code() == CMD_TO && r.rate != 0 && isfinite(r.rate)) {
    double left = fabs(r.paramdata - r.setpoint()) / (fabs(r.rate) * 1e6);
    return isfinite(left) ? left : NAN;
  }
  return NAN;
}

void Feed::begin(const std::string &title) {
  std::lock_guard<std::mutex> l(m_);
  title_ = title;
  phase_ = Phase::Running;
  ++phase_version_;
  cv_.notify_all();
}

void Feed::restart(const std::string &title) {
  std::lock_guard<std::mutex> l(m_);
  ++generation_;
  rows_.clear();
  status_ = Status();
  end_json_.clear();
  title_ = title;
  phase_ = Phase::Running;
  ++status_version_;
  ++phase_version_;
  cv_.notify_all();
}

void Feed::add(const zeb::Record &r, const zeb::Row &row) {
  std::lock_guard<std::mutex> l(m_);
  rows_.push_back(row);
  status_.t_s = row.t_s;
  status_.code = r.code();
  status_.value = r.paramdata;
  status_.rate_K_min = r.rate * 60e6;
  status_.left_s = time_left_s(r);
  status_.running = r.running();
  status_.permission = r.power();
  status_.protection = r.protection();
  status_.heater = r.heater();
  ++status_version_;
  cv_.notify_all();
}

void Feed::end(const zeb::RunAnalysis &a) {
  std::lock_guard<std::mutex> l(m_);
  const zeb::RunReport &rep = a.report;
  std::string events = "[";
  for (const std::string &e : rep.events) events += (events.size() > 1 ? "," : "") + json_string(e);
  // A run whose furnace did not follow its program does not end plainly.
  std::string detail = rep.end_detail;
  if (!rep.not_followed.empty()) detail += "; " + zeb::not_followed_text(rep);
  end_json_ = "{\"reason\":" + json_string(zeb::to_string(rep.end)) +
              ",\"detail\":" + json_string(detail) + ",\"at\":" + json_number(rep.end_t_s, 10) +
              ",\"events\":" + events + "],\"peaks\":" + peaks_json(a.peaks) + "}";
  phase_ = Phase::Over;
  ++phase_version_;
  cv_.notify_all();
}

void Feed::close() {
  std::lock_guard<std::mutex> l(m_);
  closed_ = true;
  cv_.notify_all();
}

bool Feed::closed() const {
  std::lock_guard<std::mutex> l(m_);
  return closed_;
}

Feed::Phase Feed::phase() const {
  std::lock_guard<std::mutex> l(m_);
  return phase_;
}

size_t Feed::rows() const {
  std::lock_guard<std::mutex> l(m_);
  return rows_.size();
}

bool Feed::news(const Cursor &c) const {
  return !c.greeted || c.generation != generation_ || c.rows < rows_.size() ||
         c.status != status_version_ || c.phase != phase_version_;
}

std::string Feed::next(Cursor &c, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> l(m_);
  if (!closed_ && !news(c)) cv_.wait_for(l, wait, [&] { return closed_ || news(c); });
  if (closed_) return "";
  if (!news(c)) return ":\n\n";
  return catch_up(c);
}

// The rows come before the status and the phase, so that a page shows the end of a run only
// with every row of it drawn.
std::string Feed::catch_up(Cursor &c) const {
  std::string out;
  // A page that has not seen this run yet starts from its first row (hello clears the page).
  if (!c.greeted || c.generation != generation_) {
    out += event("hello", "{}");
    c = Cursor();
    c.greeted = true;
    c.generation = generation_;
  }
  if (c.rows < rows_.size()) {
    size_t to = std::min(rows_.size(), c.rows + kRowsPerEvent);
    out += event("rows", rows_json(rows_, c.rows, to));
    c.rows = to;
    // A long history goes out one piece per call, so that the writes stay small.
    if (c.rows < rows_.size()) return out;
  }
  if (c.status != status_version_) {
    if (status_version_ > 0) out += event("status", status_json(status_));
    c.status = status_version_;
  }
  if (c.phase != phase_version_) {
    std::string run =
        "{\"phase\":\"" + std::string(phase_name(phase_)) + "\",\"title\":" + json_string(title_);
    if (phase_ == Phase::Over) run += ",\"end\":" + end_json_;
    out += event("run", run + "}");
    c.phase = phase_version_;
  }
  return out;
}

}  // namespace live
