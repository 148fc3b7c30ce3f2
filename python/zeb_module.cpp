// The Python module zeb: a ZEB board on its serial port and the analysis of a run, on the same
// client library as zebctl, so a lab script sees the board exactly as the tool does.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <math.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/calibration_fit.h"
#include "client/commands.h"
#include "client/csv.h"
#include "client/csv_read.h"
#include "client/limits.h"
#include "client/peaks.h"
#include "client/program_file.h"
#include "client/protocol.h"
#include "client/serial_port.h"
#include "client/session.h"
#include "client/text.h"
#include "python/bindings.h"

namespace py = pybind11;

namespace {

// The module's errors, each a Python exception of the same name; ZebError is the base of all.
struct ZebError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct PortError : ZebError {
  using ZebError::ZebError;
};
struct NoAnswerError : ZebError {
  using ZebError::ZebError;
};
struct RefusedError : ZebError {
  using ZebError::ZebError;
};
struct ProgramError : ZebError {
  using ZebError::ZebError;
};

// One polled record with the time it was taken, in the units a lab script wants.
struct PyRecord {
  zeb::Record r;
  double t_s;
};

std::string describe(const PyRecord &x) {
  const zeb::Record &r = x.r;
  char buf[320];
  snprintf(buf, sizeof buf,
           "Record(t_s=%.3f, T1_C=%.4f, T2_C=%.4f, dT_K=%.4f, setpoint_C=%.4f, heater=%.4f, "
           "segment='%s', running=%s, power=%s, recording=%s, protection=%s)",
           x.t_s, r.T1(), r.T2(), r.dT(), r.setpoint(), r.heater(),
           zeb::segment_name(r.code(), r.rate).c_str(), r.running() ? "True" : "False",
           r.power() ? "True" : "False", r.recording() ? "True" : "False",
           r.protection() ? "True" : "False");
  return buf;
}

struct PyRunResult {
  std::string end;
  double duration_s = 0;       // on the board's clock
  double host_duration_s = 0;  // on the host's
  std::vector<PyRecord> records;
  std::vector<std::string> warnings;
};

// The checks zebctl's command line makes, with the same limits: a number out of them is a
// ValueError naming the argument.
double checked(double v, const zeb::Limits &l, const char *name) {
  if (!zeb::within(v, l))
    throw py::value_error(std::string(name) + ": " + zeb::format_double(v) + " is not " +
                          zeb::describe(l));
  return v;
}

// A file or port name goes to the system as a C string, which would end at a NUL byte and name
// another file: refused, as Python's open() refuses it.
const std::string &path_arg(const std::string &path, const char *name) {
  if (path.find('\0') != std::string::npos)
    throw py::value_error(std::string(name) + ": embedded null byte");
  return path;
}

// Ctrl-C reaches Python only when Python code runs; the waits below look for it in between.
struct SignalWatch {
  std::optional<py::error_already_set> pending;
  bool check() {
    if (pending) return true;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) pending.emplace();
    return pending.has_value();
  }
  void raise() {
    if (!pending) return;
    py::error_already_set e = std::move(*pending);
    pending.reset();
    throw e;
  }
};

class Board {
 public:
  explicit Board(const std::string &port) : path_(path_arg(port, "port")) {
    std::string err;
    if (!port_.open(port, err)) throw PortError(err);
    session_ = std::make_unique<zeb::Session>(port_, &log_);
    session_->set_interrupted([this] { return watch_.check(); });
  }

  std::string id(double wait) {
    checked(wait, zeb::kWaitLimits, "wait");
    check_open();
    session_->command(CMD_ID, 0);
    // The identity line ends the wait; lines before it (the start-up lines of a board just
    // opened) are not part of the answer.
    std::vector<std::string> lines = collect(wait, zeb::is_identity);
    for (auto l = lines.rbegin(); l != lines.rend(); ++l)
      if (zeb::is_identity(*l)) return *l;
    return joined(lines);
  }

  std::string params(double wait) {
    checked(wait, zeb::kWaitLimits, "wait");
    check_open();
    session_->command(CMD_GETPARAMS, 0);
    return joined(collect(wait, nullptr));
  }

  std::vector<std::string> send(const std::string &text, double wait) {
    std::string problem = zeb::command_text_problem(text);
    if (!problem.empty()) throw py::value_error("text: " + problem);
    checked(wait, zeb::kWaitLimits, "wait");
    check_open();
    port_.send(zeb::encode_ms_line(text));
    return answer(wait, "'" + zeb::quoted(text) + "'");
  }

  py::object frame(double code, double arg, double wait) {
    checked(code, zeb::kCodeLimits, "code");
    checked(arg, zeb::kArgLimits, "arg");
    checked(wait, zeb::kWaitLimits, "wait");
    check_open();
    if (static_cast<int>(code) == zeb::kCodePoll) return py::cast(poll(wait));
    port_.send(zeb::encode_frame(code, arg));
    return py::cast(
        answer(wait, "the frame " + zeb::format_double(code) + " " + zeb::format_double(arg)));
  }

  PyRecord poll(double timeout) {
    checked(timeout, zeb::kWaitLimits, "timeout");
    check_open();
    zeb::Record r;
    bool got;
    {
      py::gil_scoped_release nogil;
      got = session_->poll(r, timeout);
    }
    watch_.raise();
    if (!got)
      throw NoAnswerError(where() + "no record within " + zeb::format_double(timeout) + " s");
    return {r, port_.now() - opened_};
  }

  PyRunResult run(const std::string &program,
                  const std::function<void(const PyRecord &)> &on_record, double poll_s,
                  double max_time, bool keep_heat, const std::string &csv, double max_rate,
                  double max_temp) {
    checked(poll_s, zeb::kPollLimits, "poll");
    checked(max_time, zeb::kMaxTimeLimits, "max_time");
    checked(max_rate, zeb::kMaxRateLimits, "max_rate");
    checked(max_temp, zeb::kMaxTempLimits, "max_temp");
    path_arg(csv, "csv");
    check_open();
    zeb::Program p;
    std::vector<std::string> errors;
    zeb::ProgramLimits limits;
    limits.max_rate_k_per_min = max_rate;
    limits.max_temp_c = max_temp;
    // Text with a line end is the program itself; anything else names its file.
    bool ok = program.find('\n') != std::string::npos
                  ? zeb::parse_program(program, "<program>", p, errors, limits)
                  : zeb::load_program(path_arg(program, "program"), p, errors, limits);
    if (!ok) throw ProgramError(joined(errors));
    std::ofstream file;
    if (!csv.empty()) {
      file.open(csv, std::ios::binary | std::ios::trunc);
      if (!file) throw ZebError(zeb::quoted_path(csv) + ": cannot write");
    }
    PyRunResult out;
    out.warnings = p.warnings;
    // A warning made an error by the script's filters ends the call before anything is sent.
    for (const std::string &w : p.warnings)
      if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1) != 0) throw py::error_already_set();
    std::optional<py::error_already_set> callback_error;
    zeb::RunOptions o;
    o.poll_s = poll_s;
    o.max_time_s = max_time;
    o.keep_heat = keep_heat;
    o.progress_every_s = 0;
    o.csv = csv.empty() ? nullptr : &file;
    o.interrupted = [&] { return callback_error.has_value() || watch_.check(); };
    o.on_record = [&](const zeb::Record &r, double t_s) {
      py::gil_scoped_acquire gil;
      out.records.push_back({r, t_s});
      if (!on_record || callback_error) return;
      try {
        on_record(out.records.back());
      } catch (py::error_already_set &e) {
        // The run ends as on Ctrl-C: the board is stopped and its heater turned off.
        callback_error.emplace(std::move(e));
      }
    };
    zeb::RunResult res;
    {
      py::gil_scoped_release nogil;
      res = session_->run(p, o);
    }
    flush_log();
    watch_.raise();
    if (callback_error) throw std::move(*callback_error);
    if (res.end == zeb::RunEnd::NoAnswer) throw NoAnswerError(where() + res.error);
    out.end = zeb::to_string(res.end);
    out.duration_s = res.board_duration_s;
    out.host_duration_s = res.duration_s;
    return out;
  }

  // Stops the board's program and, unless keep_heat, turns the heater off.
  void stop(bool keep_heat) {
    check_open();
    bool stopped, off = true;
    {
      py::gil_scoped_release nogil;
      stopped = session_->command(CMD_STOP, 0);
      if (!keep_heat) off = session_->command(CMD_POWER, 0);
    }
    watch_.raise();
    if (!stopped) throw NoAnswerError(where() + "STOP was not echoed");
    if (!off) throw NoAnswerError(where() + "POWER 0 was not echoed: the heater may still be on");
  }

  std::string port() const { return path_; }

  void close() {
    session_.reset();
    port_.close();
  }
  void check_open() const {
    if (!session_) throw PortError(where() + "closed");
  }

 private:
  std::string path_;
  zeb::SerialPort port_;
  std::unique_ptr<zeb::Session> session_;
  std::ostringstream log_;
  SignalWatch watch_;
  double opened_ = port_.now();

  std::string where() const { return zeb::quoted_path(path_) + ": "; }

  static std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &l : v) s += (s.empty() ? "" : "\n") + l;
    return s;
  }

  std::vector<std::string> collect(double wait,
                                   const std::function<bool(const std::string &)> &until) {
    std::vector<std::string> lines;
    {
      py::gil_scoped_release nogil;
      lines = session_->lines(wait, until);
    }
    watch_.raise();
    if (session_->answer_cut())
      throw ZebError(where() + "the answer was cut after " + std::to_string(lines.size()) +
                     " lines: no board answers that much");
    return lines;
  }

  std::vector<std::string> answer(double wait, const std::string &what) {
    std::vector<std::string> lines = collect(wait, zeb::is_refusal);
    for (const std::string &l : lines)
      if (zeb::is_refusal(l)) {
        std::string t = l;
        while (!t.empty() && t.back() == ' ') t.pop_back();
        throw RefusedError(where() + "the board refused " + what + ": " + t);
      }
    return lines;
  }

  // What the session said along the way (board lines, warnings) goes to Python's warnings.
  void flush_log() {
    std::string text = log_.str();
    log_.str("");
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
      if (l.compare(0, 5, "zeb: ") == 0 && PyErr_WarnEx(PyExc_RuntimeWarning, l.c_str() + 5, 1))
        throw py::error_already_set();
  }
};

}  // namespace

py::dict zebpy::columns(const std::vector<zeb::Row> &rows) {
  py::dict cols;
  auto col = [&](const char *name, auto get) {
    py::list l;
    for (const zeb::Row &r : rows) l.append(get(r));
    cols[name] = l;
  };
  col("t_s", [](const zeb::Row &r) { return r.t_s; });
  col("T1", [](const zeb::Row &r) { return r.T1; });
  col("T2", [](const zeb::Row &r) { return r.T2; });
  col("dT", [](const zeb::Row &r) { return r.dT; });
  col("setpoint", [](const zeb::Row &r) { return r.setpoint; });
  col("heater", [](const zeb::Row &r) { return r.heater; });
  col("code", [](const zeb::Row &r) { return r.code; });
  col("running", [](const zeb::Row &r) { return r.running; });
  col("power", [](const zeb::Row &r) { return r.power; });
  return cols;
}

namespace {

// A sequence of numbers from the script; anything else is a TypeError naming the argument.
template <class T>
std::vector<T> numbers(const py::object &o, const char *name) {
  try {
    return o.cast<std::vector<T>>();
  } catch (const py::cast_error &) {
    throw py::type_error(std::string(name) + " must be a sequence of numbers");
  }
}

std::vector<zeb::Row> rows_of(const py::object &csv, const py::object &t_s, const py::object &T1,
                              const py::object &dT, const py::object &setpoint,
                              const py::object &code) {
  std::vector<zeb::Row> rows;
  if (!csv.is_none()) {
    if (!t_s.is_none() || !T1.is_none() || !dT.is_none() || !setpoint.is_none())
      throw py::value_error("give either csv or the arrays, not both");
    std::string err, path = py::str(csv);
    if (!zeb::read_csv_file(path_arg(path, "csv"), rows, err)) throw ZebError(err);
    return rows;
  }
  if (t_s.is_none() || T1.is_none() || dT.is_none() || setpoint.is_none())
    throw py::value_error("give csv, or the arrays t_s, T1, dT and setpoint");
  auto t = numbers<double>(t_s, "t_s"), a = numbers<double>(T1, "T1"),
       d = numbers<double>(dT, "dT"), s = numbers<double>(setpoint, "setpoint");
  std::vector<int> c =
      code.is_none() ? std::vector<int>(t.size(), CMD_TO) : numbers<int>(code, "code");
  if (a.size() != t.size() || d.size() != t.size() || s.size() != t.size() || c.size() != t.size())
    throw py::value_error("the arrays must have the same length");
  for (size_t i = 0; i < t.size(); ++i) {
    zeb::Row r{};
    r.t_s = t[i];
    r.T1 = r.T2 = a[i];
    r.dT = d[i];
    r.setpoint = s[i];
    r.code = c[i];
    r.hold_left_s = NAN;
    // The same rule as for a CSV's rows: a NaN time or temperature gives wrong results.
    if (const char *bad = zeb::first_non_finite(r))
      throw py::value_error(std::string(bad) + "[" + std::to_string(i) +
                            "] is not a finite number");
    rows.push_back(r);
  }
  return rows;
}

}  // namespace

PYBIND11_MODULE(zeb, m) {
  m.doc() = "A ZEB thermal-analysis board on its serial port, and the analysis of its runs.";

  py::object base = py::register_exception<ZebError>(m, "ZebError");
  py::register_exception<PortError>(m, "PortError", base);
  py::register_exception<NoAnswerError>(m, "NoAnswerError", base);
  py::register_exception<RefusedError>(m, "RefusedError", base);
  py::register_exception<ProgramError>(m, "ProgramError", base);

  py::class_<PyRecord>(m, "Record", "One data record polled from the board.")
      .def_property_readonly(
          "t_s", [](const PyRecord &x) { return x.t_s; },
          "seconds since the board was opened or the run started")
      .def_property_readonly(
          "T1_C", [](const PyRecord &x) { return x.r.T1(); }, "furnace, °C")
      .def_property_readonly(
          "T2_C", [](const PyRecord &x) { return x.r.T2(); }, "the regulated thermocouple, °C")
      .def_property_readonly(
          "dT_K", [](const PyRecord &x) { return x.r.dT(); }, "differential signal, K")
      .def_property_readonly(
          "setpoint_C", [](const PyRecord &x) { return x.r.setpoint(); }, "°C")
      .def_property_readonly(
          "error_K", [](const PyRecord &x) { return x.r.error(); }, "set-point minus T2, K")
      .def_property_readonly(
          "aux", [](const PyRecord &x) { return x.r.aux(); },
          "auxiliary input times 20 (the room temperature sensor, °C)")
      .def_property_readonly(
          "heater", [](const PyRecord &x) { return x.r.heater(); },
          "heater power, 0 to 1 of full power")
      .def_property_readonly(
          "rate_K_per_min", [](const PyRecord &x) { return x.r.rate * 60e6; },
          "signed ramp rate of the set-point, K/min")
      .def_property_readonly(
          "code", [](const PyRecord &x) { return x.r.code(); },
          "the code of the program entry being run")
      .def_property_readonly(
          "segment", [](const PyRecord &x) { return zeb::segment_name(x.r.code(), x.r.rate); },
          "what the program is doing: 'heat', 'cool', 'hold', ...")
      .def_property_readonly(
          "hold_left_s", [](const PyRecord &x) { return zeb::make_row(x.r, x.t_s).hold_left_s; },
          "seconds left in a timed hold; NaN outside one")
      .def_property_readonly(
          "board_time_s", [](const PyRecord &x) { return x.r.mtime_us / 1e6; },
          "the board's measurement clock, s")
      .def_property_readonly("recording", [](const PyRecord &x) { return x.r.recording(); })
      .def_property_readonly("save_request", [](const PyRecord &x) { return x.r.save_request(); })
      .def_property_readonly("running", [](const PyRecord &x) { return x.r.running(); })
      .def_property_readonly(
          "power", [](const PyRecord &x) { return x.r.power(); }, "heater permitted")
      .def_property_readonly(
          "protection", [](const PyRecord &x) { return x.r.protection(); },
          "the heater protection has tripped")
      .def_property_readonly(
          "param", [](const PyRecord &x) { return x.r.param; },
          "code and flags as the board sends them")
      .def_property_readonly("tempzero", [](const PyRecord &x) { return x.r.tempzero; })
      .def_property_readonly("tempslope", [](const PyRecord &x) { return x.r.tempslope; })
      .def_property_readonly("tempparab", [](const PyRecord &x) { return x.r.tempparab; })
      .def_property_readonly("pa", [](const PyRecord &x) { return x.r.pa; })
      .def_property_readonly("pb", [](const PyRecord &x) { return x.r.pb; })
      .def_property_readonly("pc", [](const PyRecord &x) { return x.r.pc; })
      .def_property_readonly("inttime", [](const PyRecord &x) { return x.r.inttime; })
      .def_property_readonly("q0", [](const PyRecord &x) { return x.r.q0; })
      .def("__repr__", &describe);

  py::class_<PyRunResult>(m, "RunResult", "How a run ended and what it recorded.")
      .def_readonly("end", &PyRunResult::end, "'finished', 'time limit reached' or 'interrupted'")
      .def_readonly("duration_s", &PyRunResult::duration_s,
                    "from START to the end, on the board's clock (seconds of the run)")
      .def_readonly("host_duration_s", &PyRunResult::host_duration_s,
                    "the same on the host's clock (shorter for a board that runs faster)")
      .def_readonly("records", &PyRunResult::records)
      .def_readonly("warnings", &PyRunResult::warnings, "the program checker's warnings")
      .def("__repr__", [](const PyRunResult &r) {
        char d[64];
        snprintf(d, sizeof d, "duration_s=%.1f, host_duration_s=%.1f", r.duration_s,
                 r.host_duration_s);
        return "RunResult(end='" + r.end + "', " + d +
               ", records=" + std::to_string(r.records.size()) + ")";
      });

  py::class_<Board>(m, "Board",
                    "A board on a serial port (or zeb-sim --pty), taken for this client alone.")
      .def(py::init<const std::string &>(), py::arg("port"))
      .def_property_readonly("port", &Board::port)
      .def("id", &Board::id, py::arg("wait") = 1.0, "the board's identity line")
      .def("params", &Board::params, py::arg("wait") = 1.0, "the calibration report (GETPARAMS)")
      .def("send", &Board::send, py::arg("text"), py::arg("wait") = 1.0,
           "sends a text command as an MS line; the lines answered; RefusedError if refused")
      .def("frame", &Board::frame, py::arg("code"), py::arg("arg") = 0.0, py::arg("wait") = 1.0,
           "sends one binary frame; the lines answered, or a Record for code 24")
      .def("poll", &Board::poll, py::arg("timeout") = 2.0, "one data record")
      .def("run", &Board::run, py::arg("program"), py::arg("on_record") = nullptr,
           py::arg("poll") = 1.0, py::arg("max_time") = 0.0, py::arg("keep_heat") = false,
           py::arg("csv") = "", py::arg("max_rate") = 30.0, py::arg("max_temp") = 600.0,
           "runs a program (a file name, or the program's text) until it ends; Ctrl-C or an "
           "exception from on_record stops the board and turns the heater off (unless keep_heat)")
      .def("stop", &Board::stop, py::arg("keep_heat") = false,
           "stops the program (STOP) and turns the heater off (POWER 0) unless keep_heat")
      .def("close", &Board::close, "gives the port up")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Board &b, py::args) {
        b.close();
        return false;
      });

  py::class_<zeb::Peak>(m, "Peak", "A transition found in dT.")
      .def_readonly("endothermic", &zeb::Peak::endothermic)
      .def_readonly("cooling", &zeb::Peak::cooling, "found on a cooling ramp")
      .def_readonly("start_t_s", &zeb::Peak::start_t_s)
      .def_readonly("end_t_s", &zeb::Peak::end_t_s)
      .def_property_readonly(
          "onset_C",
          [](const zeb::Peak &p) -> py::object {
            return p.onset_found ? py::cast(p.onset_T1) : py::none();
          },
          "extrapolated onset, T1 in °C; None when the flank had no slope")
      .def_property_readonly("onset_t_s",
                             [](const zeb::Peak &p) -> py::object {
                               return p.onset_found ? py::cast(p.onset_t_s) : py::none();
                             })
      .def_readonly("peak_t_s", &zeb::Peak::peak_t_s)
      .def_readonly("peak_C", &zeb::Peak::peak_T1)
      .def_readonly("height_K", &zeb::Peak::height_K)
      .def_readonly("area_Ks", &zeb::Peak::area_Ks)
      .def_property_readonly("undercooling_K",
                             [](const zeb::Peak &p) -> py::object {
                               return p.undercooling_found ? py::cast(p.undercooling_K)
                                                           : py::none();
                             })
      .def("__repr__", [](const zeb::Peak &p) {
        char buf[200];
        snprintf(buf, sizeof buf, "Peak(%s%s, onset_C=%s, peak_C=%.2f, area_Ks=%.3f)",
                 p.endothermic ? "endothermic" : "exothermic", p.cooling ? " on cooling" : "",
                 p.onset_found ? zeb::format_double(round(p.onset_T1 * 100) / 100).c_str() : "None",
                 p.peak_T1, p.area_Ks);
        return std::string(buf);
      });

  m.def(
      "find_peaks",
      [](py::object csv, py::object t_s, py::object T1, py::object dT, py::object setpoint,
         py::object code, bool heating_only) {
        zeb::PeakOptions o;
        o.heating_only = heating_only;
        return zeb::find_peaks(rows_of(csv, t_s, T1, dT, setpoint, code), o).peaks;
      },
      py::arg("csv") = py::none(), py::kw_only(), py::arg("t_s") = py::none(),
      py::arg("T1") = py::none(), py::arg("dT") = py::none(), py::arg("setpoint") = py::none(),
      py::arg("code") = py::none(), py::arg("heating_only") = true,
      "the transitions of a run: from its CSV file, or from arrays of time (s), T1 (°C), dT (K) "
      "and set-point (°C)");

  py::class_<zeb::CalFit>(m, "CalibrationFit")
      .def_readonly("ok", &zeb::CalFit::ok)
      .def_readonly("tempslope", &zeb::CalFit::slope)
      .def_readonly("tempzero", &zeb::CalFit::zero)
      .def_readonly("raw_C", &zeb::CalFit::raw_C)
      .def_readonly("residuals_C", &zeb::CalFit::residuals)
      .def_readonly("reason", &zeb::CalFit::reason, "why the fit was refused; empty when ok")
      .def("__repr__", [](const zeb::CalFit &f) {
        return "CalibrationFit(ok=" + std::string(f.ok ? "True" : "False") +
               ", tempslope=" + zeb::format_double(f.slope) +
               ", tempzero=" + zeb::format_double(f.zero) +
               (f.ok ? "" : ", reason='" + f.reason + "'") + ")";
      });

  m.def(
      "fit_calibration",
      [](const std::vector<std::tuple<std::string, double, double>> &standards, double tempslope,
         double tempzero) {
        std::vector<zeb::CalPoint> pts;
        for (const auto &s : standards)
          pts.push_back({std::get<0>(s), std::get<1>(s), true, std::get<2>(s)});
        return zeb::fit_calibration(pts, tempslope, tempzero);
      },
      py::arg("standards"), py::arg("tempslope") = 1.0, py::arg("tempzero") = 0.0,
      "TEMPSLOPE and TEMPZERO from (name, reference °C, measured onset °C) of melting standards, "
      "measured under the calibration given");

  m.def(
      "read_csv",
      [](const std::string &path) {
        std::vector<zeb::Row> rows;
        std::string err;
        if (!zeb::read_csv_file(path_arg(path, "path"), rows, err)) throw ZebError(err);
        return zebpy::columns(rows);
      },
      py::arg("path"), "a run's CSV as columns: name to list of values");

  zebpy::bind_archive(m, base);

  m.attr("MELTING_POINTS_C") = py::dict(py::arg("indium") = zeb::kIndiumC,
                                        py::arg("tin") = zeb::kTinC, py::arg("zinc") = zeb::kZincC);
}
