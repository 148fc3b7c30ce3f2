// Hostile host input end to end: a seeded file of malformed and random traffic through zeb-sim and
// through the in-process board, after which a well-formed host still gets its answers and its
// program runs; and zeb-sim's fault options seen from the host.
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "stress_board.h"
#include "tool_process.h"

namespace zebtest {
namespace {

std::string random_bytes(std::mt19937_64 &rng, size_t n, bool no_cr = false) {
  std::string s(n, '\0');
  for (char &c : s) {
    do c = (char)(rng() & 0xFF);
    while (no_cr && c == '\r');
  }
  return s;
}

// The hostile part: every code 0 to 255 with NaN and both infinities (HRESET, SAVEPARAM, DEVICE and
// FILL included), truncated frames, text commands with such numbers, lines of many kilobytes,
// bytes without a carriage return and a flood, in a seeded order.
std::string hostile(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> pieces;
  for (int code = 0; code < 256; code++)
    for (double arg : {(double)NAN, (double)INFINITY, -(double)INFINITY})
      pieces.push_back(frame(code, arg));
  for (int k = 0; k < 18; k += 3) pieces.push_back(frame(CMD_POLL, 0).substr(0, 2 + k));
  for (const char *t : {"RATE nan\r", "POWER inf\r", "INTTIME -inf\r", "TO 1e400\r",
                        "MS BACK nan\r", "MS HOLD -inf\r", "PA nan\r", "FILTER inf\r"})
    pieces.push_back(t);
  pieces.push_back(std::string(5000, 'A') + "\r");
  pieces.push_back(std::string(9000, 'B'));
  pieces.push_back(random_bytes(rng, 3000, true));
  pieces.push_back(random_bytes(rng, 65536));
  std::shuffle(pieces.begin(), pieces.end(), rng);
  std::string s;
  for (const std::string &p : pieces) s += p;
  return s;
}

// What a host that finds the link in an unknown state sends: a line of filler that ends whatever
// frame or line is open (and the discard of an over-long one), then FINISH to end a fill.
std::string resync() { return std::string(24, 'X') + "\r" + frame(CMD_FINISH, 0); }

// ID, then a fresh program started from 25 °C and polled.
std::string well_formed_tail() {
  std::string s = resync() + "MS ID\r" + frame(CMD_STOP, 0);
  const double entries[][2] = {{1, 0}, {3, 600.0 / 60e6}, {4, 500}, {0, 0}, {15, 25}, {13, 0}};
  for (const auto &e : entries) s += frame(e[0], e[1]);
  for (int i = 0; i < 30; i++) s += frame(CMD_POLL, 0);
  return s;
}

// The board answered the ID after the hostile part and ran the program.
void check_survived(const std::string &out) {
  Answers a = split_answers(out);
  auto id = std::find(a.lines.rbegin(), a.lines.rend(), "MS ID");
  ASSERT_NE(id, a.lines.rend()) << "no echo of the last ID";
  ASSERT_NE(id, a.lines.rbegin());
  std::string answer = *(id - 1);
  EXPECT_TRUE(answer == "MS ZEB1" || answer == "MS ZEB2") << answer;
  ASSERT_GE(a.records.size(), 30u);
  std::vector<zeb::Record> last(a.records.end() - 20, a.records.end());
  for (size_t i = 0; i < last.size(); i++) {
    SCOPED_TRACE(testing::Message() << "record " << i);
    EXPECT_TRUE(last[i].running());
    EXPECT_TRUE(isfinite(last[i].setpoint()));
    if (i > 0) {
      EXPECT_GT(last[i].setpoint(), last[i - 1].setpoint());
    }
  }
  EXPECT_GT(last.back().setpoint(), 25.0);
}

TEST_F(Firmware, HostileInputInProcess) {
  board().trace_on = false;
  const std::string input = hostile(7) + well_formed_tail();
  std::string out;
  size_t fed = 0;
  for (int pass = 0; pass < 20000 && (fed < input.size() || link.pending() > 0); pass++) {
    // Fed in slices: the scripted link is not made for a hundred kilobytes at once.
    if (link.pending() < 2048 && fed < input.size()) {
      send(input.substr(fed, 4096));
      fed += 4096;
    }
    sim::run_pass();
    out += output();
  }
  EXPECT_EQ(link.pending(), 0u);
  EXPECT_GE(fed, input.size());
  check_survived(out);
}

using SimRun = ToolRun;

class ZebSimStress : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/zeb-stress-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // zeb-sim --stdio --virtual with its flash here, stdin from a file holding input.
  SimRun run(std::vector<std::string> args, const std::string &input) {
    args.insert(args.begin(), {"--stdio", "--virtual", "--flash", dir + "/flash"});
    return run_tool("zeb-sim", args, input, dir);
  }
};

TEST_F(ZebSimStress, HostileInputThroughTheSimulator) {
  std::string input = hostile(11) + well_formed_tail();
  SimRun r = run({"--linger", "0.1"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  check_survived(r.out);
  SimRun again = run({"--linger", "0.1"}, input);
  std::filesystem::remove_all(dir + "/flash");
  SimRun fresh = run({"--linger", "0.1"}, input);
  EXPECT_EQ(fresh.out, r.out) << "the same input on a fresh flash gives the same answers";
  check_survived(again.out);
}

// zeb-sim's faults as the host sees them in the records it polls, one poll per loop pass.
TEST_F(ZebSimStress, FaultOptionsReachTheRecords) {
  std::string polls = frame(CMD_KEEPALIVE, 0);
  for (int i = 0; i < 1000; i++) polls += frame(CMD_POLL, 0);  // about 45 s of board time
  struct Case {
    std::vector<std::string> args;
    void (*check)(const std::vector<zeb::Record> &);
  } cases[] = {
      {{"--fault", "tc2-open"},
       [](const std::vector<zeb::Record> &r) {
         EXPECT_GT(r.front().T2(), 600.0);
         EXPECT_NEAR(r.front().T1(), 25.0, 0.5);
       }},
      {{"--fault", "adc-stuck-high", "--fault", "heater-dead"},
       [](const std::vector<zeb::Record> &r) { EXPECT_NEAR(r.back().T1(), -30.0, 1.0); }},
      {{"--fault", "tc1-open", "--fault-at", "10"},
       [](const std::vector<zeb::Record> &r) {
         EXPECT_NEAR(r[150].T1(), 25.0, 0.5) << "sound before 10 s";
         EXPECT_GT(r.back().T1(), 100.0) << "climbing towards the rail, smoothed";
       }},
      {{"--fault", "heater-stuck-on"},
       [](const std::vector<zeb::Record> &r) {
         EXPECT_EQ(r.back().heater(), 0.0);
         EXPECT_GT(r.back().T2(), r.front().T2() + 3.0) << "heats with no drive";
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    SimRun r = run(c.args, polls);
    EXPECT_EQ(r.status, 0) << r.err;
    Answers a = split_answers(r.out);
    ASSERT_EQ(a.records.size(), 1000u);
    c.check(a.records);
  }

  // Link noise while the host is quiet, and refused options.
  SimRun noisy = run({"--fault", "link-noise", "--linger", "30"}, "MS ID\r");
  EXPECT_NE(noisy.out.find("MS ZEB1"), std::string::npos);
  EXPECT_NE(noisy.out.find("MS Illegal intruction"), std::string::npos) << "the noise is refused";
  for (std::vector<std::string> bad :
       {std::vector<std::string>{"--fault", "tc3-open"}, {"--fault-at", "-1"}, {"--fault"}}) {
    SimRun r = run(bad, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(bad[0]), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace zebtest
