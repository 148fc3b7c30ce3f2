// Number formatting of the platform: Print's doubles, printf_, and the String operations the
// parser relies on.
#include <math.h>

#include <string>

#include "fixture.h"
#include "src/platform/Arduino.h"

namespace zebtest {
namespace {

class StringSink : public Print {
 public:
  std::string out;
  size_t write(uint8_t b) override {
    out += (char)b;
    return 1;
  }
  using Print::write;
};

struct DoubleCase {
  double x;
  int digits;
  const char *text;
};

TEST(PrintDouble, FormatsLikeTheCore) {
  const DoubleCase cases[] = {
      {NAN, 2, "nan"},
      {INFINITY, 2, "inf"},
      {-INFINITY, 2, "inf"},
      {1e30, 2, "ovf"},
      {-1e30, 2, "ovf"},
      {4294967041.0, 2, "ovf"},
      {-4294967041.0, 2, "ovf"},
      {4294967040.0, 2, "4294967040.00"},
      {-4294967040.0, 2, "-4294967040.00"},
      {0.0, 2, "0.00"},
      {13.9, 2, "13.90"},
      {-0.5, 2, "-0.50"},
      {0.125, 2, "0.13"},
      {1.999, 2, "2.00"},
      {-1.999, 2, "-2.00"},
      {-0.001, 2, "-0.00"},
      {3.14159265, 6, "3.141593"},
      {2.5, 0, "3"},
      {120.0, 2, "120.00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    StringSink s;
    s.print(c.x, c.digits);
    EXPECT_EQ(s.out, c.text);
  }
  StringSink s;
  s.println(1.5, 2);
  EXPECT_EQ(s.out, "1.50\r\n");
}

TEST(PrintInt, DecimalWithSign) {
  StringSink s;
  s.print(-2147483647 - 1, 10);
  s.print(" ");
  s.print(0, 10);
  s.print(" ");
  s.print(254, 10);
  EXPECT_EQ(s.out, "-2147483648 0 254");
}

TEST_F(Firmware, PrintfSwitchesToExponentBeyondOneBillion) {
  struct {
    const char *fmt;
    double v;
    const char *text;
  } cases[] = {
      {"%f", 1.5, "1.500000"},
      {"%f", 2e9, "2.000000e+09"},
      {"%f", -2e9, "-2.000000e+09"},
      {"%.2f", 1e9, "1000000000.00"},
      {"%.3f|", 1e30, "1.000e+30|"},
      {"%8.3f", 1.0, "   1.000"},
      {"%f", NAN, "nan"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    printf_(c.fmt, c.v);
    EXPECT_EQ(output(), c.text);
  }
  printf_("%d %s %5.1f\n", -7, "x", 2.25);
  EXPECT_EQ(output(), "-7 x   2.2\n");
}

TEST(StringOps, SubstringIndexOfEquals) {
  String s("HELLO");
  EXPECT_STREQ(s.substring(2, 5).c_str(), "LLO");
  EXPECT_STREQ(s.substring(5, 2).c_str(), "LLO");
  EXPECT_STREQ(s.substring(1, 99).c_str(), "ELLO");
  EXPECT_EQ(s.substring(5).length(), 0u);
  EXPECT_EQ(s.substring(7, 9).length(), 0u);
  EXPECT_STREQ(s.substring(0, 0).c_str(), "");
  EXPECT_EQ(String("A B C").indexOf(' '), 1);
  EXPECT_EQ(s.indexOf(' '), -1);
  EXPECT_EQ(String().indexOf(' '), -1);
  EXPECT_TRUE(s.equals("HELLO"));
  EXPECT_FALSE(s.equals("hello"));
  EXPECT_FALSE(s.equals("HELL"));
  EXPECT_FALSE(String("ID", 2).equals(String("ID\0", 3)));
}

TEST(StringOps, ToDoubleReadsTheNumericPrefix) {
  struct {
    const char *text;
    double v;
  } cases[] = {
      {"10", 10.0},    {"  10", 10.0}, {"1e2", 100.0}, {"10 20", 10.0},
      {"-2.5x", -2.5}, {".5", 0.5},    {"+3", 3.0},    {"abc", 0.0},
      {"", 0.0},       {"0x10", 0.0},  {"\t7", 7.0},   {"1e400", INFINITY},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(String(c.text).toDouble(), c.v);
  }
  EXPECT_TRUE(isnan(String("nan").toDouble()));
  EXPECT_EQ(String("-inf").toDouble(), -INFINITY);
}

}  // namespace
}  // namespace zebtest
