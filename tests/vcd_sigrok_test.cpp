// The dump of zeb-sim --vcd as a logic analyser's software reads it: sigrok-cli's SPI decoder, on
// the bus clock, the data lines and each converter's select, finds the frames the firmware sent.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emu_image.h"
#include "sim/front_end.h"
#include "sim/furnace.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;

// What a shell command prints on stdout and stderr, and its exit status.
std::string capture(const std::string &cmd, int &status) {
  std::string out;
  status = -1;
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (st != -1 && WIFEXITED(st)) status = WEXITSTATUS(st);
  return out;
}

// The three bytes an 18-bit conversion code travels in, as sigrok prints them.
std::string adc_frame(int32_t code) {
  uint32_t raw = ((uint32_t)code & 0x3FFFF) << 6;
  char buf[16];
  snprintf(buf, sizeof buf, "%02X %02X %02X", raw >> 16, (raw >> 8) & 0xFF, raw & 0xFF);
  return buf;
}

class VcdInSigrok : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    int status;
    capture("sigrok-cli --version", status);
    if (status != 0) {
      const char *why = "sigrok-cli is not installed (Debian package sigrok-cli)";
      const char *required = getenv("ZEB_REQUIRE_SIGROK");
      if (required && *required && *required != '0') FAIL() << why;
      GTEST_SKIP() << why;
    }
    char tmpl[] = "/tmp/zeb-sigrok-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  // The transfers the SPI decoder finds on one data line ("mosi" or "miso") while the select cs
  // is low, the bus in mode cpol/CPHA 1: one string of hex bytes per select, empty for a select
  // with no clock in it.
  std::vector<std::string> transfers(const std::string &vcd, const char *cs, int cpol,
                                     const char *line) {
    std::string cmd = "sigrok-cli -I vcd -i " + vcd +
                      " -P spi:clk=SPI_SCK:mosi=SPI_TX:miso=SPI_RX:cs=" + cs +
                      ":cpol=" + std::to_string(cpol) + ":cpha=1 -A spi=" + line + "-transfer";
    int status;
    std::string out = capture(cmd, status);
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    std::vector<std::string> v;
    const std::string tag = "spi-1:";
    size_t at = 0;
    while ((at = out.find(tag, at)) != std::string::npos) {
      size_t end = out.find('\n', at);
      std::string t = out.substr(at + tag.size(), end - at - tag.size());
      while (!t.empty() && t.front() == ' ') t.erase(0, 1);
      v.push_back(t);
      at = end;
    }
    return v;
  }

  void check_bus(const std::vector<std::string> &engine);
};

// The dump of an idle board, the furnace at room temperature without converter noise, after
// one DA_1 5 from the host: what the decoder finds on each select.
void VcdInSigrok::check_bus(const std::vector<std::string> &engine) {
  std::string vcd = dir + "/bus.vcd";
  std::vector<std::string> args = {"--stdio", "--virtual", "--flash", dir + "/flash", "--vcd", vcd};
  args.insert(args.end(), engine.begin(), engine.end());
  zebtest::ToolRun r = zebtest::run_tool("zeb-sim", args, "DA_1 5\r", dir);
  ASSERT_EQ(r.status, 0) << r.err;

  // DAC output 0 gets the heater drive of 0 units (code 130809) at start and on every control
  // step; output 1 gets 5 units once (code 196345); outputs 2 and 3 are never written.
  std::vector<std::string> dac0 = transfers(vcd, "CS_DAC0", 0, "mosi");
  EXPECT_GE(dac0.size(), 5u);
  for (const std::string &t : dac0) EXPECT_EQ(t, "07 FB E4");
  EXPECT_EQ(transfers(vcd, "CS_DAC1", 0, "mosi"), std::vector<std::string>{"0B FB E4"});
  EXPECT_TRUE(transfers(vcd, "CS_DAC2", 0, "mosi").empty());
  EXPECT_TRUE(transfers(vcd, "CS_DAC3", 0, "mosi").empty());

  // A pass reads channels 0 to 3 five times each, every reading after its own start pulse (a
  // select with no clock); the default calibration selects gain code 0, a gain of 1, everywhere.
  sim::Furnace furnace;
  double in[4];
  furnace.inputs(in);
  std::vector<std::string> pass;
  for (int ch = 0; ch < 4; ch++)
    for (int i = 0; i < 5; i++) pass.push_back(adc_frame(sim::FrontEnd::code_for(in[ch])));
  std::vector<std::string> miso = transfers(vcd, "CS_ADC", 1, "miso");
  std::vector<std::string> readings;
  size_t pulses = 0;
  for (const std::string &t : miso) (t.empty() ? pulses++ : (readings.push_back(t), 0u));
  // The capture may end between a start pulse and its reading.
  EXPECT_TRUE(pulses == readings.size() || pulses == readings.size() + 1)
      << pulses << " pulses, " << readings.size() << " readings";
  EXPECT_GE(readings.size(), 5 * pass.size());
  for (size_t i = 0; i < readings.size(); i++)
    EXPECT_EQ(readings[i], pass[i % pass.size()]) << "reading " << i;
  for (const std::string &t : transfers(vcd, "CS_ADC", 1, "mosi"))
    EXPECT_TRUE(t.empty() || t == "00 00 00") << t;
}

TEST_F(VcdInSigrok, DecoderFindsTheDacFramesAndAdcReadingsOfEveryLoopPass) {
  check_bus({"--linger", "0.3"});
}

// The board images in the emulator report their bus byte by byte, each at its start: the same
// frames, in the same modes.
TEST_F(VcdInSigrok, EmulatedImagesShowTheSameFrames) {
  for (const zebtest::EmuTarget &t : {zebtest::kUnicornRp2350, zebtest::kUnicornRp2040}) {
    SCOPED_TRACE(t.name);
    ZEB_SKIP_WITHOUT(t);
    std::vector<std::string> args = t.args();
    args.insert(args.end(), {"--linger", "1"});
    check_bus(args);
  }
}

}  // namespace
