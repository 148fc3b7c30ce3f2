// The compact rows: written back as the run's CSV wrote them, small, and safe on damaged bytes.
#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "client/csv.h"
#include "lab/row_codec.h"

namespace labtest {

namespace {

zeb::Row row_at(double t, double T) {
  zeb::Row r{};
  r.t_s = t;
  r.T1 = T;
  r.T2 = T + 1.2345;
  r.dT = 0.01;
  r.setpoint = T + 2;
  r.error = -0.5;
  r.aux = 0;
  r.heater = 0.25;
  r.code = 4;
  r.recording = 1;
  r.running = 1;
  r.power = 1;
  r.hold_left_s = NAN;
  r.mtime_s = t;
  r.host_t_s = t / 50;
  return r;
}

// A day of rows a second, ramping with seeded noise as a real run would.
std::vector<zeb::Row> day_of_rows() {
  std::mt19937 rng(42);
  std::normal_distribution<double> noise(0, 0.003);
  std::vector<zeb::Row> rows;
  for (int i = 0; i < 86400; ++i) {
    zeb::Row r = row_at(i * 1.0003, 25 + 400 * sin(i / 20000.0) + noise(rng));
    r.dT = noise(rng);
    r.heater = 0.3 + noise(rng);
    if (i % 3600 < 600) {
      r.code = 2;
      r.hold_left_s = 600 - i % 3600;
    }
    rows.push_back(r);
  }
  return rows;
}

std::string csv_of(const std::vector<zeb::Row> &rows) {
  std::string s;
  for (const zeb::Row &r : rows) s += zeb::csv_row(r);
  return s;
}

}  // namespace

// Values at the edges of the CSV's precision: each must come back as a row the CSV writes alike.
TEST(RowCodec, EveryValueComesBackAsTheCsvWroteIt) {
  struct Case {
    const char *what;
    double v;
  } cases[] = {{"a half at the last decimal", 0.00005},
               {"a half below zero", -0.00005},
               {"just below zero, printed -0.0000", -0.00001},
               {"negative zero", -0.0},
               {"an empty cell", NAN},
               {"infinity", INFINITY},
               {"minus infinity", -INFINITY},
               {"beyond whole numbers at the precision", 3.5e14},
               {"huge", 1e300},
               {"tiny", 1e-300},
               {"an ordinary reading", 156.6049999},
               {"negative", -273.15}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zeb::Row r = row_at(c.v, c.v);
    r.heater = r.dT = r.hold_left_s = r.mtime_s = r.host_t_s = c.v;
    r.code = -7;
    r.protection = 2147483647;
    std::vector<zeb::Row> back;
    ASSERT_TRUE(lab::decode_rows(lab::encode_rows({r, r, row_at(1, 2)}), back));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(csv_of(back), csv_of({r, r, row_at(1, 2)}));
  }
}

TEST(RowCodec, ADayAtARowASecondTakesAFewMegabytes) {
  std::vector<zeb::Row> rows = day_of_rows(), back;
  size_t bytes = 0;
  for (size_t k = 0; k < rows.size(); k += 600) {
    std::vector<zeb::Row> block(rows.begin() + k, rows.begin() + std::min(rows.size(), k + 600));
    std::string coded = lab::encode_rows(block);
    bytes += coded.size();
    ASSERT_TRUE(lab::decode_rows(coded, back));
  }
  EXPECT_EQ(csv_of(back), csv_of(rows));
  EXPECT_LT(bytes, 3u << 20) << "bytes for 86400 rows";
}

// A damaged block is refused or read as some rows, never read beyond its bytes or grown beyond
// a block's bound; a header that claims more rows than a block holds is refused at once.
TEST(RowCodec, DamagedBlocksAreRefusedOrBounded) {
  std::vector<zeb::Row> rows = day_of_rows();
  rows.resize(50);
  rows[7].T1 = INFINITY;  // a raw double in the block too
  std::string good = lab::encode_rows(rows);
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<zeb::Row> back;
    EXPECT_FALSE(lab::decode_rows(good.substr(0, n), back)) << "cut to " << n << " bytes";
  }
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = (char)(bad[i] ^ 0xA5);
    std::vector<zeb::Row> back;
    if (lab::decode_rows(bad, back)) {
      EXPECT_LE(back.size(), lab::kMaxBlockRows);
    }
  }
  std::string huge = std::string("R\x01") + "\xff\xff\xff\x0f" + "\x00";
  std::vector<zeb::Row> back;
  EXPECT_FALSE(lab::decode_rows(huge, back));
  EXPECT_TRUE(back.size() <= lab::kMaxBlockRows);
}

}  // namespace labtest
