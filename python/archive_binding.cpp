// zeb.Archive: the runs, rows and evaluations the lab's workstation keeps, read from a script on
// the same archive code as the workstation, so both see the same data.
#include <pybind11/stl.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "client/input_file.h"
#include "client/text.h"
#include "lab/archive.h"
#include "python/bindings.h"

namespace py = pybind11;

namespace zebpy {

namespace {

// Scripts read: they start no runs, so no run of theirs can be left behind.
const char kOwner[] = "python";
// A file the archive cannot be given (missing, a device, too large); a ZebError in Python.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A CSV imported from a script may be as large as the workstation takes one.
const size_t kMaxImportBytes = 64u << 20;

py::object number_or_none(double v) {
  return std::isfinite(v) ? py::object(py::float_(v)) : py::none();
}

py::dict summary(const lab::RunSummary &s) {
  py::dict d;
  d["id"] = s.id;
  d["state"] = s.state;
  d["started"] = s.started;
  d["ended"] = s.ended;
  d["end_reason"] = s.end_reason;
  d["sample"] = s.sample;
  d["mass_mg"] = number_or_none(s.mass_mg);
  d["operator"] = s.operator_name;
  d["program"] = s.program_name;
  d["board"] = s.board;
  d["rows"] = s.rows;
  d["evaluations"] = s.evaluations;
  return d;
}

class Archive {
 public:
  explicit Archive(const std::string &where) : a_(open(where)) {}

  py::list runs(const std::string &sample, const std::string &op, const std::string &program,
                const std::string &board, const std::string &since, const std::string &until,
                int limit) {
    lab::RunFilter f;
    f.text = sample;
    f.operator_name = op;
    f.program = program;
    f.board = board;
    f.from = since;
    f.to = until;
    f.limit = limit;
    py::list out;
    for (const lab::RunSummary &s : a_->list_runs(f)) out.append(summary(s));
    return out;
  }

  py::dict run(int64_t id) {
    lab::RunDetails d;
    if (!a_->run(id, d)) throw py::key_error("no run " + std::to_string(id));
    py::dict out = summary(d.summary);
    out["crucible"] = d.crucible;
    out["atmosphere"] = d.atmosphere;
    out["note"] = d.note;
    out["end_detail"] = d.end_detail;
    out["program_text"] = d.program_text;
    out["tempslope"] = number_or_none(d.tempslope);
    out["tempzero"] = number_or_none(d.tempzero);
    out["metadata"] = d.metadata;
    py::list events;
    for (const lab::RunEvent &e : d.events)
      events.append(py::dict(py::arg("t_s") = number_or_none(e.t_s), py::arg("at") = e.at,
                             py::arg("text") = e.text));
    out["events"] = events;
    return out;
  }

  py::dict rows(int64_t id) {
    check_run(id);
    return columns(a_->rows(id));
  }

  std::string csv(int64_t id) {
    check_run(id);
    return a_->export_csv(id);
  }

  int64_t import_csv(const std::string &path, const std::string &who) {
    std::string text, err;
    if (!zeb::read_input_file(path, "CSV file", kMaxImportBytes, text, err)) throw FileError(err);
    return a_->import_csv(text, path, who);
  }

  py::list evaluations(int64_t id) {
    check_run(id);
    py::object loads = py::module_::import("json").attr("loads");
    py::list out;
    for (const lab::Evaluation &e : a_->evaluations(id))
      out.append(py::dict(py::arg("version") = e.version, py::arg("who") = e.who,
                          py::arg("at") = e.at, py::arg("settings") = loads(e.settings),
                          py::arg("results") = loads(e.results)));
    return out;
  }

 private:
  std::unique_ptr<lab::Archive> a_;

  // lab::DbError reaches Python as ZebError, through the translator bind_archive sets up.
  static std::unique_ptr<lab::Archive> open(const std::string &where) {
    return std::unique_ptr<lab::Archive>(new lab::Archive(where, kOwner));
  }
  void check_run(int64_t id) {
    lab::RunDetails d;
    if (!a_->run(id, d)) throw py::key_error("no run " + std::to_string(id));
  }
};

}  // namespace

void bind_archive(py::module_ &m, py::object error) {
  // The archive's failures reach Python as ZebError.
  static py::object zeb_error = error;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const lab::DbError &e) {
      PyErr_SetString(zeb_error.ptr(), e.what());
    } catch (const FileError &e) {
      PyErr_SetString(zeb_error.ptr(), e.what());
    }
  });
  py::class_<Archive>(m, "Archive",
                      "The lab's archive of runs (zeb-lab's): an SQLite file's path or a "
                      "postgresql:// URL. An older archive is upgraded on opening.")
      .def(py::init<const std::string &>(), py::arg("path_or_url"))
      .def("runs", &Archive::runs, py::kw_only(), py::arg("sample") = "", py::arg("operator") = "",
           py::arg("program") = "", py::arg("board") = "", py::arg("since") = "",
           py::arg("until") = "", py::arg("limit") = 500,
           "the runs, newest first, as dicts; the filters match any part, in any case; since and "
           "until are ISO dates")
      .def("run", &Archive::run, py::arg("id"),
           "one run: its metadata, program, calibration in force, events and end")
      .def("rows", &Archive::rows, py::arg("id"), "a run's rows as columns: name to list")
      .def("csv", &Archive::csv, py::arg("id"), "a run's CSV, as zebctl run writes it")
      .def("import_csv", &Archive::import_csv, py::arg("path"), py::kw_only(), py::arg("who"),
           "imports a run's CSV (zebctl's or zeb-sim's) and returns the new run's id")
      .def("evaluations", &Archive::evaluations, py::arg("id"),
           "a run's saved evaluations, oldest version first, with who, when, settings and results");
}

}  // namespace zebpy
