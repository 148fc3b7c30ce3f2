// Board pins and the SPI bus: the start-up line sequence, device addressing, the start-up line and
// the reboot.
#include <vector>

#include "fixture.h"
#include "src/ad_da.h"
#include "src/platform/pico_sdk.h"

namespace zebtest {

using sim::Ev;

struct Step {
  Ev kind;
  int pin;
  int value;
};

// The trace from `from` on, kind, pin and value only, against the expected steps.
static void expect_steps(const std::vector<sim::Event> &trace, size_t from,
                         const std::vector<Step> &want) {
  ASSERT_EQ(trace.size() - from, want.size());
  for (size_t i = 0; i < want.size(); i++) {
    const sim::Event &e = trace[from + i];
    SCOPED_TRACE(sim::to_string(e));
    EXPECT_EQ(e.kind, want[i].kind) << "step " << i;
    if (e.kind != Ev::SpiInit && e.kind != Ev::SpiFormat) {
      EXPECT_EQ(e.pin, want[i].pin);
    }
    EXPECT_EQ(e.value, want[i].value) << "step " << i;
  }
}

TEST_F(Firmware, SpiStartConfiguresTheLinesInOrder) {
  board().power_on_reset();
  spi_start();
  std::vector<Step> want;
  // Each line gets its level while it still floats, and only then drives it.
  auto out = [&](int pin, int level) {
    want.push_back({Ev::GpioInit, pin, 0});
    want.push_back({Ev::GpioLevel, pin, level});
    want.push_back({Ev::GpioDir, pin, 1});
  };
  for (int pin : {11, 12, 13, 8}) out(pin, 1);
  for (int pin : {2, 3, 4, 5, 6, 7}) out(pin, 0);
  out(9, 1);
  want.push_back({Ev::SpiInit, -1, 1000000});
  for (int pin : {16, 18, 19}) want.push_back({Ev::GpioFunc, pin, GPIO_FUNC_SPI});
  want.push_back({Ev::SpiFormat, -1, 1});  // CPOL 0, CPHA 1
  expect_steps(board().trace, 0, want);

  for (int pin = 2; pin <= 7; pin++) EXPECT_FALSE(board().level[pin]) << pin;
  for (int pin : {8, 9, 11, 12, 13}) EXPECT_TRUE(board().level[pin]) << pin;
  EXPECT_EQ(board().address(), 7);
  EXPECT_EQ(board().function[17], -1);
  EXPECT_TRUE(board().spi_enabled);
  EXPECT_EQ(board().spi_baud, 1000000u);
  EXPECT_EQ(board().spi_bits, 8);
  EXPECT_TRUE(board().spi_msb_first);
}

TEST_F(Firmware, SelectSpiDrivesTheAddressLines) {
  struct Case {
    int dev;
    bool dev0, dev1, dev2;  // GPIO 12, 13, 8 afterwards
    size_t puts;
  } cases[] = {
      {5, true, false, true, 3},   {0, false, false, false, 3}, {4, false, false, true, 3},
      {8, false, false, true, 0},  // out of range: the lines keep address 4
      {-1, false, false, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dev);
    size_t from = board().trace.size();
    uint64_t t0 = now();
    select_spi(c.dev);
    auto puts = board().trace.size() - from;
    EXPECT_EQ(puts, c.puts);
    if (c.puts == 3) {
      const auto &tr = board().trace;
      EXPECT_EQ(tr[from].pin, 12);
      EXPECT_EQ(tr[from + 1].pin, 13);
      EXPECT_EQ(tr[from + 2].pin, 8);
    }
    EXPECT_EQ(board().level[12], c.dev0);
    EXPECT_EQ(board().level[13], c.dev1);
    EXPECT_EQ(board().level[8], c.dev2);
    EXPECT_EQ(now(), t0);
  }
}

TEST_F(Firmware, ReadNamePrintsTheStartLine) {
  EXPECT_EQ(read_name(), 0);
  EXPECT_EQ(output(), "MS Starting ZEB\r\n");
}

TEST_F(Firmware, SoftResetRebootsAfterTenMilliseconds) {
  uint64_t t0 = now();
  EXPECT_THROW(softReset(), sim::Reboot);
  EXPECT_EQ(now() - t0, 10000u);
}

}  // namespace zebtest
