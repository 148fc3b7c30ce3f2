// The simulated board's cheap paths, taken while nothing records: every bus rule is still checked,
// a device or observer attached meanwhile hears the next put, and clock hooks run when due.
#include <functional>

#include "fixture.h"
#include "src/ad_da.h"
#include "src/platform/pico_sdk.h"

namespace zebtest {

class CalmBoard : public Firmware {
 protected:
  sim::FrontEnd other;  // made before the board settles, so that attaching it stirs nothing
  void SetUp() override {
    Firmware::SetUp();
    board().trace_on = false;
    board().stir();
    run_passes(1);
    front_end.breaches.clear();
  }
};

// The strobe low under a high select enable around act: the addressed device is selected.
static void strobed(const std::function<void()> &act) {
  gpio_put(PIN_SEL_EN, 1);
  gpio_put(PIN_STROBE_N, 0);
  act();
  gpio_put(PIN_STROBE_N, 1);
  gpio_put(PIN_SEL_EN, 0);
}

TEST_F(CalmBoard, BusRulesAreCheckedWithNothingRecording) {
  static uint8_t buf[3] = {1, 2, 3};
  auto adc_format = [] { spi_set_format(spi0, 8, SPI_CPOL_1, SPI_CPHA_1, SPI_MSB_FIRST); };
  auto dac_format = [] { spi_set_format(spi0, 8, SPI_CPOL_0, SPI_CPHA_1, SPI_MSB_FIRST); };
  struct Case {
    const char *name;
    std::function<void()> act;
    const char *breach;
  } cases[] = {
      {"format change under the strobe",
       [=] {
         select_spi(2);
         strobed(adc_format);
         dac_format();
       },
       "format changed while PIN_STROBE_N is low"},
      {"ADC read without a conversion",
       [] {
         select_spi(0);
         adget();
       },
       "without a conversion started"},
      {"short DAC frame",
       [] {
         select_spi(4);
         strobed([] { spi_write_blocking(spi0, buf, 2); });
       },
       "DAC 3 frame of 2 bytes"},
      // The address lines matter only while a device is selected: this move ends the frame.
      {"address moved in the middle of a frame",
       [] {
         select_spi(1);
         strobed([] {
           spi_write_blocking(spi0, buf, 2);
           select_spi(2);
         });
       },
       "DAC 0 frame of 2 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(board().calm());
    front_end.breaches.clear();
    c.act();
    ASSERT_EQ(front_end.breaches.size(), 1u);
    EXPECT_NE(front_end.breaches[0].find(c.breach), std::string::npos) << front_end.breaches[0];
  }
}

TEST_F(CalmBoard, AnObserverAttachedMeanwhileHearsTheNextPut) {
  ASSERT_TRUE(board().calm());
  int puts = 0;
  board().observers.push_back([&](sim::Board &, const sim::Event &e) {
    if (e.kind == sim::Ev::GpioLevel && e.pin == PIN_DEV0) puts++;
  });
  gpio_put(PIN_DEV0, board().level[PIN_DEV0]);  // the same level: recorded all the same
  EXPECT_EQ(puts, 1);
  board().observers.clear();
}

TEST_F(CalmBoard, AFrontEndAttachedMeanwhileHearsTheNextConversion) {
  ASSERT_TRUE(board().calm());
  int before = front_end.conversions;
  board().front_end = &other;
  adstart();
  EXPECT_EQ(other.conversions, 1);
  EXPECT_EQ(front_end.conversions, before);
  EXPECT_TRUE(other.breaches.empty());
}

TEST(ClockHooks, AHookRunsWhenDueOrWhenTheClockWentBack) {
  sim::Board b;
  int timed = 0, untimed = 0;
  b.on_advance.push_back([&](sim::Board &bd) {
    timed++;
    bd.next_hook_in(1000);
  });
  b.advance(1);  // a new hook runs at the next advance
  EXPECT_EQ(timed, 1);
  for (int i = 0; i < 999; i++) b.advance(1);
  EXPECT_EQ(timed, 1);
  b.advance(1);  // 1000 us after it ran
  EXPECT_EQ(timed, 2);
  b.now_us = 0;
  b.advance(1);
  EXPECT_EQ(timed, 3);
  // A hook that names no time runs after every advance, and the others with it.
  b.on_advance.push_back([&](sim::Board &) { untimed++; });
  b.advance(1);
  b.advance(1);
  EXPECT_EQ(untimed, 2);
  EXPECT_EQ(timed, 5);
  b.on_advance.clear();
  b.advance(5000);
  EXPECT_EQ(untimed, 2);
}

}  // namespace zebtest
