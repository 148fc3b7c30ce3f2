// The archive on both backends: a run kept row by row as it is polled and written back as the
// run's own CSV, a crash that leaves the run interrupted with its rows, evaluations as versions,
// deletions with a record, the history's filters, imports, calibration history and programs.
#include <gtest/gtest.h>

#include <sstream>

#include "client/csv.h"
#include "client/program_file.h"
#include "client/session.h"
#include "sim/rig.h"
#include "tests/lab/archive_fixture.h"
#include "tools/common/sim_transport.h"

namespace labtest {

namespace {

const char kProgram[] =
    "PA 15\nTP0\nPROGRAM\nMEASUREON\nRATE 10 K/min\nTO 60\nHOLD 30 s\nPOWER 0\nFINISH\n";

lab::RunStart start_of(const std::string &sample, const std::string &op) {
  lab::RunStart s;
  s.sample = sample;
  s.operator_name = op;
  s.mass_mg = 5.25;
  s.program_name = "ramp.zeb";
  s.program_text = kProgram;
  s.board = "MS ZEB1";
  s.usb_serial = "E6614103E7";
  s.meta.set(zeb::meta::kSample, sample);
  s.meta.set(zeb::meta::kOperator, op);
  s.meta.set(zeb::meta::kMass, "5.25");
  s.who = op;
  return s;
}

std::vector<zeb::Row> ramp_rows(int n) {
  std::vector<zeb::Row> rows(n);
  for (int i = 0; i < n; ++i) {
    rows[i].t_s = i * 1.0;
    rows[i].T1 = 25 + i / 6.0;
    rows[i].T2 = rows[i].T1 + 0.5;
    rows[i].dT = 0.001 * (i % 7);
    rows[i].setpoint = rows[i].T2 + 1;
    rows[i].hold_left_s = NAN;
    rows[i].code = 4;
    rows[i].running = 1;
  }
  return rows;
}

}  // namespace

class Archive : public OnBothBackends {};

// A real run on the simulated board, stored as the session polls it: the archive's CSV is the
// session's own, byte for byte, and the rows read back are those the run had.
TEST_P(Archive, RunStoredAsPolledExportsTheRunsCsv) {
  sim::RigOptions ro;
  ro.furnace = true;
  sim::Rig rig(ro);
  rig.boot();
  rig.link.take();
  zeb::Program p;
  std::vector<std::string> errors;
  ASSERT_TRUE(zeb::parse_program(kProgram, "ramp.zeb", p, errors));
  auto a = open();
  lab::RunStart s = start_of("indium", "ana");
  int64_t id = a->begin_run(s);
  std::ostringstream csv;
  zeb::RunOptions o;
  o.csv = &csv;
  o.csv_preamble = s.meta.lines();
  zeb::SimTransport t(rig.link);
  zeb::Session session(t, nullptr);
  // Each row goes to the archive as the session takes it, as the lab's server stores it.
  o.on_row = [&](const zeb::Row &r) { a->append_rows(id, {r}); };
  zeb::RunResult res = session.run(p, o);
  ASSERT_EQ(res.end, zeb::RunEnd::Finished) << res.error;
  a->end_run(id, "finished", "");
  EXPECT_EQ(a->export_csv(id), csv.str());
  std::vector<zeb::Row> back = a->rows(id);
  ASSERT_EQ(back.size(), res.rows.size());
  EXPECT_NEAR(back.back().T1, res.rows.back().T1, 5e-5);
  lab::RunDetails d;
  ASSERT_TRUE(a->run(id, d));
  EXPECT_EQ(d.summary.state, "ended");
  EXPECT_EQ(d.summary.rows, (int64_t)res.rows.size());
  EXPECT_EQ(d.program_text, kProgram);
  rig.unwire();
}

// The server's process killed mid-run: everything committed is there, with the rows its journal
// kept beyond them; on the next start the run is marked interrupted; another workstation's run on
// a shared archive is left alone.
TEST_P(Archive, RunOfACrashedServerIsFoundInterruptedWithItsRows) {
  std::vector<zeb::Row> rows = ramp_rows(1300);
  int64_t mine, theirs;
  {
    auto a = open("bench-1");
    mine = a->begin_run(start_of("tin", "ana"));
    for (const zeb::Row &r : rows) a->append_rows(mine, {r});
    theirs = open("bench-2")->begin_run(start_of("zinc", "ben"));
  }  // gone without end_run, as a killed process leaves it
  // The run's journal holds the rows the archive had not been given yet.
  std::vector<zeb::Row> more = ramp_rows(1350);
  auto journal = [&](int64_t run, std::vector<zeb::Row> &out) {
    if (run != mine) return false;
    out = more;
    return true;
  };
  auto a = open("bench-1");
  EXPECT_EQ(a->recover_interrupted(journal), std::vector<int64_t>{mine});
  rows = more;
  lab::RunDetails d;
  ASSERT_TRUE(a->run(mine, d));
  EXPECT_EQ(d.summary.state, "interrupted");
  EXPECT_FALSE(d.summary.ended.empty());
  EXPECT_EQ(d.summary.rows, 1350);
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_NE(d.events[0].text.find("50 rows taken from its journal"), std::string::npos);
  EXPECT_EQ(a->rows(mine).size(), rows.size());
  std::string csv;
  for (const zeb::Row &r : rows) csv += zeb::csv_row(r);
  std::string exported = a->export_csv(mine);
  EXPECT_EQ(exported.substr(exported.size() - csv.size()), csv);
  ASSERT_TRUE(a->run(theirs, d));
  EXPECT_EQ(d.summary.state, "running");
  EXPECT_TRUE(a->recover_interrupted().empty());
}

// Rows come back in the order they were polled, whatever batches they came in and however the
// small blocks were packed (a small block before a full one stays where it is).
TEST_P(Archive, RowsComeBackInOrderWhateverTheBatches) {
  struct Case {
    const char *what;
    std::vector<int> batches;
  } cases[] = {
      {"a row a poll", std::vector<int>(1300, 1)},
      {"batches of 30, as the server gives them", std::vector<int>(45, 30)},
      {"a small batch, a full block, then single rows",
       [] {
         std::vector<int> b = {1, 600};
         b.insert(b.end(), 700, 1);
         return b;
       }()},
      {"uneven batches across the packing", {599, 2, 598, 3, 1, 700}},
  };
  auto a = open();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int64_t id = a->begin_run(start_of("tin", "ana"));
    int total = 0;
    std::vector<zeb::Row> all = ramp_rows(3000);
    for (int n : c.batches) {
      a->append_rows(id, std::vector<zeb::Row>(all.begin() + total, all.begin() + total + n));
      total += n;
    }
    std::vector<zeb::Row> back = a->rows(id);
    ASSERT_EQ(back.size(), (size_t)total);
    for (int i = 0; i < total; ++i) ASSERT_EQ(back[i].t_s, (double)i) << "row " << i;
    a->end_run(id, "finished", "");
    lab::RunDetails d;
    ASSERT_TRUE(a->run(id, d));
    EXPECT_EQ(d.summary.rows, total);
  }
}

// Each save is a new version beside the earlier ones, with who, when and the settings.
TEST_P(Archive, EvaluationsAreVersionsNeverOverwritten) {
  auto a = open();
  int64_t id = a->begin_run(start_of("indium", "ana"));
  a->append_rows(id, ramp_rows(10));
  EXPECT_EQ(a->save_evaluation(id, "ana", "{\"from\":150}", "{\"onset\":156.7}"), 1);
  EXPECT_EQ(a->save_evaluation(id, "ben", "{\"from\":151}", "{\"onset\":156.9}"), 2);
  std::vector<lab::Evaluation> e = a->evaluations(id);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].who, "ana");
  EXPECT_EQ(e[0].results, "{\"onset\":156.7}");
  EXPECT_EQ(e[1].who, "ben");
  EXPECT_EQ(e[1].settings, "{\"from\":151}");
  EXPECT_FALSE(e[1].at.empty());
  EXPECT_EQ(a->rows(id).size(), 10u);
  EXPECT_EQ(a->list_runs()[0].evaluations, 2);
  EXPECT_THROW(a->save_evaluation(id + 100, "ana", "{}", "{}"), lab::DbError);
}

TEST_P(Archive, DeletedRunLeavesARecordOfWhoAndWhy) {
  auto a = open();
  int64_t keep = a->begin_run(start_of("tin", "ana"));
  int64_t gone = a->begin_run(start_of("zinc", "ana"));
  a->append_rows(gone, ramp_rows(5));
  a->delete_run(gone, "ben", "wrong crucible");
  std::vector<lab::RunSummary> listed = a->list_runs();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, keep);
  lab::RunFilter all;
  all.include_deleted = true;
  EXPECT_EQ(a->list_runs(all).size(), 2u);
  std::vector<lab::DbRow> rec =
      a->db().query("SELECT what, item_id, who, reason, summary FROM deletions");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0][0].as_text(), "run");
  EXPECT_EQ(rec[0][1].as_int(), gone);
  EXPECT_EQ(rec[0][2].as_text(), "ben");
  EXPECT_EQ(rec[0][3].as_text(), "wrong crucible");
  EXPECT_NE(rec[0][4].as_text().find("zinc"), std::string::npos);
  EXPECT_EQ(a->rows(gone).size(), 5u);  // hidden, not destroyed
  EXPECT_THROW(a->delete_run(gone, "ben", "again"), lab::DbError);
}

TEST_P(Archive, HistoryFiltersBySampleOperatorProgramBoardAndDate) {
  auto a = open();
  lab::RunStart s = start_of("Indium 50% batch", "ana");
  s.meta.set(zeb::meta::kDate, "2026-03-02T09:00:00Z");
  int64_t indium = a->begin_run(s);
  s = start_of("PET pellets", "ben");
  s.program_name = "glass.zeb";
  s.board = "MS ZEB2";
  s.meta.set(zeb::meta::kDate, "2026-04-10T14:00:00Z");
  int64_t pet = a->begin_run(s);
  struct Case {
    const char *what;
    lab::RunFilter f;
    std::vector<int64_t> ids;
  };
  auto f = [](auto set) {
    lab::RunFilter x;
    set(x);
    return x;
  };
  Case cases[] = {
      {"everything, newest first", lab::RunFilter(), {pet, indium}},
      {"sample in any case", f([](lab::RunFilter &x) { x.text = "indium"; }), {indium}},
      {"a percent sign is a percent sign", f([](lab::RunFilter &x) { x.text = "50%"; }), {indium}},
      {"an underscore is no wildcard", f([](lab::RunFilter &x) { x.text = "PET_"; }), {}},
      {"operator", f([](lab::RunFilter &x) { x.operator_name = "BEN"; }), {pet}},
      {"program", f([](lab::RunFilter &x) { x.program = "glass"; }), {pet}},
      {"board", f([](lab::RunFilter &x) { x.board = "ZEB1"; }), {indium}},
      {"from a date", f([](lab::RunFilter &x) { x.from = "2026-04-01"; }), {pet}},
      {"to a date, the whole day", f([](lab::RunFilter &x) { x.to = "2026-03-02"; }), {indium}},
      {"a quote in the words", f([](lab::RunFilter &x) { x.text = "'; DROP TABLE runs; --"; }), {}},
      {"a page", f([](lab::RunFilter &x) { x.limit = 1, x.offset = 1; }), {indium}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int64_t> got;
    for (const lab::RunSummary &r : a->list_runs(c.f)) got.push_back(r.id);
    EXPECT_EQ(got, c.ids);
  }
}

TEST_P(Archive, ImportedCsvExportsAsItCameAndJunkIsRefused) {
  auto a = open();
  lab::RunStart s = start_of("tin", "ana");
  std::string csv = s.meta.lines() + zeb::csv_header();
  for (const zeb::Row &r : ramp_rows(1500)) csv += zeb::csv_row(r);
  int64_t id = a->import_csv(csv, "tin.csv", "ana");
  EXPECT_EQ(a->export_csv(id), csv);
  lab::RunDetails d;
  ASSERT_TRUE(a->run(id, d));
  EXPECT_EQ(d.summary.state, "imported");
  EXPECT_EQ(d.summary.sample, "tin");
  EXPECT_NEAR(d.summary.mass_mg, 5.25, 1e-12);
  struct Bad {
    const char *text, *says;
  } bad[] = {{"", "empty file"},
             {"hello,world\n1,2\n", "no column t_s"},
             {"t_s,T1,T2,dT,setpoint\n1,2,3,4,x5\n", "line 2: bad value 'x5'"},
             {"t_s,T1,T2,dT,setpoint\n", "no rows"}};
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.text);
    try {
      a->import_csv(b.text, "junk.csv", "ana");
      ADD_FAILURE() << "imported";
    } catch (const lab::DbError &e) {
      EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("junk.csv"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(a->list_runs().size(), 1u);
}

TEST_P(Archive, CalibrationHistoryPerBoardAndProgramVersions) {
  auto a = open();
  lab::Calibration c;
  c.board = "MS ZEB1";
  c.usb_serial = "E661";
  c.who = "ana";
  c.kind = "temperature";
  c.tempslope = 1.0012;
  c.tempzero = -2.9;
  a->add_calibration(c);
  c.tempzero = -2.7;
  a->add_calibration(c);
  c.usb_serial = "F00D";
  a->add_calibration(c);
  std::vector<lab::Calibration> h = a->calibrations("MS ZEB1", "E661");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_DOUBLE_EQ(h[0].tempzero, -2.9);
  EXPECT_DOUBLE_EQ(h[1].tempzero, -2.7);
  EXPECT_DOUBLE_EQ(h[1].tempslope, 1.0012);

  EXPECT_EQ(a->save_program("indium", "PROGRAM\nTO 200\n", "ana"), 1);
  EXPECT_EQ(a->save_program("indium", "PROGRAM\nTO 210\n", "ben"), 2);
  lab::StoredProgram p;
  ASSERT_TRUE(a->program("indium", p));
  EXPECT_EQ(p.version, 2);
  EXPECT_EQ(p.text, "PROGRAM\nTO 210\n");
  a->delete_program("indium", "ben", "obsolete");
  EXPECT_FALSE(a->program("indium", p));
  EXPECT_EQ(a->db().scalar("SELECT count(*) FROM programs").as_int(), 2);
}

ZEB_ON_BOTH_BACKENDS(Archive);

}  // namespace labtest
