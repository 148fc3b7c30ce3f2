// The binary data record and the text data dump.
#include <stdint.h>
#include <string.h>

#include "fixture.h"
#include "src/ZEB_board.h"
#include "src/period.h"

namespace zebtest {

class Report : public Firmware {};

static uint64_t bits(double d) {
  uint64_t u;
  memcpy(&u, &d, 8);
  return u;
}

static double from_bits(uint64_t u) {
  double d;
  memcpy(&d, &u, 8);
  return d;
}

static uint64_t bits_at(const std::string &s, size_t at) {
  uint64_t u = 0;
  for (int i = 7; i >= 0; i--) u = (u << 8) | (uint8_t)s[at + i];
  return u;
}

TEST_F(Report, RecordLayout) {
  for (int i = 0; i < 8; i++) data.ad[i] = 1.5 + i;
  data.mtime = 1e6;
  data.cont = 42.25;
  data.rate = 3e-6;
  data.paramdata = -7.0;
  data.param = 258;
  send_data_USB();
  std::string r = output();
  ASSERT_EQ(r.size(), 178u);
  EXPECT_EQ(r.substr(0, 2), "ST");
  for (int i = 0; i < 8; i++) EXPECT_EQ(double_at(r, 2 + 8 * i), 1.5 + i) << i;
  EXPECT_EQ(double_at(r, 66), 1e6);
  EXPECT_EQ(double_at(r, 74), 42.25);
  EXPECT_EQ(double_at(r, 82), 3e-6);
  EXPECT_EQ(double_at(r, 90), -7.0);
  EXPECT_EQ(r.substr(98, 8), std::string("\x00\x00\x00\x00\x00\x20\x70\x40", 8));
  // Calibration defaults: tempzero, tempslope, tempparab, pa, pb, pc, inttime, 12.0, q0.
  const double defaults[] = {0.0, 1.0, 0.0, 0.6, 0.0, 0.0, 20.0, 12.0, 1.0};
  for (int i = 0; i < 9; i++) EXPECT_EQ(bits_at(r, 106 + 8 * i), bits(defaults[i])) << i;
  EXPECT_EQ(r.substr(130, 8), std::string("\x33\x33\x33\x33\x33\x33\xE3\x3F", 8));
}

TEST_F(Report, Code24FrameGetsOneRecord) {
  run_passes(1);
  output();
  send_frame(CMD_POLL, 0.0);
  run_passes(1);
  std::string r = output();
  ASSERT_EQ(r.size(), 178u);
  EXPECT_EQ(r.substr(0, 2), "ST");
  EXPECT_EQ(double_at(r, 2 + 8 * 2), data.ad[2]);
}

TEST_F(Report, OddValuesKeepTheirBits) {
  const uint64_t patterns[] = {0x8000000000000000ull, 0x7FF8000000000123ull, 0xFFF0000000000000ull,
                               0x0000000000000001ull};
  for (int i = 0; i < 4; i++) data.ad[i] = from_bits(patterns[i]);
  tempparab = from_bits(0x7FF4000000000001ull);
  send_data_USB();
  std::string r = output();
  ASSERT_EQ(r.size(), 178u);
  for (int i = 0; i < 4; i++) EXPECT_EQ(bits_at(r, 2 + 8 * i), patterns[i]) << i;
  EXPECT_EQ(bits_at(r, 122), 0x7FF4000000000001ull);
}

TEST_F(Report, TextDump) {
  const double ad[8] = {-4.55312, 25.4, 0.99996, 15.0, -0.00001, 82.4, 0.0, 0.12};
  for (int i = 0; i < 8; i++) data.ad[i] = ad[i];
  data.mtime = 1234.5678;
  data.cont = 1000.0;
  data.rate = -1.23456;
  data.paramdata = 2.0004999;
  data.param = 258;
  send_data_P();
  EXPECT_EQ(output(),
            "MS Data\r\n"
            "MS -4.5531\r\n"
            "MS 25.4000\r\n"
            "MS 1.0000\r\n"
            "MS 15.0000\r\n"
            "MS -0.0000\r\n"
            "MS 82.4000\r\n"
            "MS 0.0000\r\n"
            "MS 0.1200\r\n"
            "MS 1234.568\r\n"
            "MS 1000.000\r\n"
            "MS -1.235\r\n"
            "MS 2.000\r\n"
            "MS 258.000\r\n");
}

}  // namespace zebtest
