// The guided calibration on its thread.
#include "station/calibration_control.h"

#include <cmath>

#include "client/sensitivity.h"
#include "client/serial_port.h"
#include "client/session.h"
#include "lab/archive.h"
#include "live/json.h"
#include "src/protocol_defines.h"
#include "station/json_out.h"

namespace station {

namespace {

const char *phase_name(int p) {
  static const char *const names[] = {"idle", "loading", "measuring", "confirming", "over"};
  return names[p];
}

// The board's port for the calibration: opened again after a simulated board was started anew
// with the next standard in its crucible.
class ReopenablePort : public zeb::Transport {
 public:
  bool open(const std::string &path, std::string &err) {
    port_.reset(new zeb::SerialPort);
    return port_->open(path, err);
  }
  void close() { port_.reset(); }
  void send(const std::string &b) override {
    if (port_) port_->send(b);
  }
  std::string receive(double timeout_s) override {
    if (port_) return port_->receive(timeout_s);
    wait(timeout_s);
    return "";
  }
  double now() override { return clock_.now(); }
  void wait(double s) override { clock_.wait(s); }

 private:
  std::unique_ptr<zeb::SerialPort> port_;
  zeb::SerialPort clock_;  // real time, for when no port is open
};

}  // namespace

std::string calibration_json(const zeb::CalibrationResult &c) {
  using live::json_number;
  std::string pts = "[";
  for (size_t i = 0; i < c.points.size(); ++i) {
    const zeb::CalPoint &p = c.points[i];
    bool after = p.found && i < c.fit.residuals.size();
    pts += std::string(i ? "," : "") + "{\"name\":" + live::json_string(p.name) +
           ",\"reference\":" + json_number(p.reference_C) +
           ",\"measured\":" + (p.found ? json_number(p.measured_C) : "null") +
           ",\"before\":" + (p.found ? json_number(p.measured_C - p.reference_C) : "null") +
           ",\"after\":" + (after ? json_number(c.fit.residuals[i]) : "null") + "}";
  }
  return "{\"points\":" + pts + "],\"ok\":" + live::json_bool(c.fit.ok) +
         ",\"old_slope\":" + json_number(c.s0, 8) + ",\"old_zero\":" + json_number(c.z0, 8) +
         ",\"slope\":" + json_number(c.fit.slope, 8) + ",\"zero\":" + json_number(c.fit.zero, 8) +
         ",\"reason\":" + live::json_string(c.fit.reason) + "}";
}

CalibrationControl::~CalibrationControl() {
  cancel();
  join();
}

void CalibrationControl::say(const std::string &line) {
  if (!log_) return;
  fprintf(log_, "zeb-lab: calibration: %s\n", line.c_str());
  fflush(log_);
}

void CalibrationControl::join() {
  if (thread_.joinable()) thread_.join();
}

bool CalibrationControl::active() const {
  std::lock_guard<std::mutex> l(m_);
  return phase_ != Phase::Idle && phase_ != Phase::Over;
}

void CalibrationControl::set_phase(Phase p, const std::string &standard) {
  std::lock_guard<std::mutex> l(m_);
  phase_ = p;
  if (!standard.empty()) standard_ = standard;
  cv_.notify_all();
}

template <class Pred>
bool CalibrationControl::wait_for_user(Pred pred) {
  std::unique_lock<std::mutex> l(m_);
  cv_.wait(l, [&] { return cancel_ || pred(); });
  return !cancel_;
}

bool CalibrationControl::start(const CalibrationRequest &r, std::string &err) {
  if (active()) {
    err = "a calibration is going on " + port_;
    return false;
  }
  std::vector<zeb::Standard> standards;
  if (!zeb::parse_standards(r.standards, standards, err, r.masses)) return false;
  join();
  {
    std::lock_guard<std::mutex> l(m_);
    phase_ = Phase::Measuring;
    port_ = r.port;
    who_ = r.who;
    message_.clear();
    fit_json_ = "null";
    step_ = 0;
    steps_ = (int)standards.size();
    proceed_ = decided_ = apply_ = false;
    cancel_ = false;
  }
  thread_ = std::thread([this, r, standards] { work(r, standards); });
  return true;
}

bool CalibrationControl::proceed() {
  std::lock_guard<std::mutex> l(m_);
  if (phase_ != Phase::Loading) return false;
  proceed_ = true;
  cv_.notify_all();
  return true;
}

bool CalibrationControl::decide(bool apply) {
  std::lock_guard<std::mutex> l(m_);
  if (phase_ != Phase::Confirming) return false;
  decided_ = true;
  apply_ = apply;
  cv_.notify_all();
  return true;
}

bool CalibrationControl::cancel() {
  std::lock_guard<std::mutex> l(m_);
  if (phase_ == Phase::Idle || phase_ == Phase::Over) return false;
  cancel_ = true;
  cv_.notify_all();
  return true;
}

std::string CalibrationControl::state_json() const {
  std::lock_guard<std::mutex> l(m_);
  return "{\"phase\":\"" + std::string(phase_name((int)phase_)) +
         "\",\"port\":" + live::json_string(port_) +
         ",\"standard\":" + live::json_string(standard_) + ",\"step\":" + std::to_string(step_) +
         ",\"steps\":" + std::to_string(steps_) + ",\"fit\":" + fit_json_ +
         ",\"message\":" + live::json_string(message_) + "}";
}

void CalibrationControl::work(CalibrationRequest r, std::vector<zeb::Standard> standards) {
  ReopenablePort port;
  std::string err, board;
  zeb::CalibrationResult c;
  if (!port.open(r.port, err)) {
    c.message = err;
  } else {
    zeb::Session s(port, nullptr);
    if (s.command(CMD_ID, 0.0))
      for (const std::string &l : s.lines(0.5))
        if (l.compare(0, 3, "MS ") == 0) board = l.substr(3);
    zeb::CalibrationHooks h;
    h.prepare = [&](const zeb::Standard &st) {
      {
        std::lock_guard<std::mutex> l(m_);
        ++step_;
      }
      if (r.simulated) {
        // The workstation loads the simulated furnace itself: the board starts anew with the
        // standard in its crucible, its flash (and calibration) kept.
        set_phase(Phase::Measuring, st.name);
        port.close();
        std::string why;
        if (!sims_.change_sample(r.port, st.name, st.mass_mg, why) || !port.open(r.port, why)) {
          say(why);
          return false;
        }
        return !cancel_;
      }
      set_phase(Phase::Loading, st.name);
      bool go = wait_for_user([&] { return proceed_; });
      {
        std::lock_guard<std::mutex> l(m_);
        proceed_ = false;
      }
      set_phase(Phase::Measuring);
      return go;
    };
    h.consent = [&](const zeb::CalibrationResult &fit) {
      {
        std::lock_guard<std::mutex> l(m_);
        fit_json_ = calibration_json(fit);
      }
      set_phase(Phase::Confirming);
      return wait_for_user([&] { return decided_; }) && apply_;
    };
    zeb::RunOptions o;
    o.progress_every_s = 0;
    o.interrupted = [this] { return cancel_.load(); };
    say("on " + r.port + " with " + r.standards + " for " + r.who);
    c = zeb::run_calibration(s, standards, h, o);
    record(r, c, board);
  }
  say(c.message);
  std::lock_guard<std::mutex> l(m_);
  if (!c.points.empty()) fit_json_ = calibration_json(c);
  message_ = c.message;
  phase_ = Phase::Over;
  cv_.notify_all();
}

// The board's history: the temperature calibration sent, and the sensitivity measured.
void CalibrationControl::record(const CalibrationRequest &r, const zeb::CalibrationResult &c,
                                const std::string &board) {
  try {
    lab::Archive a(archive_, owner_);
    lab::Calibration cal;
    cal.board = board;
    cal.usb_serial = r.usb_serial;
    cal.who = r.who;
    cal.details = zeb::render_calibration(c);
    if (c.outcome == zeb::CalOutcome::Applied) {
      cal.kind = "temperature";
      cal.tempslope = c.fit.slope;
      cal.tempzero = c.fit.zero;
      a.add_calibration(cal);
    }
    zeb::Sensitivity sens;
    std::string why;
    if (!r.masses.empty() && zeb::sensitivity_of(c, sens, why)) {
      cal.kind = "sensitivity";
      cal.tempslope = cal.tempzero = lab::kNoValue;
      cal.sensitivity = zeb::sensitivity_text(sens, zeb::sensitivity_comment(c));
      a.add_calibration(cal);
    } else if (!r.masses.empty()) {
      say("no sensitivity: " + why);
    }
  } catch (const lab::DbError &e) {
    say(std::string("the calibration could not be recorded: ") + e.what());
  }
}

}  // namespace station
