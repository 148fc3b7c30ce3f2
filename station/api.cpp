// The workstation's JSON API: boards, programs, the run, the history, evaluations, comparisons.
// Reads are GETs; every change is a POST that passes the guard. Requests carry form fields.
#include <httplib.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "client/compare.h"
#include "client/sensitivity.h"
#include "client/setpoint_plan.h"
#include "client/text.h"
#include "live/json.h"
#include "station/json_out.h"
#include "station/pages.h"
#include "station/station.h"

namespace station {

namespace {

const char kJson[] = "application/json";

void reply(httplib::Response &res, const std::string &json, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json, kJson);
}

void fail(httplib::Response &res, const std::string &message, int status = 400) {
  reply(res, json_error(message), status);
}

std::string param(const httplib::Request &req, const char *name) {
  return req.has_param(name) ? req.get_param_value(name) : "";
}

// A number field: empty gives NaN; anything but a finite number is an error.
bool number(const httplib::Request &req, const char *name, double &v, std::string &err) {
  std::string s = param(req, name);
  v = NAN;
  if (s.empty()) return true;
  char *end = nullptr;
  v = strtod(s.c_str(), &end);
  if (!end || *end || !std::isfinite(v)) {
    err = std::string(name) + ": '" + zeb::quoted(s) + "' is not a number";
    return false;
  }
  return true;
}

int64_t run_id(const httplib::Request &req) { return strtoll(req.matches[1].str().c_str(), 0, 10); }

bool client_on_loopback(const httplib::Request &req) {
  const std::string &a = req.remote_addr;
  return a == "::1" || a.rfind("127.", 0) == 0 || a.rfind("::ffff:127.", 0) == 0;
}

// The evaluation's settings from the request: limits on T1, baseline, threshold.
bool eval_settings(const httplib::Request &req, zeb::EvalSettings &e, std::string &settings,
                   std::string &err) {
  double from, to, threshold;
  if (!number(req, "from", from, err) || !number(req, "to", to, err) ||
      !number(req, "threshold", threshold, err))
    return false;
  if (std::isnan(from) != std::isnan(to)) {
    err = "give both limits, from and to, or neither";
    return false;
  }
  if (!std::isnan(from) && !(from < to)) {
    err = "the lower limit must be below the upper one";
    return false;
  }
  std::string baseline = param(req, "baseline");
  if (baseline.empty()) baseline = "auto";
  if (baseline != "auto" && baseline != "linear" && baseline != "sigmoid") {
    err = "baseline: auto, linear or sigmoid";
    return false;
  }
  if (!std::isnan(threshold) && !(threshold >= 0.0001 && threshold <= 100)) {
    err = "threshold: from 0.0001 to 100 K";
    return false;
  }
  e.peaks.from_C = from;
  e.peaks.to_C = to;
  e.peaks.baseline = baseline == "linear"    ? zeb::BaselineKind::Linear
                     : baseline == "sigmoid" ? zeb::BaselineKind::Sigmoid
                                             : zeb::BaselineKind::Auto;
  if (!std::isnan(threshold)) e.peaks.threshold_K = threshold;
  settings = "{\"from\":" + live::json_number(from) + ",\"to\":" + live::json_number(to) +
             ",\"baseline\":" + live::json_string(baseline) +
             ",\"threshold\":" + live::json_number(threshold) + "}";
  return true;
}

}  // namespace

void Station::routes(httplib::Server &http) {
  // The pages, each with the session cookie for a browser on this machine.
  http.Get(R"(/|/[a-z]+\.html)", [this](const httplib::Request &req, httplib::Response &res) {
    std::string path = req.path == "/" ? "/index.html" : req.path;
    for (size_t i = 0; i < kLabAssetsCount; ++i)
      if (path == kLabAssets[i].path) {
        std::string cookie = guard_.set_cookie(client_on_loopback(req));
        if (!cookie.empty()) res.set_header("Set-Cookie", cookie);
        res.set_header("Cache-Control", "no-cache");
        res.set_content(reinterpret_cast<const char *>(kLabAssets[i].data), kLabAssets[i].size,
                        kLabAssets[i].type);
        return;
      }
    res.status = 404;
    res.set_content("Not found.\n", "text/plain");
  });
  http.Get("/api/state", [this](const httplib::Request &req, httplib::Response &res) {
    bool can = false;
    std::string why;
    can = guard_.allows(req.get_header_value("Host"), "http://" + req.get_header_value("Host"),
                        req.get_header_value("Cookie"), req.get_header_value("X-Zeb-Token"), why);
    reply(res, "{\"run\":" + json_state(run_->state()) + ",\"may_change\":" + live::json_bool(can) +
                   "}");
  });
  // A remote browser's key: the token given once makes the session cookie.
  http.Post("/api/login", [this](const httplib::Request &req, httplib::Response &res) {
    std::string why;
    if (!guard_.allows(req.get_header_value("Host"), req.get_header_value("Origin"), "",
                       param(req, "token"), why)) {
      fail(res, "not the workstation's token", 403);
      return;
    }
    res.set_header("Set-Cookie", std::string(kCookieName) + "=" + guard_.cookie +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    reply(res, "{}");
  });
  api_boards(http);
  api_programs(http);
  api_runs(http);
  api_run_control(http);
  api_evaluate(http);
  api_calibration(http);
}

bool Station::port_busy(const std::string &port, std::string &why) const {
  RunState st = run_->state();
  if (st.active && st.port == port) {
    why = "a run is going on " + port;
    return true;
  }
  if (cal_->active() && cal_->state_json().find(live::json_string(port)) != std::string::npos) {
    why = "a calibration is going on " + port;
    return true;
  }
  return false;
}

void Station::api_calibration(httplib::Server &http) {
  http.Get("/api/calibration", [this](const httplib::Request &, httplib::Response &res) {
    reply(res, cal_->state_json());
  });
  http.Post("/api/calibration/start", [this](const httplib::Request &req, httplib::Response &res) {
    if (!allowed(req, res)) return;
    CalibrationRequest r;
    std::string err;
    r.port = param(req, "port");
    r.standards = param(req, "standards");
    r.masses = param(req, "masses");
    r.who = who(req);
    r.usb_serial = sims_->simulated_serial(r.port);
    r.simulated = !r.usb_serial.empty();
    if (!r.simulated) r.usb_serial = usb_serial_of(r.port);
    if (r.port.empty()) return fail(res, "choose a board");
    if (port_busy(r.port, err) || run_->state().active) {
      return fail(res, err.empty() ? "a run is going: calibrate once it is over" : err, 409);
    }
    if (!cal_->start(r, err)) return fail(res, err);
    reply(res, "{}");
  });
  http.Post("/api/calibration/continue",
            [this](const httplib::Request &req, httplib::Response &res) {
              if (!allowed(req, res)) return;
              if (!cal_->proceed()) return fail(res, "no standard is waiting to be loaded", 409);
              reply(res, "{}");
            });
  // The fit goes to the board only on this confirmation.
  http.Post("/api/calibration/decide", [this](const httplib::Request &req, httplib::Response &res) {
    if (!allowed(req, res)) return;
    std::string apply = param(req, "apply");
    if (apply != "yes" && apply != "no") return fail(res, "apply: yes or no");
    if (!cal_->decide(apply == "yes")) return fail(res, "no fit is waiting for a decision", 409);
    say("calibration fit " + std::string(apply == "yes" ? "sent to the board" : "declined") +
        " by " + who(req));
    reply(res, "{}");
  });
  http.Post("/api/calibration/cancel", [this](const httplib::Request &req, httplib::Response &res) {
    if (!allowed(req, res)) return;
    if (!cal_->cancel()) return fail(res, "no calibration is going", 409);
    reply(res, "{}");
  });
  // A board's calibration history, oldest first.
  http.Get("/api/calibrations", [this](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard<std::mutex> l(archive_m_);
    std::string out = "[";
    for (const lab::Calibration &c :
         archive_->calibrations(param(req, "board"), param(req, "serial")))
      out += std::string(out.size() > 1 ? "," : "") + "{\"at\":" + live::json_string(c.at) +
             ",\"who\":" + live::json_string(c.who) + ",\"kind\":" + live::json_string(c.kind) +
             ",\"tempslope\":" + live::json_number(c.tempslope, 8) +
             ",\"tempzero\":" + live::json_number(c.tempzero, 8) +
             ",\"sensitivity\":" + live::json_string(c.sensitivity) +
             ",\"details\":" + live::json_string(c.details) + "}";
    reply(res, out + "]");
  });
}

void Station::api_boards(httplib::Server &http) {
  http.Get("/api/boards", [this](const httplib::Request &req, httplib::Response &res) {
    RunState st = run_->state();
    std::string out = "[";
    for (const BoardInfo &b : sims_->list())
      out += (out.size() > 1 ? "," : "") + json_board(b, st.active && st.port == b.port);
    // Asking a port who it is sends it ID: only when the page asks (never at start-up).
    bool probe = param(req, "probe") == "1";
    for (const std::string &port : candidate_ports()) {
      bool busy = st.active && st.port == port;
      BoardInfo b;
      if (probe && !busy) {
        b = probe_board(port);
      } else {
        b.port = port;
        b.usb_serial = usb_serial_of(port);
      }
      out += (out.size() > 1 ? "," : "") + json_board(b, busy);
    }
    reply(res, out + "]");
  });
  http.Post("/api/boards/simulated", [this](const httplib::Request &req, httplib::Response &res) {
    if (!allowed(req, res)) return;
    double speed;
    std::string err;
    if (!number(req, "speed", speed, err)) return fail(res, err);
    if (std::isnan(speed)) speed = 100;
    std::string sample = param(req, "sample");
    std::string port = sims_->start(speed, sample, err);
    if (port.empty()) return fail(res, err, 500);
    say("simulated board at " + port + " (speed " + live::json_number(speed) + ") for " + who(req));
    reply(res, "{\"port\":" + live::json_string(port) + "}");
  });
  http.Post("/api/boards/simulated/stop",
            [this](const httplib::Request &req, httplib::Response &res) {
              if (!allowed(req, res)) return;
              std::string port = param(req, "port");
              RunState st = run_->state();
              if (st.active && st.port == port) return fail(res, "a run is going on it", 409);
              if (!sims_->stop(port)) return fail(res, "no simulated board at that port", 404);
              reply(res, "{}");
            });
}

void Station::api_programs(httplib::Server &http) {
  http.Get("/api/programs", [this](const httplib::Request &, httplib::Response &res) {
    std::lock_guard<std::mutex> l(archive_m_);
    std::string out = "[";
    for (const lab::StoredProgram &p : archive_->programs())
      out += std::string(out.size() > 1 ? "," : "") + "{\"name\":" + live::json_string(p.name) +
             ",\"version\":" + std::to_string(p.version) + ",\"who\":" + live::json_string(p.who) +
             ",\"at\":" + live::json_string(p.at) + ",\"text\":" + live::json_string(p.text) + "}";
    reply(res, out + "]");
  });
  // The checker as one types: errors, warnings and the set-point curve. Changes nothing.
  http.Post("/api/programs/check", [](const httplib::Request &req, httplib::Response &res) {
    zeb::Program p;
    std::vector<std::string> errors;
    std::string name = param(req, "name").empty() ? "program" : param(req, "name");
    bool ok = zeb::parse_program(param(req, "text"), name, p, errors);
    reply(res, "{\"ok\":" + live::json_bool(ok) + ",\"errors\":" + json_strings(errors) +
                   ",\"warnings\":" + json_strings(ok ? p.warnings : std::vector<std::string>()) +
                   ",\"plan\":" + (ok ? json_plan(zeb::setpoint_plan(p)) : "null") + "}");
  });
  http.Post("/api/programs/save", [this](const httplib::Request &req, httplib::Response &res) {
    if (!allowed(req, res)) return;
    std::string name = param(req, "name"), text = param(req, "text");
    zeb::Program p;
    std::vector<std::string> errors;
    if (name.empty() || name.size() > 100) return fail(res, "a name of 1 to 100 characters");
    if (!zeb::parse_program(text, name, p, errors))
      return reply(res, json_error("the program does not parse: " + errors[0]), 400);
    std::lock_guard<std::mutex> l(archive_m_);
    int v = archive_->save_program(name, text, who(req));
    reply(res, "{\"version\":" + std::to_string(v) + "}");
  });
  http.Post("/api/programs/delete", [this](const httplib::Request &req, httplib::Response &res) {
    if (!allowed(req, res)) return;
    if (param(req, "confirm") != "yes") return fail(res, "a deletion must be confirmed");
    std::lock_guard<std::mutex> l(archive_m_);
    try {
      archive_->delete_program(param(req, "name"), who(req), param(req, "reason"));
    } catch (const lab::DbError &e) {
      return fail(res, e.what(), 404);
    }
    reply(res, "{}");
  });
}

void Station::api_run_control(httplib::Server &http) {
  http.Post("/api/run/start", [this](const httplib::Request &req, httplib::Response &res) {
    if (!allowed(req, res)) return;
    RunRequest r;
    std::string err;
    r.port = param(req, "port");
    r.program_name = param(req, "program_name");
    r.program_text = param(req, "program_text");
    if (r.program_name.empty()) r.program_name = "program.zeb";
    r.sample.sample = param(req, "sample");
    r.sample.crucible = param(req, "crucible");
    r.sample.atmosphere = param(req, "atmosphere");
    r.sample.operator_name = param(req, "operator");
    r.sample.note = param(req, "note");
    r.who = who(req);
    if (r.sample.operator_name.empty()) r.sample.operator_name = r.who;
    if (!number(req, "mass_mg", r.sample.mass_mg, err)) return fail(res, err);
    if (r.port.empty()) return fail(res, "choose a board");
    r.usb_serial = sims_->simulated_serial(r.port);
    if (r.usb_serial.empty()) r.usb_serial = usb_serial_of(r.port);
    if (cal_->active()) return fail(res, "a calibration is going: run once it is over", 409);
    int64_t id = run_->start(r, err);
    if (!id) return fail(res, err, 409);
    reply(res, "{\"run\":" + std::to_string(id) + "}");
  });
  // Stop sends STOP and POWER 0, as zebctl does on Ctrl-C; the page asks first.
  http.Post("/api/run/stop", [this](const httplib::Request &req, httplib::Response &res) {
    if (!allowed(req, res)) return;
    if (param(req, "confirm") != "yes") return fail(res, "stopping a run must be confirmed");
    if (!run_->stop(who(req))) return fail(res, "no run is going", 409);
    say("run stop asked by " + who(req));
    reply(res, "{}");
  });
}

void Station::api_runs(httplib::Server &http) {
  http.Get("/api/runs", [this](const httplib::Request &req, httplib::Response &res) {
    lab::RunFilter f;
    f.text = param(req, "sample");
    f.operator_name = param(req, "operator");
    f.program = param(req, "program");
    f.board = param(req, "board");
    f.from = param(req, "from");
    f.to = param(req, "to");
    if (!param(req, "limit").empty())
      f.limit = std::max(1, std::min(10000, atoi(param(req, "limit").c_str())));
    if (!param(req, "offset").empty()) f.offset = std::max(0, atoi(param(req, "offset").c_str()));
    std::lock_guard<std::mutex> l(archive_m_);
    std::string out = "[";
    for (const lab::RunSummary &s : archive_->list_runs(f))
      out += (out.size() > 1 ? "," : "") + json_summary(s);
    reply(res, out + "]");
  });
  http.Get(R"(/api/runs/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
    lab::RunDetails d;
    std::lock_guard<std::mutex> l(archive_m_);
    if (!archive_->run(run_id(req), d)) return fail(res, "no such run", 404);
    reply(res, json_details(d));
  });
  http.Get(R"(/api/runs/(\d+)/rows)", [this](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard<std::mutex> l(archive_m_);
    lab::RunDetails d;
    if (!archive_->run(run_id(req), d)) return fail(res, "no such run", 404);
    reply(res, json_rows(archive_->rows(run_id(req))));
  });
  http.Get(R"(/api/runs/(\d+)/rows.bin)",
           [this](const httplib::Request &req, httplib::Response &res) {
             std::lock_guard<std::mutex> l(archive_m_);
             lab::RunDetails d;
             if (!archive_->run(run_id(req), d)) return fail(res, "no such run", 404);
             res.set_header("Cache-Control", "no-store");
             res.set_content(binary_rows(archive_->rows(run_id(req))), "application/octet-stream");
           });
  http.Get(R"(/api/runs/(\d+)/csv)", [this](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard<std::mutex> l(archive_m_);
    lab::RunDetails d;
    if (!archive_->run(run_id(req), d)) return fail(res, "no such run", 404);
    res.set_header("Content-Disposition",
                   "attachment; filename=\"run-" + std::to_string(run_id(req)) + ".csv\"");
    res.set_content(archive_->export_csv(run_id(req)), "text/csv; charset=utf-8");
  });
  http.Post("/api/runs/import", [this](const httplib::Request &req, httplib::Response &res) {
    if (!allowed(req, res)) return;
    std::string name = param(req, "name").empty() ? "upload.csv" : param(req, "name");
    std::lock_guard<std::mutex> l(archive_m_);
    try {
      int64_t id = archive_->import_csv(req.body, zeb::quoted(name), who(req));
      say("run " + std::to_string(id) + " imported from " + zeb::quoted(name) + " by " + who(req));
      reply(res, "{\"run\":" + std::to_string(id) + "}");
    } catch (const lab::DbError &e) {
      say(std::string("import refused: ") + e.what());
      fail(res, e.what());
    }
  });
  http.Post(R"(/api/runs/(\d+)/delete)",
            [this](const httplib::Request &req, httplib::Response &res) {
              if (!allowed(req, res)) return;
              if (param(req, "confirm") != "yes") return fail(res, "a deletion must be confirmed");
              if (param(req, "reason").empty()) return fail(res, "say why the run is deleted");
              RunState st = run_->state();
              if (st.active && st.run_id == run_id(req))
                return fail(res, "the run is going on", 409);
              std::lock_guard<std::mutex> l(archive_m_);
              try {
                archive_->delete_run(run_id(req), who(req), param(req, "reason"));
              } catch (const lab::DbError &e) {
                return fail(res, e.what(), 404);
              }
              say("run " + std::to_string(run_id(req)) + " deleted by " + who(req));
              reply(res, "{}");
            });
}

void Station::api_evaluate(httplib::Server &http) {
  // The analysis under the given settings, changing nothing: the page asks as one drags.
  auto evaluate = [this](const httplib::Request &req, zeb::RunAnalysis &a, std::string &settings,
                         std::string &err) {
    zeb::EvalSettings e = zeb::EvalSettings();
    if (!eval_settings(req, e, settings, err)) return false;
    lab::RunDetails d;
    std::vector<zeb::Row> rows;
    {
      std::lock_guard<std::mutex> l(archive_m_);
      if (!archive_->run(run_id(req), d)) {
        err = "no such run";
        return false;
      }
      rows = archive_->rows(run_id(req));
    }
    e.mass_mg = d.summary.mass_mg;
    std::string ignored;
    e.has_sensitivity =
        !d.sensitivity.empty() && zeb::read_sensitivity(d.sensitivity, e.sensitivity, ignored);
    a = zeb::analyse_rows(rows, zeb::ReportInputs(), e);
    return true;
  };
  http.Get(R"(/api/runs/(\d+)/evaluate)",
           [evaluate](const httplib::Request &req, httplib::Response &res) {
             zeb::RunAnalysis a;
             std::string settings, err;
             if (!evaluate(req, a, settings, err)) return fail(res, err);
             reply(res, json_analysis(a));
           });
  http.Get(R"(/api/runs/(\d+)/evaluations)",
           [this](const httplib::Request &req, httplib::Response &res) {
             std::lock_guard<std::mutex> l(archive_m_);
             std::string out = "[";
             for (const lab::Evaluation &e : archive_->evaluations(run_id(req)))
               out += (out.size() > 1 ? "," : "") + json_evaluation(e);
             reply(res, out + "]");
           });
  // Saved as the run's next version with who, when and the settings; the rows stay as they are.
  http.Post(R"(/api/runs/(\d+)/evaluations)",
            [this, evaluate](const httplib::Request &req, httplib::Response &res) {
              if (!allowed(req, res)) return;
              zeb::RunAnalysis a;
              std::string settings, err;
              if (!evaluate(req, a, settings, err)) return fail(res, err);
              std::lock_guard<std::mutex> l(archive_m_);
              int v = archive_->save_evaluation(run_id(req), who(req), settings, json_analysis(a));
              reply(res, "{\"version\":" + std::to_string(v) + "}");
            });
  http.Get("/api/compare", [this](const httplib::Request &req, httplib::Response &res) {
    std::vector<zeb::ComparedRun> runs;
    std::vector<int64_t> ids;
    std::istringstream list(param(req, "ids"));
    for (std::string id; std::getline(list, id, ',') && ids.size() < 20;)
      if (!id.empty()) ids.push_back(strtoll(id.c_str(), nullptr, 10));
    std::string out = "{\"runs\":[";
    std::vector<double> rates, peaks;
    for (int64_t id : ids) {
      zeb::ComparedRun r;
      lab::RunDetails d;
      {
        std::lock_guard<std::mutex> l(archive_m_);
        if (!archive_->run(id, d)) return fail(res, "no run " + std::to_string(id), 404);
        r.rows = archive_->rows(id);
      }
      std::istringstream meta(d.metadata);
      for (std::string line; std::getline(meta, line);) r.meta.parse_line(line);
      r.path = "run " + std::to_string(id);
      zeb::evaluate_compared(r);
      if (r.main_peak >= 0 && std::isfinite(r.rate_K_min)) {
        rates.push_back(r.rate_K_min);
        peaks.push_back(r.peaks.peaks[r.main_peak].peak_T1);
      }
      out += (runs.empty() ? "" : ",") + json_compared(r, id);
      runs.push_back(std::move(r));
    }
    reply(res, out + "],\"kissinger\":" + json_kissinger(zeb::kissinger(rates, peaks)) + "}");
  });
}

}  // namespace station
