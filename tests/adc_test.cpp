// The ADC driver: frame decoding, the conversion line sequence with its waits, channel and gain
// selection, averaging, calibration and smoothing.
#include <vector>

#include "fixture.h"
#include "src/ad_da.h"

namespace zebtest {

using sim::Ev;

TEST_F(Firmware, AdcFramesDecodeToCodesAndUnits) {
  struct Case {
    uint32_t frame;
    int32_t code;
    double units;
  } cases[] = {
      {0x000000, 0, -0.14},        {0x7FFFC0, 131071, 12.359904632568359},
      {0x800000, -131072, -12.64}, {0xFFFFC0, -1, -0.14009536743164064},
      {0x00003F, 0, -0.14},  // the six low bits are not part of the result
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frame);
    front_end.adc_raw_frames.push_back(c.frame);
    adstart();
    EXPECT_EQ(adget(), c.code);
    front_end.adc_raw_frames.push_back(c.frame);
    adstart();
    EXPECT_DOUBLE_EQ(r_adget(), c.units);
  }
  EXPECT_TRUE(front_end.breaches.empty());
}

TEST_F(Firmware, ConversionFollowsTheLineSequenceAndWaits) {
  r_da(1, 0.0);  // leaves device 2 addressed, so the conversion must address the ADC itself
  size_t from = board().trace.size();
  uint64_t t0 = now();
  r_ad_0();
  struct Step {
    uint64_t dt;
    Ev kind;
    int pin;
    int value;
  } want[] = {
      {0, Ev::GpioLevel, 12, 0}, {0, Ev::GpioLevel, 13, 0},  {0, Ev::GpioLevel, 8, 0},
      {0, Ev::GpioLevel, 11, 1}, {1, Ev::GpioLevel, 9, 0},   {2, Ev::GpioLevel, 9, 1},
      {14, Ev::SpiFormat, 0, 3}, {14, Ev::GpioLevel, 11, 1}, {14, Ev::GpioLevel, 9, 0},
      {38, Ev::SpiRead, 0, 3},  // 24 clocks at 1 MHz, device 0, CPOL 1 CPHA 1
      {38, Ev::GpioLevel, 9, 1}, {38, Ev::GpioLevel, 11, 0}, {38, Ev::SpiFormat, 0, 1},
  };
  const auto &tr = board().trace;
  ASSERT_EQ(tr.size() - from, sizeof want / sizeof want[0]);
  for (size_t i = 0; i < tr.size() - from; i++) {
    SCOPED_TRACE(sim::to_string(tr[from + i]));
    EXPECT_EQ(tr[from + i].t_us - t0, want[i].dt);
    EXPECT_EQ(tr[from + i].kind, want[i].kind);
    EXPECT_EQ(tr[from + i].pin, want[i].pin);
    EXPECT_EQ(tr[from + i].value, want[i].value);
  }
  EXPECT_EQ(tr[from + 9].bytes.size(), 3u);
  EXPECT_EQ(front_end.conversions, 1);
  EXPECT_TRUE(front_end.breaches.empty());
}

TEST_F(Firmware, ChannelAndGainSelection) {
  struct Case {
    bool channel;  // setchannel, else setgain
    int value;
    int first_pin;
    bool accepted;
    uint64_t wait;
  } cases[] = {
      {true, 5, 2, true, 20}, {true, 8, 2, false, 0},  {true, -1, 2, false, 0},
      {false, 5, 5, true, 1}, {false, 8, 5, false, 0}, {false, 6, 5, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((c.channel ? "setchannel " : "setgain ") + std::to_string(c.value));
    unsigned int chan_before = activ_chanel, gain_before = activ_gain;
    size_t from = board().trace.size();
    uint64_t t0 = now();
    if (c.channel) {
      setchannel(c.value);
    } else {
      setgain((unsigned int)c.value);
    }
    EXPECT_EQ(now() - t0, c.wait);
    const auto &tr = board().trace;
    if (!c.accepted) {
      EXPECT_EQ(tr.size(), from);
      EXPECT_EQ(activ_chanel, chan_before);
      EXPECT_EQ(activ_gain, gain_before);
      continue;
    }
    ASSERT_EQ(tr.size() - from, 3u);
    for (int bit = 0; bit < 3; bit++) {
      EXPECT_EQ(tr[from + bit].pin, c.first_pin + bit);
      EXPECT_EQ(tr[from + bit].value, (c.value >> bit) & 1);
    }
    EXPECT_EQ(c.channel ? activ_chanel : activ_gain, (unsigned int)c.value);
  }
}

TEST_F(Firmware, ReadingIsCalibratedByTheGainCode) {
  setgain(3);
  setchannel(6);
  ad_gain[3] = 2.0;
  ad_zero[3] = 0.5;
  filter[6] = 1.0;
  front_end.input[6] = -0.14 / 8;  // code 0 behind gain code 3 (x8)
  EXPECT_NEAR(r_ad(), 0.22, 1e-12);
  EXPECT_NEAR(ad[6], 0.22, 1e-12);
}

TEST_F(Firmware, SmoothingWeighsTheNewestReading) {
  setgain(0);
  setchannel(2);
  front_end.input[2] = 4.0;
  filter[2] = 1.0;
  double x = r_ad();  // the steady calibrated reading
  ad[2] = 0.0;
  filter[2] = 0.5;
  EXPECT_DOUBLE_EQ(r_ad(), x / 2);
  EXPECT_DOUBLE_EQ(r_ad(), 3 * x / 4);
  EXPECT_DOUBLE_EQ(r_ad(), 7 * x / 8);

  filter[2] = 0.0;
  double held = ad[2];
  front_end.input[2] = -7.0;
  EXPECT_EQ(r_ad(), held);
  EXPECT_EQ(ad[2], held);
}

TEST_F(Firmware, ReadingAveragesFiveConversions) {
  setgain(0);
  setchannel(1);
  filter[1] = 1.0;
  // Five frames whose codes average to 2: 0, 1, 2, 3, 4.
  for (uint32_t code = 0; code < 5; code++) front_end.adc_raw_frames.push_back(code << 6);
  int before = front_end.conversions;
  double step = 10.0 / (131072 * 0.8);
  EXPECT_NEAR(r_ad(), -0.14 + 2 * step, 1e-12);
  EXPECT_EQ(front_end.conversions - before, 5);
}

}  // namespace zebtest
