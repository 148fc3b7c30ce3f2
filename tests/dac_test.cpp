// The DAC driver: calibration, scaling and limits, the frame bytes, the device address and the
// line sequence of a write.
#include <math.h>

#include <vector>

#include "fixture.h"
#include "src/ad_da.h"

namespace zebtest {

using sim::Ev;

// The last frame written on the bus.
static const sim::Event *last_write(const sim::Board &b) {
  for (auto it = b.trace.rbegin(); it != b.trace.rend(); ++it)
    if (it->kind == Ev::SpiWrite) return &*it;
  return nullptr;
}

TEST_F(Firmware, DacFramesOfTheListedValues) {
  struct Case {
    int num;
    double data, gain, zero;
    uint8_t b0, b1, b2;
    uint32_t code;
  } cases[] = {
      {0, 0.0, 1, 0, 0x07, 0xFB, 0xE4, 130809},
      {1, 10.0, 1, 0, 0x0F, 0xFB, 0xE4, 261881},
      {1, 12.0, 1, 0, 0x0F, 0xFB, 0xE4, 261881},
      {2, -10.0, 1, 0, 0x00, 0x00, 0x00, 0},
      {2, -250.0, 1, 0, 0x00, 0x00, 0x00, 0},
      {3, 5.0, 1, 0, 0x0B, 0xFB, 0xE4, 196345},
      {3, -5.0, 1, 0, 0x03, 0xFB, 0xE4, 65273},
      {0, 4.5, 2, 1, 0x0F, 0xFB, 0xE4, 261881},
      {0, 5.0, 2, 1, 0x0F, 0xFB, 0xE4, 261881},
      {0, INFINITY, 1, 0, 0x0F, 0xFB, 0xE4, 261881},
      // A value that is not a number sets the output as 0.0 would, never full power.
      {0, NAN, 1, 0, 0x07, 0xFB, 0xE4, 130809},
      {1, NAN, 1, NAN, 0x07, 0xFB, 0xE4, 130809},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "r_da(" << c.num << ", " << c.data << ") gain " << c.gain
                                    << " zero " << c.zero);
    da_gain[c.num] = c.gain;
    da_zero[c.num] = c.zero;
    r_da(c.num, c.data);
    const sim::Event *w = last_write(board());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->pin, c.num + 1);
    EXPECT_EQ(w->bytes, (std::vector<uint8_t>{c.b0, c.b1, c.b2}));
    EXPECT_EQ(front_end.dac_code[c.num], c.code);
  }
  EXPECT_TRUE(front_end.breaches.empty());
}

TEST_F(Firmware, NanTakesTheCalibratedZeroCode) {
  da_gain[0] = 2.0;
  da_zero[0] = 1.0;
  r_da(0, 0.0);
  uint32_t zero_code = front_end.dac_code[0];
  r_da(0, 3.0);
  r_da(0, NAN);
  EXPECT_EQ(front_end.dac_code[0], zero_code);
}

TEST_F(Firmware, DaHexLimitsTheCode) {
  for (uint32_t code : {262143u, 262144u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    da_hex(0, code);
    const sim::Event *w = last_write(board());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->pin, 1);
    EXPECT_EQ(w->bytes, (std::vector<uint8_t>{0x0F, 0xFF, 0xFC}));
  }
}

TEST_F(Firmware, DacWriteLineSequence) {
  setchannel(1);  // anything but a DAC address on the lines before
  adstart();
  adget();
  size_t from = board().trace.size();
  uint64_t t0 = now();
  da_hex(2, 0x12345);
  struct Step {
    Ev kind;
    int pin;
    int value;
  } want[] = {
      {Ev::SpiFormat, 0, 1}, {Ev::GpioLevel, 12, 1}, {Ev::GpioLevel, 13, 1},
      {Ev::GpioLevel, 8, 0}, {Ev::GpioLevel, 11, 1}, {Ev::GpioLevel, 9, 0},
      {Ev::SpiWrite, 3, 1},  {Ev::GpioLevel, 11, 0}, {Ev::GpioLevel, 9, 1},
      {Ev::SpiFormat, 3, 1},
  };
  const auto &tr = board().trace;
  ASSERT_EQ(tr.size() - from, sizeof want / sizeof want[0]);
  for (size_t i = 0; i < tr.size() - from; i++) {
    SCOPED_TRACE(sim::to_string(tr[from + i]));
    EXPECT_EQ(tr[from + i].kind, want[i].kind);
    EXPECT_EQ(tr[from + i].pin, want[i].pin);
    EXPECT_EQ(tr[from + i].value, want[i].value);
  }
  EXPECT_EQ(now() - t0, 24u);  // the 24 bus clocks and no waits
  EXPECT_EQ(tr[from + 6].bytes, (std::vector<uint8_t>{0x04, 0x8D, 0x14}));
  EXPECT_EQ(front_end.dac_code[2], 0x12345u);
}

}  // namespace zebtest
