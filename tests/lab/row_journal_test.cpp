// A run's journal: every row appended comes back, and a record cut short by a crash ends the
// reading without losing the whole records before it.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/csv.h"
#include "lab/row_journal.h"

namespace labtest {

namespace {

std::vector<zeb::Row> some_rows(int n) {
  std::vector<zeb::Row> rows(n);
  for (int i = 0; i < n; ++i) {
    rows[i].t_s = i * 0.5;
    rows[i].T1 = 25 + i * 0.0833;
    rows[i].dT = i % 2 ? -0.0012 : NAN;
    rows[i].hold_left_s = NAN;
    rows[i].code = 4;
  }
  return rows;
}

std::string csv_of(const std::vector<zeb::Row> &rows) {
  std::string s;
  for (const zeb::Row &r : rows) s += zeb::csv_row(r);
  return s;
}

}  // namespace

TEST(RowJournal, RowsComeBackAndACutRecordEndsTheReading) {
  char tmpl[] = "/tmp/zeb-journal-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string path = std::string(tmpl) + "/run-1.rows", err;
  std::vector<zeb::Row> rows = some_rows(40), back;
  {
    lab::RowJournal j;
    ASSERT_TRUE(j.open(path, err)) << err;
    for (const zeb::Row &r : rows) ASSERT_TRUE(j.append(r, err)) << err;
  }
  ASSERT_TRUE(lab::RowJournal::read(path, back));
  EXPECT_EQ(csv_of(back), csv_of(rows));
  // A crash in the middle of the last write: every cut keeps the 39 whole records.
  std::string whole;
  {
    std::ifstream in(path, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<zeb::Row> first39(rows.begin(), rows.end() - 1);
  size_t last = whole.size();
  for (size_t cut = 1; cut < 12; ++cut) {
    SCOPED_TRACE(cut);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, last - cut);
    back.clear();
    ASSERT_TRUE(lab::RowJournal::read(path, back));
    EXPECT_EQ(csv_of(back), csv_of(first39));
  }
  // Junk after the whole records ends the reading there, too.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << whole << "\x05\x00junk!";
  back.clear();
  ASSERT_TRUE(lab::RowJournal::read(path, back));
  EXPECT_EQ(back.size(), rows.size());
  EXPECT_FALSE(lab::RowJournal::read(std::string(tmpl) + "/none", back));
  lab::RowJournal j;
  ASSERT_TRUE(j.open(path, err));
  j.discard();
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  std::filesystem::remove_all(tmpl);
}

}  // namespace labtest
