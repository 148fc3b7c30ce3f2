// The board images on the emulated chip, for what stands between them and a first board: a USB
// serial number of each board's own, the way into the boot ROM's USB boot mode without the button,
// the flash calls leaving the flash's pads as they found them, and a debugger's start at the ELF
// entry going through the boot ROM.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chip/machine.h"
#include "tests/emu_image.h"
#include "tiny_image.h"

namespace zebtest {
namespace {

constexpr double kSecond = 1e9;
// Start-up (its delays, the USB enumeration and the calibration file) is over by then.
constexpr double kStarted = 2.5 * kSecond;

class HostSide : public RecordingBoard {
 public:
  std::string usb;
  void chip_usb_out(double, const uint8_t *p, size_t n) override {
    usb.append(reinterpret_cast<const char *>(p), n);
  }
};

struct Board {
  HostSide host;
  std::unique_ptr<chip::Machine> m;
  Board(const EmuTarget &t, const chip::Config &c = {}) {
    std::string err;
    m = chip::Machine::open(t.image(), host, c, err);
    EXPECT_TRUE(m) << err;
  }
  void send(const std::string &s) {
    m->host_write(reinterpret_cast<const uint8_t *>(s.data()), s.size());
  }
};

class BoardImage : public ::testing::TestWithParam<EmuTarget> {};

TEST_P(BoardImage, TwoChipIdsGiveTwoUsbSerialNumbers) {
  ZEB_SKIP_WITHOUT(GetParam());
  const uint64_t ids[] = {0xE6614103E7451234, 0x0000000000000001};
  const char *serials[] = {"ZEB-E6614103E7451234", "ZEB-0000000000000001"};
  for (int i = 0; i < 2; i++) {
    chip::Config c;
    c.chip_id = ids[i];
    Board b(GetParam(), c);
    ASSERT_TRUE(b.m);
    b.m->run_until(kStarted);
    ASSERT_EQ(b.m->stopped(), "");
    EXPECT_EQ(b.m->usb_serial(), serials[i]);
  }
}

// The Arduino core's convention: the port opened at 1200 baud, then closed; held open for a while,
// or closed again before the device has been told of the opening (as stty does it), each change
// reaching the device in its turn.
TEST_P(BoardImage, ClosingThePortAt1200BaudEntersTheBootRom) {
  ZEB_SKIP_WITHOUT(GetParam());
  struct Case {
    uint32_t baud;
    bool at_once;  // opened and closed with no time between
  };
  for (const Case &c : {Case{9600, false}, Case{1200, false}, Case{9600, true}, Case{1200, true}}) {
    SCOPED_TRACE(std::to_string(c.baud) + (c.at_once ? " at once" : " held open"));
    Board b(GetParam());
    ASSERT_TRUE(b.m);
    b.m->set_dtr(false);
    b.m->run_until(kStarted);
    b.m->set_baud(c.baud);
    b.m->set_dtr(true);
    if (!c.at_once) {
      b.m->run_until(kStarted + 0.5 * kSecond);
      ASSERT_EQ(b.m->stopped(), "");
    }
    b.m->set_dtr(false);
    b.m->run_until(kStarted + 1.0 * kSecond);
    EXPECT_EQ(b.m->bootsel(), c.baud == 1200) << b.m->stopped();
    if (c.baud == 1200)
      EXPECT_NE(b.m->stopped().find(GetParam().rp2350 ? "through reboot" : "reset_to_usb_boot"),
                std::string::npos)
          << b.m->stopped();
    else
      EXPECT_EQ(b.m->stopped(), "");
  }
}

// The boot ROM's connect_internal_flash puts every QSPI pad back to its reset value; the firmware
// must put back what was there before (here a stronger, faster SCLK pad, as a board might need).
TEST_P(BoardImage, SavingTheCalibrationKeepsTheFlashPads) {
  ZEB_SKIP_WITHOUT(GetParam());
  Board b(GetParam());
  ASSERT_TRUE(b.m);
  b.m->run_until(kStarted);
  uint32_t reset_value = 0;
  ASSERT_TRUE(b.m->peek_register("PADS_QSPI", "GPIO_QSPI_SCLK", reset_value));
  const uint32_t tuned = reset_value ^ 0x31;  // drive strength and slew rate changed
  ASSERT_TRUE(b.m->poke_register("PADS_QSPI", "GPIO_QSPI_SCLK", tuned));
  b.send("SAVEPARAM\r");
  b.m->run_until(kStarted + 1.0 * kSecond);
  ASSERT_EQ(b.m->stopped(), "");
  uint32_t after = 0;
  ASSERT_TRUE(b.m->peek_register("PADS_QSPI", "GPIO_QSPI_SCLK", after));
  EXPECT_EQ(after, tuned);
}

// A debugger that loads the ELF and runs it from its entry, without a reset through the ROM: the
// image reboots through the ROM once, then starts as on power-up.
TEST_P(BoardImage, AStartAtTheElfEntryRebootsThroughTheBootRom) {
  ZEB_SKIP_WITHOUT(GetParam());
  chip::Config c;
  c.start_at_entry = true;
  Board b(GetParam(), c);
  ASSERT_TRUE(b.m);
  b.m->run_until(kStarted);
  b.send("GETPARAMS\r");
  b.m->run_until(kStarted + 0.5 * kSecond);
  ASSERT_EQ(b.m->stopped(), "");
  EXPECT_EQ(b.host.watchdog_boots, 1);
  EXPECT_NE(b.host.usb.find("tempslope"), std::string::npos) << "[" << b.host.usb << "]";
}

INSTANTIATE_TEST_SUITE_P(Images, BoardImage, ::testing::Values(kUnicornRp2350, kUnicornRp2040),
                         target_name);

}  // namespace
}  // namespace zebtest
