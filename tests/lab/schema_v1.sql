-- The archive as its first version made it, kept as it was: the migrations must bring a
-- database of this shape, with data in it, to the current version. {id}, {real} and {blob} are
-- spelt for each backend.
CREATE TABLE zeb_schema (version INTEGER NOT NULL);
INSERT INTO zeb_schema (version) VALUES (1);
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
INSERT INTO runs (owner, state, started, ended, end_reason, sample, mass_mg, operator, program_name, program_text, board, metadata, row_count, created_by)
  VALUES ('bench-1', 'ended', '2026-03-02T09:15:00Z', '2026-03-02T10:02:00Z', 'finished', 'indium', 5.1, 'ana', 'indium.zeb', 'PROGRAM
RATE 10 K/min
TO 200
', 'ZEB1', '# sample: indium
', 3, 'ana');
INSERT INTO run_events (run_id, t_s, at, text) VALUES (1, 12.5, '2026-03-02T09:15:13Z', 'heater permission granted');
INSERT INTO evaluations (run_id, version, who, at, settings, results) VALUES (1, 1, 'ana', '2026-03-03T08:00:00Z', '{"from":150,"to":165}', '{"onset":156.7}');
