// The SPI bus in the VCD, read back as a logic analyser would: each select's frames decoded on the
// sampling edges of the bus mode, for the firmware's whole-frame transfers and for transfers
// reported byte by byte at their start (as the emulated chip reports them).
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "fixture.h"
#include "sim/vcd.h"
#include "src/ad_da.h"
#include "src/platform/pico_sdk.h"

namespace zebtest {

namespace {

// The frames on one select: bytes shifted in, MSB first, on the sampling edges while it is low
// (with CPHA 0 the edge leaving CPOL, with CPHA 1 the edge back to it).
std::vector<std::vector<uint8_t>> decode(const std::string &path, const std::string &cs,
                                         const std::string &data, int cpol, int cpha) {
  std::ifstream in(path);
  std::string line;
  std::map<std::string, std::string> id;
  while (std::getline(in, line) && line.find("$enddefinitions") == std::string::npos) {
    std::istringstream ws(line);
    std::string kw, type, width, ident, name;
    ws >> kw >> type >> width >> ident >> name;
    if (kw == "$var") id[name] = ident;
  }
  std::map<std::string, int> level;
  std::vector<std::vector<uint8_t>> frames;
  int bits = 0;
  auto stamp_done = [&](std::map<std::string, int> &before) {
    bool sel = level[id[cs]] == 0;
    bool was_sel = before[id[cs]] == 0;
    if (sel && !was_sel) {
      frames.emplace_back();
      bits = 0;
    }
    int sck0 = before[id["SPI_SCK"]], sck1 = level[id["SPI_SCK"]];
    bool sampling = sck0 != sck1 && (cpha ? sck1 == cpol : sck1 != cpol);
    if (sel && was_sel && sampling && !frames.empty()) {
      if (bits % 8 == 0) frames.back().push_back(0);
      frames.back().back() = (uint8_t)(frames.back().back() << 1 | level[id[data]]);
      bits++;
    }
    before = level;
  };
  std::map<std::string, int> before;
  bool stamped = false;
  while (std::getline(in, line)) {
    if (line == "$end") before = level;  // the end of the initial values
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      if (stamped) stamp_done(before);
      stamped = true;
    } else if (line[0] == '0' || line[0] == '1') {
      level[line.substr(1)] = line[0] - '0';
    }
  }
  stamp_done(before);
  return frames;
}

}  // namespace

TEST_F(Firmware, VcdBusFramesDecodeOnEachSelect) {
  std::string path = flash_dir + "/bus.vcd";
  sim::VcdWriter vcd;
  ASSERT_TRUE(vcd.open(path, board(), &front_end));
  r_da(1, 5.0);  // 0B FB E4 to DAC output 1, mode 1
  front_end.input[3] = 1.25;
  setchannel(3);
  adstart();  // a start pulse: a select with no clock
  adget();    // the reading, mode 3
  // A frame reported byte by byte at each byte's start, the clock moving on after each: DAC 2.
  sim::Board &b = board();
  const uint8_t bytes[3] = {0x0A, 0x55, 0xF0};
  gpio_put(PIN_DEV0, 1);  // device 3: DAC output 2
  gpio_put(PIN_DEV1, 1);
  gpio_put(PIN_DEV2, 0);
  gpio_put(PIN_SEL_EN, 1);
  gpio_put(PIN_STROBE_N, 0);
  for (int i = 0; i < 3; i++) {
    b.advance(2);
    b.record(sim::Ev::SpiWrite, b.address(), 1, &bytes[i], 1);
    b.advance(8);
  }
  gpio_put(PIN_SEL_EN, 0);
  gpio_put(PIN_STROBE_N, 1);
  ASSERT_TRUE(vcd.close());

  using Frames = std::vector<std::vector<uint8_t>>;
  EXPECT_EQ(decode(path, "CS_DAC1", "SPI_TX", 0, 1), (Frames{{0x0B, 0xFB, 0xE4}}));
  EXPECT_EQ(decode(path, "CS_DAC0", "SPI_TX", 0, 1), Frames{});
  // 1.25 units is code 14575: 0E 3B C0 on RX, zeros on TX.
  EXPECT_EQ(decode(path, "CS_ADC", "SPI_RX", 1, 1), (Frames{{}, {0x0E, 0x3B, 0xC0}}));
  EXPECT_EQ(decode(path, "CS_ADC", "SPI_TX", 1, 1), (Frames{{}, {0x00, 0x00, 0x00}}));
  EXPECT_EQ(decode(path, "CS_DAC2", "SPI_TX", 0, 1), (Frames{{0x0A, 0x55, 0xF0}}));
}

}  // namespace zebtest
