// The run session against a fake board on a virtual clock: loading order, polling and keep-alive
// cadence, the end of a run, and STOP on interruption.
#include <gtest/gtest.h>
#include <string.h>

#include <sstream>

#include "client/program_file.h"
#include "client/protocol.h"
#include "client/session.h"

namespace {

// Answers frames as the board does: an echo line for most codes and a record for code 24. The
// program runs for run_s seconds after START, a ramp whose set-point shows the board's clock;
// records before START show the finished state.
class FakeBoard : public zeb::Transport {
 public:
  struct Sent {
    double t;
    int code;
    double arg;
  };
  std::vector<Sent> sent;
  double t = 0;
  double run_s = 30;
  bool silent = false;
  std::string chatter;  // sent again with every answer, as a board that floods its port

  void send(const std::string &bytes) override {
    ASSERT_EQ(bytes.size(), zeb::kFrameSize);
    double code, arg;
    memcpy(&code, bytes.data() + 2, 8);
    memcpy(&arg, bytes.data() + 10, 8);
    int c = static_cast<int>(code);
    sent.push_back({t, c, arg});
    if (silent) return;
    if (c == 13) start_ = t;
    if (c == 14) stopped_ = true;
    if (c == 24)
      out_ += zeb::encode_record(record());
    else if (c != 8 && c != 16)
      out_ += "MS Get data from USB " + std::to_string(c) + " 0.00\r\n";
  }
  std::string receive(double timeout_s) override {
    t += 0.01;  // the board answers within a step
    if (out_.empty()) t += timeout_s;
    std::string s;
    s.swap(out_);
    return s + chatter;
  }
  double now() override { return t; }
  void wait(double s) override { t += s; }

  std::vector<int> codes() const {
    std::vector<int> v;
    for (const Sent &s : sent) v.push_back(s.code);
    return v;
  }

 private:
  std::string out_;
  double start_ = -1;
  bool stopped_ = false;

  zeb::Record record() const {
    zeb::Record r{};
    r.fixed12 = 12.0;
    bool running = start_ >= 0 && !stopped_ && t - start_ < run_s;
    r.param = (running ? 4 : 2) + 256 * 8 * running;
    r.paramdata = running ? 200.0 : 1e30;
    // A ramp at 10 K/min towards 200 C, on a clock that runs with the host's.
    r.rate = running ? 10 / 60e6 : 0;
    r.ad[3] = running ? 20 + (t - start_) * 10 / 60 : 20;
    r.ad[1] = r.ad[2] = 20 + t;
    return r;
  }
};

zeb::Program program() {
  zeb::Program p;
  std::vector<std::string> errors;
  EXPECT_TRUE(zeb::parse_program("PA 0.6\nCODE 28 0.01\nPROGRAM\nRATE 10\nTO 200\nHOLD 1 min\n",
                                 "t.zeb", p, errors));
  return p;
}

TEST(ClientSession, LoadsThenStartsThenPollsUntilFinished) {
  FakeBoard b;
  std::ostringstream csv, log;
  zeb::Session s(b, &log);
  zeb::RunOptions o;
  o.csv = &csv;
  zeb::RunResult r = s.run(program(), o);
  EXPECT_EQ(r.end, zeb::RunEnd::Finished);
  std::vector<int> codes = b.codes();
  std::vector<int> head(codes.begin(), codes.begin() + 7);
  EXPECT_EQ(head, (std::vector<int>{20, 28, 1, 3, 4, 2, 0}));
  EXPECT_EQ(b.sent[3].arg, 10 / 60e6);
  EXPECT_EQ(b.sent[5].arg, 60e6);
  // A keep-alive right before START, so that the board has just heard from the host.
  EXPECT_EQ(codes[7], 120);
  EXPECT_EQ(codes[8], 13);
  // After START only polls, and the one keep-alive that the silence of the loading called for.
  std::vector<int> after(codes.begin() + 9, codes.end());
  EXPECT_EQ(
      std::count(after.begin(), after.end(), 24) + std::count(after.begin(), after.end(), 120),
      static_cast<long>(after.size()));
  EXPECT_LE(std::count(after.begin(), after.end(), 120), 1);
  // Polled about once a second until the first record after the 30 s of running, after the two
  // quick first polls that measure the board's pace.
  EXPECT_NEAR(r.rows.size(), 32, 1);
  EXPECT_GE(r.duration_s, 30);
  EXPECT_LT(r.duration_s, 32);
  std::string text = csv.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(r.rows.size()) + 1);
  EXPECT_EQ(text.compare(0, 4, "t_s,"), 0);
}

TEST(ClientSession, KeepAliveNeverLapsesWhateverThePollInterval) {
  for (double poll : {1.0, 30.0, 120.0}) {
    SCOPED_TRACE(poll);
    FakeBoard b;
    b.run_s = 600;
    zeb::Session s(b, nullptr);
    zeb::RunOptions o;
    o.poll_s = poll;
    zeb::RunResult r = s.run(program(), o);
    EXPECT_EQ(r.end, zeb::RunEnd::Finished);
    double last = -1, worst = 0;
    int polls = 0;
    for (const FakeBoard::Sent &e : b.sent) {
      if (e.code != 24 && e.code != 120) continue;
      polls += e.code == 24;
      if (last >= 0) worst = std::max(worst, e.t - last);
      last = e.t;
    }
    EXPECT_LE(worst, 45.0);
    EXPECT_NEAR(polls, 600 / poll + 2, 1.5);  // with the two quick first ones
  }
}

TEST(ClientSession, StopsTheBoardAtTheTimeLimitAndOnInterrupt) {
  struct Case {
    double max_time;
    int interrupt_after_polls;
    bool keep_heat;
    zeb::RunEnd end;
  } cases[] = {{10.0, -1, false, zeb::RunEnd::MaxTime},
               {0.0, 5, false, zeb::RunEnd::Interrupted},
               {0.0, 5, true, zeb::RunEnd::Interrupted}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    FakeBoard b;
    b.run_s = 1e6;
    std::ostringstream csv;
    zeb::Session s(b, nullptr);
    zeb::RunOptions o;
    o.csv = &csv;
    o.max_time_s = c.max_time;
    o.keep_heat = c.keep_heat;
    o.interrupted = [&] {
      int polls = 0;
      for (const FakeBoard::Sent &e : b.sent) polls += e.code == 24;
      return c.interrupt_after_polls >= 0 && polls >= c.interrupt_after_polls;
    };
    zeb::RunResult r = s.run(program(), o);
    EXPECT_EQ(r.end, c.end);
    std::vector<int> codes = b.codes();
    auto stop = std::find(codes.begin(), codes.end(), 14);
    ASSERT_NE(stop, codes.end());
    // The heater off right after STOP (unless kept), then at most one last poll.
    std::vector<int> after(stop + 1, codes.end());
    if (!c.keep_heat) {
      ASSERT_FALSE(after.empty());
      EXPECT_EQ(after[0], 32);
      EXPECT_EQ(b.sent[b.sent.size() - after.size()].arg, 0.0);
      after.erase(after.begin());
    }
    EXPECT_LE(after.size(), 1u);
    EXPECT_EQ(std::count(after.begin(), after.end(), 32), 0);
    EXPECT_LT(r.duration_s, 12);
    std::string text = csv.str();
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(r.rows.size()) + 1);
  }
}

TEST(ClientSession, SilentBoardIsReportedBeforeAnythingRuns) {
  FakeBoard b;
  b.silent = true;
  zeb::Session s(b, nullptr);
  zeb::RunResult r = s.run(program(), zeb::RunOptions());
  EXPECT_EQ(r.end, zeb::RunEnd::NoAnswer);
  EXPECT_EQ(r.error, "no echo for the set-up command of line 1");
  EXPECT_EQ(b.sent.size(), 1u);
}

TEST(ClientSession, ProgramThatNeverShowsRunningEndsOnTheEndlessHold) {
  FakeBoard b;
  b.run_s = 0;
  zeb::Session s(b, nullptr);
  zeb::RunResult r = s.run(program(), zeb::RunOptions());
  EXPECT_EQ(r.end, zeb::RunEnd::Finished);
  // The first polls come quickly after START, while the board's pace is not known, and still
  // show the old state; the run ends at the first a second after START, within a poll interval.
  EXPECT_GE(r.rows.size(), 2u);
  EXPECT_LT(r.duration_s, 2.5);
  EXPECT_FALSE(r.rows.back().running);
}

// A board that floods its port with lines nobody asked for during a run: the session's log (which
// the Python module keeps in memory until the run ends) takes a bounded number and says so.
TEST(ClientSession, BoardLinesLoggedDuringARunAreBounded) {
  FakeBoard b;
  b.run_s = 120;
  for (int i = 0; i < 50; ++i) b.chatter += "MS chatter\r\n";
  std::ostringstream log;
  zeb::Session s(b, &log);
  zeb::RunResult r = s.run(program(), zeb::RunOptions());
  EXPECT_EQ(r.end, zeb::RunEnd::Finished);
  std::string text = log.str();
  size_t board_lines = 0;
  for (size_t at = text.find("board: "); at != std::string::npos; at = text.find("board: ", at + 1))
    ++board_lines;
  EXPECT_EQ(board_lines, zeb::kMaxLoggedLines);
  EXPECT_NE(text.find("the board sent over 1000 lines nobody asked for"), std::string::npos);
}

}  // namespace
