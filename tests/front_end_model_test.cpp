// The simulated front end itself: conversions through the multiplexer and amplifier, DAC latches,
// and the bus rules it checks. The firmware must break none of them in a full loop pass.
#include <functional>
#include <string>

#include "fixture.h"
#include "src/ad_da.h"
#include "src/platform/pico_sdk.h"

namespace zebtest {

static const double kStep = 10.0 / (131072 * 0.8);

TEST_F(Firmware, ModelConvertsTheSelectedChannelTimesTheGain) {
  struct Case {
    int ch;
    unsigned int gain;
    double input, reads;
  } cases[] = {
      {0, 0, 1.5, 1.5},
      {2, 1, 3.0, 6.0},
      {7, 4, -0.5, -8.0},
      {5, 7, 0.05, 6.4},
      {3, 2, 5.0, 12.359904632568359},  // clamped at the top code
      {4, 0, -20.0, -12.64},            // and at the bottom
  };
  for (int ch = 0; ch < 8; ch++) front_end.input[ch] = 100.0 + ch;  // wrong channel shows
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.ch << " gain code " << c.gain);
    double keep = front_end.input[c.ch];
    front_end.input[c.ch] = c.input;
    setchannel(c.ch);
    setgain(c.gain);
    EXPECT_NEAR(r_ad_0(), c.reads, kStep / 2 + 1e-12);
    front_end.input[c.ch] = keep;
  }
  EXPECT_EQ(sim::FrontEnd::kGain[0], 1.0);
  EXPECT_TRUE(front_end.breaches.empty());
}

TEST_F(Firmware, ModelLatchesTheDacCodeAtTheEndOfTheFrame) {
  r_da(3, 5.0);
  EXPECT_EQ(front_end.dac_code[3], 196345u);
  EXPECT_NEAR(front_end.dac_units(3), 5.0, 10.0 / 131072);
  EXPECT_EQ(front_end.dac_latched_at[3], now());
  // The heater output is set to zero by the start-up.
  EXPECT_EQ(front_end.dac_code[0], 130809u);
}

// One access done by hand, line by line.
static void select_and(bool sel_en, bool strobe_n, const std::function<void()> &fn) {
  gpio_put(PIN_SEL_EN, sel_en);
  gpio_put(PIN_STROBE_N, strobe_n);
  fn();
  gpio_put(PIN_STROBE_N, 1);
  gpio_put(PIN_SEL_EN, 0);
}

static uint8_t buf[4] = {0x01, 0x02, 0x03, 0x04};

TEST_F(Firmware, ModelRecordsBreachesOfTheBusRules) {
  auto dac_format = [] { spi_set_format(spi0, 8, SPI_CPOL_0, SPI_CPHA_1, SPI_MSB_FIRST); };
  auto adc_format = [] { spi_set_format(spi0, 8, SPI_CPOL_1, SPI_CPHA_1, SPI_MSB_FIRST); };
  struct Case {
    const char *name;
    std::function<void()> act;
    const char *breach;
  } cases[] = {
      {"write with the select enable low",
       [] {
         select_spi(1);
         select_and(0, 0, [] { spi_write_blocking(spi0, buf, 3); });
       },
       "no device selected"},
      {"write with the strobe high",
       [] {
         select_spi(1);
         select_and(1, 1, [] { spi_write_blocking(spi0, buf, 3); });
       },
       "no device selected"},
      {"write to address 6",
       [] {
         select_spi(6);
         select_and(1, 0, [] { spi_write_blocking(spi0, buf, 3); });
       },
       "no device"},
      {"format change under the strobe",
       [=] {
         select_spi(2);
         select_and(1, 0, adc_format);
         dac_format();
       },
       "format changed while PIN_STROBE_N is low"},
      {"ADC read without a conversion",
       [] {
         select_spi(0);
         adget();
       },
       "without a conversion started"},
      {"ADC read in the DAC format",
       [] {
         adstart();
         select_and(1, 0, [] { spi_read_blocking(spi0, 0, buf, 3); });
       },
       "ADC frame in the wrong format"},
      {"DAC write in the ADC format",
       [=] {
         select_spi(1);
         adc_format();
         select_and(1, 0, [] { spi_write_blocking(spi0, buf, 3); });
         dac_format();
       },
       "DAC frame in the wrong format"},
      {"short DAC frame",
       [] {
         select_spi(4);
         select_and(1, 0, [] { spi_write_blocking(spi0, buf, 2); });
       },
       "DAC 3 frame of 2 bytes"},
      {"long ADC frame",
       [=] {
         adstart();
         adc_format();
         select_and(1, 0, [] { spi_read_blocking(spi0, 0, buf, 4); });
         dac_format();
       },
       "ADC frame of 4 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    front_end.breaches.clear();
    uint32_t codes[4];
    for (int i = 0; i < 4; i++) codes[i] = front_end.dac_code[i];
    c.act();
    ASSERT_EQ(front_end.breaches.size(), 1u);
    EXPECT_NE(front_end.breaches[0].find(c.breach), std::string::npos) << front_end.breaches[0];
    for (int i = 0; i < 4; i++) EXPECT_EQ(front_end.dac_code[i], codes[i]) << "DAC " << i;
  }
}

TEST_F(Firmware, NoBreachInFullLoopPasses) {
  front_end.input[0] = 0.2;
  front_end.input[3] = 1.0;
  int before = front_end.conversions;
  run_passes(5);
  EXPECT_TRUE(front_end.breaches.empty()) << front_end.breaches.front();
  EXPECT_EQ(front_end.conversions - before, 5 * 4 * 5);  // five passes of four channels
}

}  // namespace zebtest
