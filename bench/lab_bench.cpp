// Benchmarks of the lab's archive: the history of 10 000 runs listed as the server answers it
// (query and JSON), a row kept as it is polled (journal and batch, or a transaction of its own),
// and a 24-hour run read back.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "lab/archive.h"
#include "lab/row_journal.h"
#include "station/json_out.h"
#include "station/run_control.h"

namespace {

// An archive in a temporary folder, removed with it.
struct TempArchive {
  std::string dir;
  std::unique_ptr<lab::Archive> a;
  TempArchive() {
    char tmpl[] = "/tmp/zeb-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    a.reset(new lab::Archive(dir + "/archive.db", "bench"));
  }
  ~TempArchive() {
    a.reset();
    std::filesystem::remove_all(dir);
  }
};

zeb::Row row_at(int i) {
  zeb::Row r{};
  r.t_s = i;
  r.T1 = 25 + i / 600.0 + 0.002 * std::sin(i);
  r.T2 = r.T1 + 0.4;
  r.dT = 0.003 * std::sin(i * 0.37);
  r.setpoint = r.T2 + 1;
  r.heater = 0.3;
  r.code = 4;
  r.recording = r.running = r.power = 1;
  r.hold_left_s = NAN;
  r.mtime_s = i;
  r.host_t_s = i / 100.0;
  return r;
}

void ListTenThousandRuns(benchmark::State &state) {
  TempArchive t;
  t.a->db().begin();
  for (int i = 0; i < 10000; ++i) {
    lab::RunStart s;
    s.sample = "sample " + std::to_string(i % 97);
    s.operator_name = i % 2 ? "ana" : "ben";
    s.program_name = "indium.zeb";
    s.board = "ZEB1";
    t.a->db().query(
        "INSERT INTO runs (owner, state, started, sample, operator, program_name, "
        "board, metadata) VALUES ('bench', 'ended', ?, ?, ?, ?, ?, '')",
        {lab::Value("2026-01-01T00:00:00Z"), lab::Value(s.sample), lab::Value(s.operator_name),
         lab::Value(s.program_name), lab::Value(s.board)});
  }
  t.a->db().commit();
  lab::RunFilter f;
  f.limit = 10000;
  for (auto _ : state) {
    std::string json = "[";
    for (const lab::RunSummary &s : t.a->list_runs(f)) json += station::json_summary(s) + ",";
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(ListTenThousandRuns)->Unit(benchmark::kMillisecond);

// What the workstation adds to each poll of a run: the row to its journal, and every 30th poll
// the batch to the archive in one transaction.
void KeepOneRowAsPolled(benchmark::State &state) {
  TempArchive t;
  int64_t id = t.a->begin_run(lab::RunStart());
  lab::RowJournal journal;
  std::string err;
  journal.open(t.dir + "/run.rows", err);
  std::vector<zeb::Row> batch;
  int i = 0;
  for (auto _ : state) {
    zeb::Row r = row_at(i++);
    journal.append(r, err);
    batch.push_back(r);
    if (batch.size() == station::kRowsPerBatch) {
      t.a->append_rows(id, batch);
      batch.clear();
    }
  }
}
BENCHMARK(KeepOneRowAsPolled)->Unit(benchmark::kMicrosecond);

// A row in a transaction of its own, for comparison: what a journal-less archive would cost.
void StoreOneRowAsPolled(benchmark::State &state) {
  TempArchive t;
  int64_t id = t.a->begin_run(lab::RunStart());
  int i = 0;
  for (auto _ : state) t.a->append_rows(id, {row_at(i++)});
}
BENCHMARK(StoreOneRowAsPolled)->Unit(benchmark::kMicrosecond);

void ReadADayOfRows(benchmark::State &state) {
  TempArchive t;
  int64_t id = t.a->begin_run(lab::RunStart());
  std::vector<zeb::Row> rows;
  for (int i = 0; i < 86400; ++i) rows.push_back(row_at(i));
  for (size_t k = 0; k < rows.size(); k += lab::kRowsPerBlock)
    t.a->append_rows(
        id, std::vector<zeb::Row>(rows.begin() + k, rows.begin() + std::min(rows.size(), k + 600)));
  t.a->end_run(id, "finished", "");
  for (auto _ : state) benchmark::DoNotOptimize(station::json_rows(t.a->rows(id)));
  state.counters["archive_bytes"] =
      (double)t.a->db().scalar("SELECT sum(length(data)) FROM row_blocks").as_int();
}
BENCHMARK(ReadADayOfRows)->Unit(benchmark::kMillisecond);

}  // namespace
