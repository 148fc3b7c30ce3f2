// The lab's archive on its database.
#include "lab/archive.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>

#include "client/csv.h"
#include "client/csv_read.h"
#include "lab/row_codec.h"
#include "lab/schema.h"

namespace lab {

namespace {

Value real_or_null(double v) { return std::isfinite(v) ? Value(v) : Value(); }
double real_of(const Value &v) { return v.null() ? kNoValue : v.as_real(); }

const char kSummaryColumns[] =
    "r.id, r.state, r.started, r.ended, r.end_reason, r.sample, r.operator, r.program_name, "
    "r.board, r.mass_mg, "
    // A running run's count is kept up at each packing only: its blocks tell the rows now.
    "CASE WHEN r.state = 'running' THEN (SELECT COALESCE(max(b.first_row + b.row_count), 0) FROM "
    "row_blocks b WHERE b.run_id = r.id) ELSE r.row_count END, r.deleted_at, "
    "(SELECT count(*) FROM evaluations e WHERE e.run_id = r.id)";

RunSummary summary_of(const DbRow &r) {
  RunSummary s;
  s.id = r[0].as_int();
  s.state = r[1].as_text();
  s.started = r[2].as_text();
  s.ended = r[3].as_text();
  s.end_reason = r[4].as_text();
  s.sample = r[5].as_text();
  s.operator_name = r[6].as_text();
  s.program_name = r[7].as_text();
  s.board = r[8].as_text();
  s.mass_mg = real_of(r[9]);
  s.rows = r[10].as_int();
  s.deleted = !r[11].null();
  s.evaluations = (int)r[12].as_int();
  return s;
}

// Text matched as given: LIKE's own wildcards in the user's words are escaped.
std::string like_pattern(const std::string &words) {
  std::string p = "%";
  for (char c : words) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += (char)tolower((unsigned char)c);
  }
  return p + "%";
}

}  // namespace

Archive::Archive(const std::string &path_or_url, const std::string &owner)
    : db_(open_db(path_or_url)), owner_(owner) {
  had_version_ = migrate(*db_);
}

Archive::~Archive() = default;

std::vector<int64_t> Archive::recover_interrupted(const Journal &journal) {
  std::vector<int64_t> ids;
  for (const DbRow &r :
       db_->query("SELECT id FROM runs WHERE owner = ? AND state = 'running'", {Value(owner_)}))
    ids.push_back(r[0].as_int());
  for (int64_t id : ids) {
    std::vector<zeb::Row> journalled;
    size_t have = (size_t)tail_of(id).rows, from_journal = 0;
    if (journal && journal(id, journalled) && journalled.size() > have) {
      from_journal = journalled.size() - have;
      append_rows(id, std::vector<zeb::Row>(journalled.begin() + have, journalled.end()));
    }
    pack_tail(id);
    Transaction tx(*db_);
    std::string now = zeb::iso8601_utc_now();
    db_->query(
        "UPDATE runs SET state = 'interrupted', ended = ?, end_reason = 'interrupted', end_detail "
        "= ? WHERE id = ?",
        {Value(now),
         Value("the workstation's server ended during the run; every row polled until then is "
               "kept, and the board was told nothing more (its keep-alive rule took the heater "
               "away)"),
         Value(id)});
    db_->query("INSERT INTO run_events (run_id, t_s, at, text) VALUES (?, NULL, ?, ?)",
               {Value(id), Value(now),
                Value("found interrupted when the server started again; " +
                      std::to_string(from_journal) + " rows taken from its journal")});
    tx.commit();
  }
  return ids;
}

int64_t Archive::board_id(const std::string &identity, const std::string &serial, bool create) {
  Value id = db_->scalar("SELECT id FROM boards WHERE identity = ? AND usb_serial = ?",
                         {Value(identity), Value(serial)});
  if (!id.null() || !create) return id.null() ? 0 : id.as_int();
  return db_
      ->scalar(
          "INSERT INTO boards (identity, usb_serial, first_seen) VALUES (?, ?, ?) RETURNING id",
          {Value(identity), Value(serial), Value(zeb::iso8601_utc_now())})
      .as_int();
}

int64_t Archive::begin_run(const RunStart &s) {
  Transaction tx(*db_);
  Value board = Value();
  if (!s.board.empty()) board = Value(board_id(s.board, s.usb_serial, true));
  std::string started =
      s.meta.has(zeb::meta::kDate) ? s.meta.get(zeb::meta::kDate) : zeb::iso8601_utc_now();
  int64_t id =
      db_->scalar(
             "INSERT INTO runs (owner, state, started, sample, mass_mg, crucible, atmosphere, "
             "operator, note, program_name, program_text, board, port, tempslope, tempzero, "
             "sensitivity, metadata, created_by, board_id) VALUES (?, 'running', ?, ?, ?, ?, ?, "
             "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
             {Value(owner_), Value(started), Value(s.sample), real_or_null(s.mass_mg),
              Value(s.crucible), Value(s.atmosphere), Value(s.operator_name), Value(s.note),
              Value(s.program_name), Value(s.program_text), Value(s.board), Value(s.port),
              real_or_null(s.tempslope), real_or_null(s.tempzero), Value(s.sensitivity),
              Value(s.meta.lines()), Value(s.who), board})
          .as_int();
  tx.commit();
  return id;
}

Archive::Tail &Archive::tail_of(int64_t run) {
  auto it = tails_.find(run);
  if (it != tails_.end()) return it->second;
  Tail t;
  t.rows =
      db_->scalar("SELECT COALESCE(max(first_row + row_count), 0) FROM row_blocks WHERE run_id = ?",
                  {Value(run)})
          .as_int();
  t.unpacked = db_->scalar(
                      "SELECT COALESCE(sum(row_count), 0) FROM row_blocks WHERE run_id = ? AND "
                      "row_count < ?",
                      {Value(run), Value(kRowsPerBlock)})
                   .as_int();
  return tails_[run] = t;
}

void Archive::append_rows(int64_t run, const std::vector<zeb::Row> &rows) {
  if (rows.empty()) return;
  Tail &tail = tail_of(run);
  const char *insert =
      "INSERT INTO row_blocks (run_id, first_row, row_count, data) VALUES (?, ?, ?, ?)";
  if (rows.size() <= kMaxBlockRows) {
    // One statement is a transaction of its own: the cheapest write a poll can cost.
    db_->query(insert, {Value(run), Value(tail.rows), Value((int64_t)rows.size()),
                        Value::blob(encode_rows(rows))});
  } else {
    Transaction tx(*db_);
    for (size_t k = 0; k < rows.size(); k += kMaxBlockRows) {
      std::vector<zeb::Row> part(rows.begin() + k,
                                 rows.begin() + std::min(rows.size(), k + kMaxBlockRows));
      db_->query(insert, {Value(run), Value(tail.rows + (int64_t)k), Value((int64_t)part.size()),
                          Value::blob(encode_rows(part))});
    }
    tx.commit();
  }
  tail.rows += (int64_t)rows.size();
  if (rows.size() < (size_t)kRowsPerBlock) tail.unpacked += (int64_t)rows.size();
  if (tail.unpacked >= kRowsPerBlock) pack_tail(run);
}

// The small blocks of a run's newest rows, packed into one.
void Archive::pack_tail(int64_t run) {
  Transaction tx(*db_);
  // The small blocks after the last full one: packing them keeps the blocks in row order.
  const std::string after_full =
      " FROM row_blocks WHERE run_id = ? AND row_count < ? AND first_row >= COALESCE((SELECT "
      "max(first_row + row_count) FROM row_blocks WHERE run_id = ? AND row_count >= ?), 0)";
  const std::vector<Value> which = {Value(run), Value(kRowsPerBlock), Value(run),
                                    Value(kRowsPerBlock)};
  std::vector<DbRow> blocks =
      db_->query("SELECT first_row, data" + after_full + " ORDER BY first_row", which);
  // The run's count of rows, kept up here rather than at every row (a write less a poll).
  const char *count =
      "UPDATE runs SET row_count = (SELECT COALESCE(max(first_row + row_count), 0) FROM "
      "row_blocks WHERE run_id = ?) WHERE id = ?";
  if (blocks.size() < 2) {
    db_->query(count, {Value(run), Value(run)});
    tx.commit();
    return;
  }
  std::vector<zeb::Row> rows;
  for (const DbRow &b : blocks)
    if (!decode_rows(b[1].as_text(), rows))
      throw DbError(where() + ": run " + std::to_string(run) + ": a damaged block of rows");
  int64_t first = blocks[0][0].as_int();
  db_->query("DELETE" + after_full, which);
  for (size_t k = 0; k < rows.size(); k += kMaxBlockRows) {
    std::vector<zeb::Row> part(rows.begin() + k,
                               rows.begin() + std::min(rows.size(), k + kMaxBlockRows));
    db_->query("INSERT INTO row_blocks (run_id, first_row, row_count, data) VALUES (?, ?, ?, ?)",
               {Value(run), Value(first + (int64_t)k), Value((int64_t)part.size()),
                Value::blob(encode_rows(part))});
  }
  db_->query(count, {Value(run), Value(run)});
  tx.commit();
  auto t = tails_.find(run);
  if (t != tails_.end()) t->second.unpacked = 0;
}

void Archive::add_event(int64_t run, double t_s, const std::string &text) {
  Transaction tx(*db_);
  db_->query("INSERT INTO run_events (run_id, t_s, at, text) VALUES (?, ?, ?, ?)",
             {Value(run), real_or_null(t_s), Value(zeb::iso8601_utc_now()), Value(text)});
  tx.commit();
}

void Archive::end_run(int64_t run, const std::string &reason, const std::string &detail) {
  pack_tail(run);
  Transaction tx(*db_);
  db_->query(
      "UPDATE runs SET state = 'ended', ended = ?, end_reason = ?, end_detail = ? WHERE id = ?",
      {Value(zeb::iso8601_utc_now()), Value(reason), Value(detail), Value(run)});
  tx.commit();
}

std::vector<RunSummary> Archive::list_runs(const RunFilter &f) {
  std::string sql = std::string("SELECT ") + kSummaryColumns + " FROM runs r WHERE 1 = 1";
  std::vector<Value> p;
  auto like = [&](const char *cols, const std::string &words) {
    if (words.empty()) return;
    sql += std::string(" AND (") + cols + ")";
    size_t n = std::count(cols, cols + strlen(cols), '?');
    for (size_t k = 0; k < n; ++k) p.push_back(Value(like_pattern(words)));
  };
  like("lower(r.sample) LIKE ? ESCAPE '\\' OR lower(r.note) LIKE ? ESCAPE '\\'", f.text);
  like("lower(r.operator) LIKE ? ESCAPE '\\'", f.operator_name);
  like("lower(r.program_name) LIKE ? ESCAPE '\\'", f.program);
  like("lower(r.board) LIKE ? ESCAPE '\\'", f.board);
  if (!f.from.empty()) sql += " AND r.started >= ?", p.push_back(Value(f.from));
  // A date alone takes in the whole day.
  if (!f.to.empty()) sql += " AND r.started <= ?", p.push_back(Value(f.to + "\x7f"));
  if (!f.state.empty()) sql += " AND r.state = ?", p.push_back(Value(f.state));
  if (!f.include_deleted) sql += " AND r.deleted_at IS NULL";
  sql += " ORDER BY r.id DESC LIMIT ? OFFSET ?";
  p.push_back(Value(f.limit));
  p.push_back(Value(f.offset));
  std::vector<RunSummary> out;
  for (const DbRow &r : db_->query(sql, p)) out.push_back(summary_of(r));
  return out;
}

bool Archive::run(int64_t id, RunDetails &out) {
  std::vector<DbRow> rows = db_->query(
      std::string("SELECT ") + kSummaryColumns +
          ", r.owner, r.end_detail, r.crucible, r.atmosphere, r.note, r.program_text, r.port, "
          "r.sensitivity, r.tempslope, r.tempzero, r.metadata, r.created_by, r.deleted_at, "
          "r.deleted_by FROM runs r WHERE r.id = ?",
      {Value(id)});
  if (rows.empty()) return false;
  const DbRow &r = rows[0];
  out = RunDetails();
  out.summary = summary_of(r);
  const int k = 13;
  out.owner = r[k].as_text();
  out.end_detail = r[k + 1].as_text();
  out.crucible = r[k + 2].as_text();
  out.atmosphere = r[k + 3].as_text();
  out.note = r[k + 4].as_text();
  out.program_text = r[k + 5].as_text();
  out.port = r[k + 6].as_text();
  out.sensitivity = r[k + 7].as_text();
  out.tempslope = real_of(r[k + 8]);
  out.tempzero = real_of(r[k + 9]);
  out.metadata = r[k + 10].as_text();
  out.created_by = r[k + 11].as_text();
  out.deleted_at = r[k + 12].as_text();
  out.deleted_by = r[k + 13].as_text();
  for (const DbRow &e :
       db_->query("SELECT t_s, at, text FROM run_events WHERE run_id = ? ORDER BY id", {Value(id)}))
    out.events.push_back(RunEvent{real_of(e[0]), e[1].as_text(), e[2].as_text()});
  return true;
}

std::vector<zeb::Row> Archive::rows(int64_t run) {
  std::vector<zeb::Row> out;
  for (const DbRow &b :
       db_->query("SELECT data FROM row_blocks WHERE run_id = ? ORDER BY first_row", {Value(run)}))
    if (!decode_rows(b[0].as_text(), out))
      throw DbError(where() + ": run " + std::to_string(run) + ": a damaged block of rows");
  return out;
}

std::string Archive::export_csv(int64_t run) {
  RunDetails d;
  if (!this->run(run, d)) throw DbError(where() + ": no run " + std::to_string(run));
  std::string out = d.metadata + zeb::csv_header();
  for (const zeb::Row &r : rows(run)) out += zeb::csv_row(r);
  return out;
}

int64_t Archive::import_csv(const std::string &text, const std::string &name,
                            const std::string &who) {
  std::istringstream in(text);
  std::vector<zeb::Row> rows;
  std::string err;
  zeb::Metadata meta;
  if (!zeb::read_csv_rows(in, rows, err, &meta)) throw DbError(name + ": " + err);
  if (rows.empty()) throw DbError(name + ": no rows: not a run's CSV");
  RunStart s;
  s.sample = meta.get(zeb::meta::kSample);
  if (!meta.number(zeb::meta::kMass, s.mass_mg)) s.mass_mg = kNoValue;
  s.crucible = meta.get(zeb::meta::kCrucible);
  s.atmosphere = meta.get(zeb::meta::kAtmosphere);
  s.operator_name = meta.get(zeb::meta::kOperator);
  s.note = meta.get(zeb::meta::kNote);
  s.program_name = meta.has(zeb::meta::kProgram) ? meta.get(zeb::meta::kProgram) : name;
  s.board = meta.get(zeb::meta::kBoard);
  if (!meta.number(zeb::meta::kTempSlope, s.tempslope)) s.tempslope = kNoValue;
  if (!meta.number(zeb::meta::kTempZero, s.tempzero)) s.tempzero = kNoValue;
  s.meta = meta;
  s.who = who;
  int64_t id = begin_run(s);
  for (size_t k = 0; k < rows.size(); k += kRowsPerBlock)
    append_rows(id, std::vector<zeb::Row>(rows.begin() + k,
                                          rows.begin() + std::min(rows.size(), k + kRowsPerBlock)));
  Transaction tx(*db_);
  db_->query(
      "UPDATE runs SET state = 'imported', ended = ?, end_reason = 'imported', end_detail = ? "
      "WHERE id = ?",
      {Value(zeb::iso8601_utc_now()), Value("imported from " + name + " by " + who), Value(id)});
  tx.commit();
  pack_tail(id);
  return id;
}

int Archive::save_evaluation(int64_t run, const std::string &who, const std::string &settings,
                             const std::string &results) {
  Transaction tx(*db_);
  if (db_->scalar("SELECT id FROM runs WHERE id = ?", {Value(run)}).null())
    throw DbError(where() + ": no run " + std::to_string(run));
  int version = (int)db_
                    ->scalar(
                        "SELECT COALESCE(max(version), 0) + 1 FROM evaluations WHERE "
                        "run_id = ?",
                        {Value(run)})
                    .as_int();
  db_->query(
      "INSERT INTO evaluations (run_id, version, who, at, settings, results) VALUES (?, ?, ?, ?, "
      "?, ?)",
      {Value(run), Value(version), Value(who), Value(zeb::iso8601_utc_now()), Value(settings),
       Value(results)});
  tx.commit();
  return version;
}

std::vector<Evaluation> Archive::evaluations(int64_t run) {
  std::vector<Evaluation> out;
  for (const DbRow &r : db_->query("SELECT version, who, at, settings, results FROM evaluations "
                                   "WHERE run_id = ? ORDER BY version",
                                   {Value(run)}))
    out.push_back(Evaluation{(int)r[0].as_int(), r[1].as_text(), r[2].as_text(), r[3].as_text(),
                             r[4].as_text()});
  return out;
}

void Archive::delete_run(int64_t run, const std::string &who, const std::string &reason) {
  Transaction tx(*db_);
  std::vector<DbRow> r = db_->query(
      "SELECT sample, started, program_name, row_count FROM runs WHERE id = ? AND deleted_at IS "
      "NULL",
      {Value(run)});
  if (r.empty()) throw DbError(where() + ": no run " + std::to_string(run) + " to delete");
  std::string now = zeb::iso8601_utc_now();
  db_->query("UPDATE runs SET deleted_at = ?, deleted_by = ? WHERE id = ?",
             {Value(now), Value(who), Value(run)});
  std::string summary = "run " + std::to_string(run) + " of '" + r[0][0].as_text() + "' started " +
                        r[0][1].as_text() + ", program '" + r[0][2].as_text() + "', " +
                        std::to_string(r[0][3].as_int()) + " rows";
  db_->query(
      "INSERT INTO deletions (what, item_id, who, at, reason, summary) VALUES ('run', ?, ?, "
      "?, ?, ?)",
      {Value(run), Value(who), Value(now), Value(reason), Value(summary)});
  tx.commit();
}

void Archive::add_calibration(const Calibration &c) {
  Transaction tx(*db_);
  int64_t board = board_id(c.board, c.usb_serial, true);
  db_->query(
      "INSERT INTO calibrations (board_id, at, who, kind, tempslope, tempzero, sensitivity, "
      "details) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {Value(board), Value(c.at.empty() ? zeb::iso8601_utc_now() : c.at), Value(c.who),
       Value(c.kind), real_or_null(c.tempslope), real_or_null(c.tempzero), Value(c.sensitivity),
       Value(c.details)});
  tx.commit();
}

std::vector<Calibration> Archive::calibrations(const std::string &board,
                                               const std::string &usb_serial) {
  std::vector<Calibration> out;
  for (const DbRow &r : db_->query(
           "SELECT c.id, b.identity, b.usb_serial, c.at, c.who, c.kind, c.tempslope, c.tempzero, "
           "c.sensitivity, c.details FROM calibrations c JOIN boards b ON b.id = c.board_id "
           "WHERE (? = '' OR b.identity = ?) AND b.usb_serial = ? ORDER BY c.id",
           {Value(board), Value(board), Value(usb_serial)})) {
    Calibration c;
    c.id = r[0].as_int();
    c.board = r[1].as_text();
    c.usb_serial = r[2].as_text();
    c.at = r[3].as_text();
    c.who = r[4].as_text();
    c.kind = r[5].as_text();
    c.tempslope = real_of(r[6]);
    c.tempzero = real_of(r[7]);
    c.sensitivity = r[8].as_text();
    c.details = r[9].as_text();
    out.push_back(c);
  }
  return out;
}

int Archive::save_program(const std::string &name, const std::string &text,
                          const std::string &who) {
  Transaction tx(*db_);
  int version = (int)db_
                    ->scalar("SELECT COALESCE(max(version), 0) + 1 FROM programs WHERE name = ?",
                             {Value(name)})
                    .as_int();
  db_->query("INSERT INTO programs (name, version, text, who, at) VALUES (?, ?, ?, ?, ?)",
             {Value(name), Value(version), Value(text), Value(who), Value(zeb::iso8601_utc_now())});
  tx.commit();
  return version;
}

std::vector<StoredProgram> Archive::programs() {
  std::vector<StoredProgram> out;
  for (const DbRow &r : db_->query(
           "SELECT p.name, p.version, p.text, p.who, p.at FROM programs p WHERE p.deleted_at IS "
           "NULL AND p.version = (SELECT max(q.version) FROM programs q WHERE q.name = p.name) "
           "ORDER BY p.name"))
    out.push_back(StoredProgram{r[0].as_text(), (int)r[1].as_int(), r[2].as_text(), r[3].as_text(),
                                r[4].as_text()});
  return out;
}

bool Archive::program(const std::string &name, StoredProgram &out) {
  for (const StoredProgram &p : programs())
    if (p.name == name) {
      out = p;
      return true;
    }
  return false;
}

void Archive::delete_program(const std::string &name, const std::string &who,
                             const std::string &reason) {
  Transaction tx(*db_);
  Value id = db_->scalar("SELECT max(id) FROM programs WHERE name = ? AND deleted_at IS NULL",
                         {Value(name)});
  if (id.null()) throw DbError(where() + ": no program '" + name + "' to delete");
  std::string now = zeb::iso8601_utc_now();
  db_->query("UPDATE programs SET deleted_at = ? WHERE name = ?", {Value(now), Value(name)});
  db_->query(
      "INSERT INTO deletions (what, item_id, who, at, reason, summary) VALUES ('program', "
      "?, ?, ?, ?, ?)",
      {Value(id.as_int()), Value(who), Value(now), Value(reason),
       Value("program '" + name + "' and its versions")});
  tx.commit();
}

}  // namespace lab
