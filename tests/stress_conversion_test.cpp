// Every place where a double from the host or the calibration file becomes an int, fed the doubles
// that a plain cast would turn into undefined behaviour: saturation, NaN as 0, and the lower
// bounds.
#include <float.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "src/ZEB_board.h"
#include "src/ad_da.h"
#include "src/period.h"
#include "stress_board.h"

namespace zebtest {
namespace {

// DAC codes of r_da with the default calibration: the clamp at -10 units, -7.9 units, 0.0 and the
// clamp at +10 units.
const uint32_t kDacBottom = 0, kDacMinus79 = 27262, kDacTop = 261881;
const uint32_t kDacZero = zero_drive_code();

struct Conversion {
  const char *name;
  double v;
  const char *text;  // how the value stands in the calibration file
  int as_int;        // cut toward zero, saturated, NaN as 0
  int inttime;       // at least 20 from the command, at least 1 (else 20) from the file
  int inttime_file;
  uint32_t dac;
};

const Conversion kCases[] = {
    {"NaN", NAN, "nan", 0, 20, 20, kDacZero},
    {"+inf", INFINITY, "inf", INT_MAX, INT_MAX, INT_MAX, kDacTop},
    {"-inf", -INFINITY, "-inf", INT_MIN, 20, 20, kDacBottom},
    {"+0.0", 0.0, "0", 0, 20, 20, kDacZero},
    {"-0.0", -0.0, "-0", 0, 20, 20, kDacZero},
    {"subnormal", 4.9406564584124654e-324, "4.9406564584124654e-324", 0, 20, 20, kDacZero},
    {"largest", DBL_MAX, "1.7976931348623157e308", INT_MAX, INT_MAX, INT_MAX, kDacTop},
    {"INT_MAX + 1", 2147483648.0, "2147483648", INT_MAX, INT_MAX, INT_MAX, kDacTop},
    {"INT_MIN - 1", -2147483649.0, "-2147483649", INT_MIN, 20, 20, kDacBottom},
    {"in range", -7.9, "-7.9", -7, 20, 20, kDacMinus79},
};

class Conversions : public Firmware {
 protected:
  void command(double code, double arg) {
    send_frame(code, arg);
    run_passes(1);
  }
  // Writes the calibration file of the defaults with one line replaced and starts again from it.
  void boot_with_line(int line, const std::string &text) {
    std::string path = flash_dir + "/calibr.dat";
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(ss, l)) lines.push_back(l);
    ASSERT_EQ(lines.size(), 55u);
    lines[line - 1] = text + "\r";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string &s : lines) out << s << "\n";
    out.close();
    boot();
  }
};

TEST_F(Conversions, HostDoublesBecomeDefinedInts) {
  for (const Conversion &c : kCases) {
    SCOPED_TRACE(c.name);
    boot();
    command(c.v, 0.0);
    EXPECT_EQ(lastp.param, c.as_int) << "frame code";
    std::string echo = "MS Get data from USB " + std::to_string(c.as_int) + " 0.00\r\n";
    EXPECT_EQ(output(), echo);

    command(CMD_POWER, c.v);
    EXPECT_EQ(poweron, c.as_int) << "POWER";
    run_passes(1);
    EXPECT_EQ(board().level[PIN_POWER_N], c.as_int != 1);

    command(CMD_INTTIME, c.v);
    EXPECT_EQ(inttime, c.inttime) << "INTTIME";
    run_passes(3);  // the heater window runs with it
    EXPECT_GE(lagpointer, 0);
    EXPECT_LT(lagpointer, 20);

    command(CMD_DA_1, c.v);
    EXPECT_EQ(front_end.dac_code[1], c.dac) << "DA_1";

    // The same POWER as a program entry.
    command(CMD_POWER, 0);
    for (double code : {1.0, 32.0, 0.0, 13.0}) command(code, code == 32.0 ? c.v : 0.0);
    run_passes(3);
    EXPECT_EQ(poweron, c.as_int) << "POWER entry";
    EXPECT_EQ(running_v, 0) << "the program ran to its FINISH";
    output();
  }
}

TEST_F(Conversions, CalibrationFileIntegersBecomeDefinedInts) {
  for (const Conversion &c : kCases) {
    SCOPED_TRACE(c.name);
    boot_with_line(1, c.text);
    EXPECT_EQ(device, c.as_int);
    send_line("ID");
    run_passes(1);
    EXPECT_EQ(output(), c.as_int == 1 ? "MS ZEB1\r\n" : "MS ZEB2\r\n");
    send_line("DEVICE 1");  // repairs the file for the next line
    run_passes(1);

    for (int ch : {0, 3}) {
      SCOPED_TRACE(testing::Message() << "amp " << ch);
      boot_with_line(34 + ch, c.text);
      EXPECT_EQ(amp[ch], c.as_int);
      run_passes(3);  // the scan sets the gain from it; a code out of 0 to 7 is not applied
      EXPECT_LE(activ_gain, 7u);
      EXPECT_TRUE(isfinite(tempm_1) && isfinite(tempm_2));
      amp[ch] = 0;
      send_line("SAVEPARAM");
      run_passes(1);
    }

    boot_with_line(48, c.text);
    EXPECT_EQ(inttime, c.inttime_file) << "a stored inttime below 1 is taken as 20";
    run_passes(3);
    EXPECT_GE(lagpointer, 0);
    EXPECT_LT(lagpointer, 20);
    inttime = 20;
    send_line("SAVEPARAM");
    run_passes(1);
    output();
  }
}

}  // namespace
}  // namespace zebtest
