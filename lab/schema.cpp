// The archive's schema, version by version.
#include "lab/schema.h"

#include <string.h>

namespace lab {

namespace {

// Version 1: runs with their metadata, program and calibration in force, their rows in compact
// blocks, their events, and evaluations as versions beside them.
const char kVersion1[] = R"(
CREATE TABLE zeb_schema (version INTEGER NOT NULL);
INSERT INTO zeb_schema (version) VALUES (0);
CREATE TABLE runs (
  id {id},
  owner TEXT NOT NULL,
  state TEXT NOT NULL,
  started TEXT NOT NULL,
  ended TEXT,
  end_reason TEXT,
  end_detail TEXT,
  sample TEXT NOT NULL DEFAULT '',
  mass_mg {real},
  crucible TEXT NOT NULL DEFAULT '',
  atmosphere TEXT NOT NULL DEFAULT '',
  operator TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  program_name TEXT NOT NULL DEFAULT '',
  program_text TEXT NOT NULL DEFAULT '',
  board TEXT NOT NULL DEFAULT '',
  port TEXT NOT NULL DEFAULT '',
  tempslope {real},
  tempzero {real},
  sensitivity TEXT NOT NULL DEFAULT '',
  metadata TEXT NOT NULL DEFAULT '',
  row_count INTEGER NOT NULL DEFAULT 0,
  created_by TEXT NOT NULL DEFAULT ''
);
CREATE INDEX runs_started ON runs (started);
CREATE TABLE row_blocks (
  run_id BIGINT NOT NULL REFERENCES runs (id),
  first_row INTEGER NOT NULL,
  row_count INTEGER NOT NULL,
  data {blob} NOT NULL,
  PRIMARY KEY (run_id, first_row)
);
CREATE TABLE run_events (
  id {id},
  run_id BIGINT NOT NULL REFERENCES runs (id),
  t_s {real},
  at TEXT NOT NULL,
  text TEXT NOT NULL
);
CREATE INDEX run_events_run ON run_events (run_id);
CREATE TABLE evaluations (
  id {id},
  run_id BIGINT NOT NULL REFERENCES runs (id),
  version INTEGER NOT NULL,
  who TEXT NOT NULL,
  at TEXT NOT NULL,
  settings TEXT NOT NULL,
  results TEXT NOT NULL,
  UNIQUE (run_id, version)
);
)";

// Version 2: boards and their calibration history, a program library, and deletions that leave a
// record of who deleted what, when and why.
const char kVersion2[] = R"(
CREATE TABLE boards (
  id {id},
  identity TEXT NOT NULL,
  usb_serial TEXT NOT NULL,
  first_seen TEXT NOT NULL,
  UNIQUE (identity, usb_serial)
);
CREATE TABLE calibrations (
  id {id},
  board_id BIGINT NOT NULL REFERENCES boards (id),
  at TEXT NOT NULL,
  who TEXT NOT NULL,
  kind TEXT NOT NULL,
  tempslope {real},
  tempzero {real},
  sensitivity TEXT NOT NULL DEFAULT '',
  details TEXT NOT NULL DEFAULT ''
);
CREATE INDEX calibrations_board ON calibrations (board_id);
ALTER TABLE runs ADD COLUMN board_id BIGINT REFERENCES boards (id);
ALTER TABLE runs ADD COLUMN deleted_at TEXT;
ALTER TABLE runs ADD COLUMN deleted_by TEXT;
CREATE INDEX runs_sample ON runs (sample);
CREATE INDEX runs_operator ON runs (operator);
CREATE TABLE programs (
  id {id},
  name TEXT NOT NULL,
  version INTEGER NOT NULL,
  text TEXT NOT NULL,
  who TEXT NOT NULL,
  at TEXT NOT NULL,
  deleted_at TEXT,
  UNIQUE (name, version)
);
CREATE TABLE deletions (
  id {id},
  what TEXT NOT NULL,
  item_id BIGINT NOT NULL,
  who TEXT NOT NULL,
  at TEXT NOT NULL,
  reason TEXT NOT NULL,
  summary TEXT NOT NULL
);
)";

const char *const kMigrations[] = {kVersion1, kVersion2};
const int kVersions = sizeof kMigrations / sizeof kMigrations[0];

void replace_all(std::string &s, const std::string &from, const std::string &to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

// PostgreSQL takes one migration at a time across every workstation that shares it.
const char kMigrationLock[] = "SELECT pg_advisory_xact_lock(7302051)";

}  // namespace

int current_schema_version() { return kVersions; }

std::string migration_sql(int n, Db::Kind kind) {
  if (n < 1 || n > kVersions) return "";
  return spelt_for(kMigrations[n - 1], kind);
}

std::string spelt_for(const std::string &sql, Db::Kind kind) {
  std::string s = sql;
  bool pg = kind == Db::Kind::Postgres;
  replace_all(s, "{id}", pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY");
  replace_all(s, "{real}", pg ? "DOUBLE PRECISION" : "REAL");
  replace_all(s, "{blob}", pg ? "BYTEA" : "BLOB");
  return s;
}

int schema_version(Db &db) {
  std::vector<DbRow> tables =
      db.kind() == Db::Kind::Sqlite
          ? db.query("SELECT name FROM sqlite_master WHERE type = 'table'")
          : db.query(
                "SELECT table_name FROM information_schema.tables WHERE table_schema = "
                "current_schema()");
  bool ours = false;
  std::string others;
  for (const DbRow &t : tables) {
    if (t[0].as_text() == "zeb_schema")
      ours = true;
    else if (others.size() < 80)
      others += (others.empty() ? "" : ", ") + t[0].as_text();
  }
  if (ours) return (int)db.scalar("SELECT version FROM zeb_schema").as_int();
  if (!others.empty())
    throw DbError(db.where() + ": a database of something else (tables " + others +
                  "), not a ZEB archive: give an empty or new one");
  return 0;
}

int migrate(Db &db) {
  Transaction tx(db);
  if (db.kind() == Db::Kind::Postgres) db.query(kMigrationLock);
  int had = schema_version(db);
  if (had > kVersions)
    throw DbError(db.where() + ": the archive's schema is version " + std::to_string(had) +
                  ", newer than this build's " + std::to_string(kVersions) +
                  ": it was written by a newer zeb-lab; use that one (nothing was changed)");
  for (int n = had + 1; n <= kVersions; ++n) {
    db.script(migration_sql(n, db.kind()));
    db.query("UPDATE zeb_schema SET version = ?", {Value(n)});
  }
  tx.commit();
  return had;
}

}  // namespace lab
