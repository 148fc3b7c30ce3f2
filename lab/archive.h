// The lab's archive of runs: every run with its metadata, program, calibration in force, rows,
// events and end; evaluations as versions beside the raw rows (never overwritten); boards and
// their calibration history; a program library; deletions that leave a record. One interface on
// an SQLite file or a PostgreSQL server.
#pragma once

#include <stdint.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/metadata.h"
#include "client/record.h"
#include "lab/db.h"

namespace lab {

const double kNoValue = std::numeric_limits<double>::quiet_NaN();

// What is known of a run when it starts (or is imported).
struct RunStart {
  std::string sample, crucible, atmosphere, operator_name, note;
  double mass_mg = kNoValue;
  std::string program_name, program_text;
  std::string board, port, usb_serial;  // the board's identity line, its port, its USB serial
  double tempslope = kNoValue, tempzero = kNoValue;
  std::string sensitivity;  // the sensitivity file's text, when heats are given in J/g
  zeb::Metadata meta;       // the CSV's metadata lines, as the run's CSV begins
  std::string who;          // who started it
};

// A run as the history lists it.
struct RunSummary {
  int64_t id = 0;
  std::string state;  // running, ended, interrupted, imported
  std::string started, ended, end_reason;
  std::string sample, operator_name, program_name, board;
  double mass_mg = kNoValue;
  int64_t rows = 0;
  int evaluations = 0;
  bool deleted = false;
};

struct RunEvent {
  double t_s = kNoValue;
  std::string at, text;
};

// Everything the archive keeps of a run but its rows.
struct RunDetails {
  RunSummary summary;
  std::string owner, end_detail, crucible, atmosphere, note, program_text, port, sensitivity;
  double tempslope = kNoValue, tempzero = kNoValue;
  std::string metadata;  // the CSV's metadata lines
  std::string created_by, deleted_at, deleted_by;
  std::vector<RunEvent> events;
};

struct RunFilter {
  std::string text;  // in the sample's name or the note, any case
  std::string operator_name, program, board;
  std::string from, to;  // ISO dates or times; a run started in [from, to]
  std::string state;
  bool include_deleted = false;
  int limit = 500, offset = 0;
};

struct Evaluation {
  int version = 0;
  std::string who, at;
  std::string settings, results;  // JSON texts, as the evaluating page or tool wrote them
};

struct Calibration {
  int64_t id = 0;
  std::string board, usb_serial, at, who;
  std::string kind;  // "temperature" or "sensitivity"
  double tempslope = kNoValue, tempzero = kNoValue;
  std::string sensitivity, details;
};

struct StoredProgram {
  std::string name;
  int version = 0;
  std::string text, who, at;
};

class Archive {
 public:
  // Opens (creating and migrating) the archive at an SQLite path or a "postgresql://" URL. owner
  // names the workstation whose server runs the runs it starts, so that after a crash it marks
  // its own unfinished runs interrupted and no one else's. Throws DbError.
  Archive(const std::string &path_or_url, const std::string &owner);
  ~Archive();
  Archive(const Archive &) = delete;
  Archive &operator=(const Archive &) = delete;

  Db &db() { return *db_; }
  std::string where() const { return db_->where(); }
  // The schema version the database had when opened (0: new).
  int opened_at_version() const { return had_version_; }

  // Runs this owner left running (the server ended without finishing them): marked interrupted,
  // with every row stored so far, and the rows journal(run, rows) gives beyond those (a run's
  // journal file). Returns their ids.
  using Journal = std::function<bool(int64_t run, std::vector<zeb::Row> &rows)>;
  std::vector<int64_t> recover_interrupted(const Journal &journal = nullptr);

  int64_t begin_run(const RunStart &s);
  // Rows as they are polled: each call one transaction, so that a crash loses no row stored. The
  // run's count of rows in its record is brought up to date every kRowsPerBlock rows and at its
  // end; the history reads a running run's count from its rows.
  void append_rows(int64_t run, const std::vector<zeb::Row> &rows);
  void add_event(int64_t run, double t_s, const std::string &text);
  void end_run(int64_t run, const std::string &reason, const std::string &detail);

  std::vector<RunSummary> list_runs(const RunFilter &f = RunFilter());
  // False when there is no such run.
  bool run(int64_t id, RunDetails &out);
  std::vector<zeb::Row> rows(int64_t run);
  // The run's CSV as zebctl run writes it: metadata lines, header, one line a row.
  std::string export_csv(int64_t run);
  // A CSV of a run (zebctl's or zeb-sim's) as an imported run; throws DbError for a CSV that does
  // not read, naming the line.
  int64_t import_csv(const std::string &text, const std::string &name, const std::string &who);

  // Saves an evaluation as the run's next version and returns it; nothing earlier is changed.
  int save_evaluation(int64_t run, const std::string &who, const std::string &settings,
                      const std::string &results);
  std::vector<Evaluation> evaluations(int64_t run);

  // Hides the run from the history and records who deleted it, when and why.
  void delete_run(int64_t run, const std::string &who, const std::string &reason);

  // A calibration sent to a board (or measured), kept in the board's history.
  void add_calibration(const Calibration &c);
  // A board's history, oldest first; an empty identity matches the USB serial alone.
  std::vector<Calibration> calibrations(const std::string &board, const std::string &usb_serial);

  // The program library: saving a name again makes its next version.
  int save_program(const std::string &name, const std::string &text, const std::string &who);
  std::vector<StoredProgram> programs();  // the newest version of each
  bool program(const std::string &name, StoredProgram &out);
  void delete_program(const std::string &name, const std::string &who, const std::string &reason);

 private:
  std::unique_ptr<Db> db_;
  std::string owner_;
  int had_version_ = 0;

  // Where a run's rows stand, for the runs this connection appends to: its only writer.
  struct Tail {
    int64_t rows = 0;      // rows stored
    int64_t unpacked = 0;  // rows in the small blocks not packed yet
  };
  std::map<int64_t, Tail> tails_;

  int64_t board_id(const std::string &identity, const std::string &serial, bool create);
  Tail &tail_of(int64_t run);
  void pack_tail(int64_t run);
};

// Rows written to a run's tail one block each are packed into one block this many at a time.
const int kRowsPerBlock = 600;

}  // namespace lab
