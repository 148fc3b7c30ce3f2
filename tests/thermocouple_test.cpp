// The simulated thermocouples: the type K reference function against the published table, and
// the simulator's independence of the firmware's conversion.
#include "sim/thermocouple.h"

#include <gtest/gtest.h>
#include <math.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

// The NIST ITS-90 type K table (reference junction at 0 °C), mV to three places, across both
// ranges of the function and the bump of its exponential term near 127 °C.
TEST(TypeK, EmfMatchesThePublishedTable) {
  struct Point {
    double t_c, mv;
  };
  const Point table[] = {
      {-270, -6.458}, {-200, -5.891}, {-150, -4.913}, {-100, -3.554}, {-50, -1.889},  {0, 0.000},
      {50, 2.023},    {100, 4.096},   {150, 6.138},   {200, 8.138},   {300, 12.209},  {400, 16.397},
      {500, 20.644},  {700, 29.129},  {800, 33.275},  {1000, 41.276}, {1372, 54.886},
  };
  for (const Point &p : table) EXPECT_NEAR(sim::type_k_emf_mv(p.t_c), p.mv, 0.0005) << p.t_c;
}

// The two ranges meet at 0 °C without a step, and the function rises everywhere (its slope, the
// Seebeck coefficient, is 39 to 42 µV/K in the furnace's range).
TEST(TypeK, ContinuousAndRising) {
  EXPECT_NEAR(sim::type_k_emf_mv(-1e-9), sim::type_k_emf_mv(0.0), 1e-8);  // 2 nV apart at 0
  double last = sim::type_k_emf_mv(-270.0);
  for (double t = -269.5; t <= 1372.0; t += 0.5) {
    double e = sim::type_k_emf_mv(t);
    ASSERT_GT(e, last) << t;
    last = e;
  }
  for (double t : {25.0, 156.6, 419.5, 600.0}) {
    double s = (sim::type_k_emf_mv(t + 0.5) - sim::type_k_emf_mv(t - 0.5)) * 1000.0;
    EXPECT_GT(s, 39.0) << t;
    EXPECT_LT(s, 43.0) << t;
  }
}

TEST(TypeK, PairIsTheDifferenceOfItsJunctions) {
  EXPECT_EQ(sim::type_k_mv(156.6, 156.6), 0.0);
  EXPECT_NEAR(sim::type_k_mv(100.0, 25.0), 4.096 - 1.000, 0.001);
  EXPECT_NEAR(sim::type_k_mv(25.0, 100.0), -sim::type_k_mv(100.0, 25.0), 1e-15);
  EXPECT_TRUE(isnan(sim::type_k_mv(NAN, 25.0)));
}

// The simulated furnace and the tools make their signals from physics: none of them includes the
// firmware's measurement header or calls its thermocouple polynomial, so that a fault in the
// conversion cannot cancel out on the simulated board.
TEST(TypeK, SimulatorDoesNotUseTheFirmwaresConversion) {
  const std::regex include_period(R"(#\s*include\s*[<"]([^">]*/)?period\.h[">])");
  const std::regex calls_temp_mv(R"(\btemp_mv\s*\()");
  int scanned = 0;
  for (const char *dir : {"sim", "tools"}) {
    for (const auto &e :
         std::filesystem::recursive_directory_iterator(std::string(ZEB_SOURCE_DIR "/") + dir)) {
      if (!e.is_regular_file()) continue;
      std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".hpp" && ext != ".cc") continue;
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      std::string text = ss.str();
      ++scanned;
      EXPECT_FALSE(std::regex_search(text, include_period)) << e.path() << " includes period.h";
      EXPECT_FALSE(std::regex_search(text, calls_temp_mv)) << e.path() << " calls temp_mv";
    }
  }
  EXPECT_GT(scanned, 20);  // the scan found the sources
}

}  // namespace
