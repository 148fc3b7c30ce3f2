// Reading a run's CSV back by column name.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "client/csv_read.h"

namespace {

TEST(AnalysisCsv, ReadsColumnsByName) {
  // Columns shuffled, one unknown, the time under the recorder's name, an empty hold time.
  std::istringstream in(
      "code,T2,extra,time_s,dT,setpoint,T1,running,power,hold_left_s\r\n"
      "4,101.5,x,12.250,-0.125,103.0,100.25,1,1,\r\n"
      "\n"
      "2,103.0,y,13.250,0.5,103.0,102.0,1.000000,0,59.5\n");
  std::vector<zeb::Row> rows;
  std::string err;
  ASSERT_TRUE(zeb::read_csv_rows(in, rows, err)) << err;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].t_s, 12.25);
  EXPECT_EQ(rows[0].T1, 100.25);
  EXPECT_EQ(rows[0].T2, 101.5);
  EXPECT_EQ(rows[0].dT, -0.125);
  EXPECT_EQ(rows[0].setpoint, 103.0);
  EXPECT_EQ(rows[0].code, 4);
  EXPECT_EQ(rows[0].power, 1);
  EXPECT_TRUE(std::isnan(rows[0].heater));  // no column: unknown, not off
  EXPECT_TRUE(std::isnan(rows[0].hold_left_s));
  EXPECT_EQ(rows[1].running, 1);
  EXPECT_EQ(rows[1].hold_left_s, 59.5);
}

TEST(AnalysisCsv, RejectsBrokenFiles) {
  const std::string head = "t_s,T1,T2,dT,setpoint\n";
  std::string many_comments;
  for (size_t i = 0; i <= zeb::kMaxMetadataLines; ++i)
    many_comments += "# k" + std::to_string(i) + ": v\n";
  struct Case {
    std::string name, text, error_has;
  };
  const Case cases[] = {
      {"empty", "", "no header"},
      {"required column missing", "t_s,T1,T2,setpoint\n1,2,3,4\n", "no column dT"},
      {"column twice", "t_s,T1,T2,dT,setpoint,T1\n", "twice"},
      {"short line", head + "1,2,3,4\n", "line 2: 4 fields"},
      {"bad number", head + "1,2,3,4,5\n1,2,x3,4,5\n", "line 3: bad value 'x3'"},
      {"empty flag", "t_s,T1,T2,dT,setpoint,running\n1,2,3,4,5,\n", "for running"},
      // A value the analysis rests on that is no finite number would give wrong results silently.
      {"NaN time", head + "1,2,3,4,5\nnan,2,3,4,5\n",
       "line 3: t_s must be a finite number, not 'nan'"},
      {"infinite T1", head + "1,inf,3,4,5\n", "line 2: T1 must be a finite number, not 'inf'"},
      {"minus infinite dT", head + "1,2,3,-INF,5\n", "line 2: dT must be a finite number"},
      {"empty dT", head + "1,2,3,,5\n", "line 2: dT must be a finite number, not ''"},
      {"NaN set-point", head + "1,2,3,4,NaN\n", "line 2: setpoint must be"},
      {"NaN T2 under the recorder's name of t_s", "time_s,T1,T2,dT,setpoint\n1,2,nan,4,5\n",
       "line 2: T2 must be"},
      // Lines past the cap are refused where they are, whatever the file's size.
      {"endless row", head + std::string(zeb::kMaxCsvLineBytes + 1, '7'), "line 2: over 64 KiB"},
      {"endless header", std::string(3 * zeb::kMaxCsvLineBytes, ','), "line 1: over 64 KiB"},
      {"endless metadata", "# note: " + std::string(zeb::kMaxCsvLineBytes, 'x') + "\n" + head,
       "line 1: over 64 KiB"},
      {"metadata without end", many_comments + head + "1,2,3,4,5\n",
       "line " + std::to_string(zeb::kMaxMetadataLines + 1) + ": over 1000 metadata lines"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    std::vector<zeb::Row> rows;
    std::string err;
    EXPECT_FALSE(zeb::read_csv_rows(in, rows, err));
    EXPECT_NE(err.find(c.error_has), std::string::npos) << err;
  }
}

// A line without an end is refused once the cap is reached: the rest of it is never read, so a
// file of one endless line costs no more than the cap.
TEST(AnalysisCsv, StopsReadingAtTheCap) {
  std::istringstream in("t_s,T1,T2,dT,setpoint\n" + std::string(10 * zeb::kMaxCsvLineBytes, '1'));
  std::vector<zeb::Row> rows;
  std::string err;
  EXPECT_FALSE(zeb::read_csv_rows(in, rows, err));
  EXPECT_LT(static_cast<size_t>(in.tellg()), 2 * zeb::kMaxCsvLineBytes);
}

// Arrays from elsewhere are held to the CSV's rule, through the same function.
TEST(AnalysisCsv, FirstNonFiniteNamesTheColumn) {
  zeb::Row r{};
  EXPECT_EQ(zeb::first_non_finite(r), nullptr);
  r.dT = NAN;
  EXPECT_STREQ(zeb::first_non_finite(r), "dT");
  r.t_s = -INFINITY;
  EXPECT_STREQ(zeb::first_non_finite(r), "t_s");
  r = zeb::Row{};
  r.heater = NAN;  // not one the analysis rests on
  r.hold_left_s = NAN;
  EXPECT_EQ(zeb::first_non_finite(r), nullptr);
}

}  // namespace
