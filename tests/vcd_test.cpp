// The VCD writer: a header that names every signal, and value changes stamped on the board clock.
#include <fstream>
#include <map>
#include <sstream>

#include "fixture.h"
#include "sim/vcd.h"
#include "src/ad_da.h"

namespace zebtest {

TEST_F(Firmware, VcdHeaderAndValueChanges) {
  std::string path = flash_dir + "/trace.vcd";
  sim::VcdWriter vcd;
  ASSERT_TRUE(vcd.open(path, board(), &front_end));
  uint64_t t_channel = now();
  setchannel(5);
  r_da(2, 5.0);
  uint64_t t_dac_end = now();
  vcd.close();
  EXPECT_TRUE(board().observers.empty());

  std::ifstream in(path);
  std::string line;
  std::map<std::string, std::string> id_of;  // signal name -> identifier
  bool defs_done = false;
  std::string timescale;
  while (!defs_done && std::getline(in, line)) {
    std::istringstream ws(line);
    std::string kw;
    ws >> kw;
    if (kw == "$timescale") ws >> timescale;
    if (kw == "$var") {
      std::string type, width, id, name;
      ws >> type >> width >> id >> name;
      id_of[name] = id;
    }
    defs_done = kw == "$enddefinitions";
  }
  ASSERT_TRUE(defs_done);
  EXPECT_EQ(timescale, "100ns");
  for (const char *name : {"CH0", "CH1", "CH2", "STROBE_N", "SEL_EN", "DEV0", "dac2", "adc"})
    EXPECT_TRUE(id_of.count(name)) << name;

  // The value changes with the time stamp in force for each.
  uint64_t t = 0;
  uint64_t ch0_rise = 0, ch2_rise = 0, dac2_at = 0;
  std::string dac2_code;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      t = std::stoull(line.substr(1)) / 10;  // 100 ns ticks
    } else if (line[0] == 'r') {
      if (line.substr(line.find(' ') + 1) == id_of["dac2"]) {
        dac2_code = line.substr(1, line.find(' ') - 1);
        dac2_at = t;
      }
    } else if (line == "1" + id_of["CH0"] && !ch0_rise) {
      ch0_rise = t;
    } else if (line == "1" + id_of["CH2"] && !ch2_rise) {
      ch2_rise = t;
    }
  }
  EXPECT_EQ(ch0_rise, t_channel);
  EXPECT_EQ(ch2_rise, t_channel);
  EXPECT_EQ(dac2_code, "196345");  // the code for 5.0 units
  EXPECT_EQ(dac2_at, t_dac_end);
}

}  // namespace zebtest
