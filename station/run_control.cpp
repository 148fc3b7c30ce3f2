// The workstation's run on its thread.
#include "station/run_control.h"

#include <cmath>
#include <fstream>

#include "client/run_report.h"
#include "client/sensitivity.h"
#include "client/serial_port.h"
#include "client/session.h"
#include "client/text.h"
#include "lab/archive.h"
#include "lab/row_journal.h"
#include "src/protocol_defines.h"

namespace station {

// What the run's thread owns: the port, the session and the archive's connection.
struct RunContext {
  zeb::SerialPort port;
  std::unique_ptr<lab::Archive> archive;
  zeb::Program program;
  std::string program_path;
  double mass_mg = lab::kNoValue;
  std::string sensitivity;  // the board's latest sensitivity calibration's file, or empty
  lab::RowJournal journal;
  int64_t id = 0;
};

namespace {

// The board's identity line, as the metadata names it ("ZEB1").
std::string identity_of(zeb::Session &s) {
  if (s.command(CMD_ID, 0.0))
    for (const std::string &l : s.lines(0.5))
      if (l.compare(0, 3, "MS ") == 0) return l.substr(3);
  return "";
}

}  // namespace

std::string journal_path(const std::string &journal_dir, int64_t run) {
  return journal_dir + "/run-" + std::to_string(run) + ".rows";
}

std::string safe_file_name(const std::string &name) {
  std::string out;
  for (char c : name)
    out += (isalnum((unsigned char)c) || c == '.' || c == '-' || c == '_') ? c : '_';
  if (out.empty() || out[0] == '.') out = "program" + out;
  return out.substr(0, 100);
}

RunControl::~RunControl() {
  stop("the workstation's end");
  join();
}

void RunControl::set_phase(const std::string &phase) {
  std::lock_guard<std::mutex> l(m_);
  state_.phase = phase;
}

RunState RunControl::state() const {
  std::lock_guard<std::mutex> l(m_);
  return state_;
}

void RunControl::join() {
  if (thread_.joinable()) thread_.join();
}

bool RunControl::stop(const std::string &who) {
  std::lock_guard<std::mutex> l(m_);
  if (!state_.active) return false;
  if (!stop_) stopped_by_ = who;
  stop_ = true;
  state_.phase = "stopping";
  return true;
}

int64_t RunControl::start(const RunRequest &r, std::string &err) {
  {
    std::lock_guard<std::mutex> l(m_);
    if (state_.active) {
      err = "a run is going on " + state_.port + ": stop it first";
      return 0;
    }
  }
  join();
  auto c = std::make_shared<RunContext>();
  std::vector<std::string> errors;
  if (!zeb::parse_program(r.program_text, r.program_name, c->program, errors)) {
    err = errors.empty() ? "the program does not parse" : errors[0];
    for (size_t i = 1; i < errors.size(); ++i) err += "\n" + errors[i];
    return 0;
  }
  if (!std::isnan(r.sample.mass_mg) && !(r.sample.mass_mg > 0 && r.sample.mass_mg <= 10000)) {
    err = "the mass must be above 0 and at most 10000 mg";
    return 0;
  }
  c->mass_mg = r.sample.mass_mg;
  c->program_path = programs_dir_ + "/" + safe_file_name(r.program_name);
  {
    std::ofstream f(c->program_path, std::ios::binary | std::ios::trunc);
    f << r.program_text;
    if (!f.flush()) {
      err = "cannot write '" + zeb::quoted_path(c->program_path) + "'";
      return 0;
    }
  }
  if (!c->port.open(r.port, err)) return 0;
  try {
    c->archive.reset(new lab::Archive(archive_, owner_));
  } catch (const lab::DbError &e) {
    err = e.what();
    return 0;
  }
  zeb::Session probe(c->port, nullptr);
  // Heats in J/g from the board's latest sensitivity calibration, named in the metadata as
  // zebctl run --sensitivity names its file.
  zeb::SampleInfo info = r.sample;
  try {
    for (const lab::Calibration &cal : c->archive->calibrations(identity_of(probe), r.usb_serial))
      if (cal.kind == "sensitivity") c->sensitivity = cal.sensitivity;
  } catch (const lab::DbError &e) {
    err = e.what();
    return 0;
  }
  if (!c->sensitivity.empty()) {
    info.sensitivity_path =
        programs_dir_ + "/../sensitivity-" + safe_file_name(r.usb_serial) + ".txt";
    std::ofstream f(info.sensitivity_path, std::ios::binary | std::ios::trunc);
    f << c->sensitivity;
  }
  zeb::Metadata meta = zeb::run_metadata(probe, c->program_path, c->program, info);
  lab::RunStart s;
  s.sample = r.sample.sample;
  s.crucible = r.sample.crucible;
  s.atmosphere = r.sample.atmosphere;
  s.operator_name = r.sample.operator_name;
  s.note = r.sample.note;
  s.mass_mg = r.sample.mass_mg;
  s.program_name = r.program_name;
  s.program_text = r.program_text;
  s.board = meta.get(zeb::meta::kBoard);
  s.port = r.port;
  s.usb_serial = r.usb_serial;
  if (!meta.number(zeb::meta::kTempSlope, s.tempslope)) s.tempslope = lab::kNoValue;
  if (!meta.number(zeb::meta::kTempZero, s.tempzero)) s.tempzero = lab::kNoValue;
  s.sensitivity = c->sensitivity;
  s.meta = meta;
  s.who = r.who;
  try {
    c->id = c->archive->begin_run(s);
  } catch (const lab::DbError &e) {
    err = e.what();
    return 0;
  }
  if (!c->journal.open(journal_path(journal_dir_, c->id), err)) {
    c->archive->end_run(c->id, "not started", err);
    return 0;
  }
  {
    std::lock_guard<std::mutex> l(m_);
    state_ = RunState();
    state_.active = true;
    state_.run_id = c->id;
    state_.port = r.port;
    state_.program_name = r.program_name;
    state_.phase = "running";
    stop_ = false;
    stopped_by_.clear();
  }
  feed_.restart(r.program_name);
  std::string preamble = meta.lines();
  double poll_s = r.poll_s;
  thread_ = std::thread([this, c, preamble, poll_s] { run_thread(c, preamble, poll_s); });
  return c->id;
}

void RunControl::say(const std::string &line) {
  if (!log_) return;
  fprintf(log_, "zeb-lab: %s\n", line.c_str());
  fflush(log_);
}

void RunControl::run_thread(std::shared_ptr<RunContext> c, const std::string &preamble,
                            double poll_s) {
  say("run " + std::to_string(c->id) + " started on " + state().port);
  zeb::Session s(c->port, nullptr);
  zeb::RunOptions o;
  o.poll_s = poll_s;
  o.progress_every_s = 0;
  o.csv_preamble = preamble;
  o.interrupted = [this] { return stop_.load(); };
  zeb::Record last{};
  std::string storage_error;
  o.on_record = [&](const zeb::Record &r, double) { last = r; };
  // Each row goes to the journal as it comes, and to the archive in batches: a row the journal or
  // the archive cannot keep stops the run (a run nobody can keep is a heater on for nothing); the
  // session sends STOP and POWER 0 at its next step.
  std::vector<zeb::Row> batch;
  auto store = [&](bool all) {
    if (!storage_error.empty() || batch.empty() || (!all && batch.size() < kRowsPerBatch)) return;
    try {
      c->archive->append_rows(c->id, batch);
      batch.clear();
    } catch (const lab::DbError &e) {
      storage_error = e.what();
    }
  };
  o.on_row = [&](const zeb::Row &row) {
    feed_.add(last, row);
    {
      std::lock_guard<std::mutex> l(m_);
      ++state_.rows;
    }
    if (!storage_error.empty()) return;
    std::string why;
    if (c->journal.append(row, why)) {
      batch.push_back(row);
      store(false);
    } else {
      storage_error = why;
    }
    if (!storage_error.empty()) {
      stop_ = true;
      say("run " + std::to_string(c->id) + ": " + storage_error + ": stopping the run");
    }
  };
  zeb::RunResult res = s.run(c->program, o);
  store(true);
  zeb::EvalSettings e;
  e.mass_mg = c->mass_mg;
  std::string ignored;
  e.has_sensitivity =
      !c->sensitivity.empty() && zeb::read_sensitivity(c->sensitivity, e.sensitivity, ignored);
  zeb::RunAnalysis a = zeb::analyse_rows(res.rows, zeb::report_inputs(res, c->program), e);
  feed_.end(a);
  std::string reason = zeb::to_string(a.report.end), detail = a.report.end_detail;
  std::string by;
  {
    std::lock_guard<std::mutex> l(m_);
    by = stopped_by_;
  }
  if (!storage_error.empty()) {
    reason = "stopped: the archive could not keep the rows";
    detail = storage_error + "; the board was sent STOP and POWER 0";
  } else if (!by.empty()) {
    detail += (detail.empty() ? "" : "; ") + std::string("stopped by ") + by;
  }
  try {
    for (const std::string &ev : a.report.events) c->archive->add_event(c->id, lab::kNoValue, ev);
    if (res.end == zeb::RunEnd::NoAnswer) c->archive->add_event(c->id, lab::kNoValue, res.error);
    c->archive->end_run(c->id, reason, detail);
    // Every row is in the archive now; the journal is kept when not, for the next start.
    if (storage_error.empty()) c->journal.discard();
  } catch (const lab::DbError &err) {
    say("run " + std::to_string(c->id) + ": its end could not be stored: " + err.what());
  }
  c->port.close();
  say("run " + std::to_string(c->id) + " over: " + reason +
      (detail.empty() ? "" : " (" + detail + ")"));
  std::lock_guard<std::mutex> l(m_);
  state_.active = false;
  state_.phase = "over";
  state_.end = reason;
  state_.problem = storage_error;
}

}  // namespace station
