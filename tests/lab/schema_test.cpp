// The archive's schema: created, upgraded from each earlier version in one transaction, a newer
// one and a database of something else refused without a change.
#include <gtest/gtest.h>

#include <math.h>

#include <fstream>
#include <sstream>

#include "lab/row_codec.h"
#include "lab/schema.h"
#include "tests/lab/archive_fixture.h"

namespace labtest {

namespace {

std::string fixture(const std::string &name) {
  std::ifstream in(std::string(ZEB_SOURCE_DIR) + "/tests/lab/" + name);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A database as version 1 left it: its tables, a run with three rows, an event, an evaluation.
void make_version_1(lab::Db &db) {
  db.script(lab::spelt_for(fixture("schema_v1.sql"), db.kind()));
  std::vector<zeb::Row> rows(3);
  for (int i = 0; i < 3; ++i) {
    rows[i].t_s = i;
    rows[i].T1 = 150 + i;
    rows[i].hold_left_s = NAN;
  }
  db.query("INSERT INTO row_blocks (run_id, first_row, row_count, data) VALUES (1, 0, 3, ?)",
           {lab::Value::blob(lab::encode_rows(rows))});
}

}  // namespace

class Schema : public OnBothBackends {};

TEST_P(Schema, NewArchiveIsCurrentAndReopensUnchanged) {
  EXPECT_EQ(open()->opened_at_version(), 0);
  auto a = open();
  EXPECT_EQ(a->opened_at_version(), lab::current_schema_version());
  EXPECT_EQ(lab::schema_version(a->db()), lab::current_schema_version());
}

TEST_P(Schema, VersionOneIsUpgradedWithItsDataKept) {
  make_version_1(*lab::open_db(where));
  auto a = open();
  EXPECT_EQ(a->opened_at_version(), 1);
  EXPECT_EQ(lab::schema_version(a->db()), lab::current_schema_version());
  std::vector<lab::RunSummary> runs = a->list_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].sample, "indium");
  EXPECT_EQ(runs[0].evaluations, 1);
  ASSERT_EQ(a->rows(1).size(), 3u);
  EXPECT_DOUBLE_EQ(a->rows(1)[2].T1, 152);
  lab::RunDetails d;
  ASSERT_TRUE(a->run(1, d));
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].text, "heater permission granted");
  // What the new version added works on the old data.
  a->delete_run(1, "ben", "duplicate");
  EXPECT_TRUE(a->list_runs().empty());
}

// A step that fails halfway leaves the database as it was, at its old version.
TEST_P(Schema, FailedUpgradeChangesNothing) {
  {
    auto db = lab::open_db(where);
    make_version_1(*db);
    db->script("CREATE TABLE programs (x INTEGER)");  // in the way of version 2's table
  }
  EXPECT_THROW(open(), lab::DbError);
  auto db = lab::open_db(where);
  EXPECT_EQ(lab::schema_version(*db), 1);
  EXPECT_TRUE(db->query("SELECT * FROM runs").size() == 1);
  EXPECT_THROW(db->query("SELECT * FROM boards"), lab::DbError);
}

TEST_P(Schema, NewerOrForeignDatabaseIsRefusedUntouched) {
  open();
  lab::open_db(where)->query("UPDATE zeb_schema SET version = 99");
  try {
    open();
    FAIL() << "a newer schema was opened";
  } catch (const lab::DbError &e) {
    EXPECT_NE(std::string(e.what()).find("version 99, newer than this build's"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(lab::schema_version(*lab::open_db(where)), 99);

  TearDown();
  SetUp();
  lab::open_db(where)->script("CREATE TABLE invoices (n INTEGER)");
  try {
    open();
    FAIL() << "a foreign database was taken";
  } catch (const lab::DbError &e) {
    EXPECT_NE(std::string(e.what()).find("not a ZEB archive"), std::string::npos) << e.what();
  }
}

ZEB_ON_BOTH_BACKENDS(Schema);

// A file that is not a database is said so, and left as it was.
TEST(SchemaOnSqlite, FileThatIsNotADatabaseIsRefusedUntouched) {
  char tmpl[] = "/tmp/zeb-archive-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string path = std::string(tmpl) + "/notes.db";
  std::string junk(5000, 'x');
  std::ofstream(path) << junk;
  try {
    lab::Archive a(path, "bench-1");
    FAIL() << "junk opened as an archive";
  } catch (const lab::DbError &e) {
    EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("notes.db"), std::string::npos) << e.what();
  }
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), junk);
  std::filesystem::remove_all(tmpl);
}

}  // namespace labtest
