// The live view's account of a run: JSON pieces, segment and time-left texts, and the events that
// bring a page up to date wherever it joins.
#include <math.h>

#include <gtest/gtest.h>

#include "live/feed.h"
#include "live/json.h"

namespace {

using live::Feed;

zeb::Record record(int code, double value, double setpoint, double rate_K_min) {
  zeb::Record r{};
  r.param = code | (1 << 11) | (1 << 13);  // running, permission
  r.paramdata = value;
  r.ad[3] = setpoint;
  r.rate = rate_K_min / 60e6;
  return r;
}

zeb::Row row(double t) {
  zeb::Row w{};
  w.t_s = t;
  w.T1 = 20 + t;
  w.T2 = 19 + t;
  w.dT = 0.01;
  w.setpoint = 21 + t;
  return w;
}

int count(const std::string &s, const std::string &what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(LiveJson, StringsAreEscapedAndAlwaysValid) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"indium.zeb", "\"indium.zeb\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("tab\there\nnul\0x", 14), "\"tab\\u0009here\\u000anul\\u0000x\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // é kept
      {"bad\xff\xfe", "\"bad\\ufffd\\ufffd\""},        // not UTF-8
      {"cut\xe2\x82", "\"cut\\ufffd\\ufffd\""},        // a sequence cut short
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},              // an overlong '/'
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},   // a surrogate
  };
  for (const Case &c : cases) EXPECT_EQ(live::json_string(c.in), c.out) << c.in;
}

TEST(LiveJson, NumbersWithoutValueAreNull) {
  EXPECT_EQ(live::json_number(NAN), "null");
  EXPECT_EQ(live::json_number(INFINITY), "null");
  EXPECT_EQ(live::json_number(-INFINITY), "null");
  EXPECT_EQ(live::json_number(156.634), "156.634");
  EXPECT_EQ(live::json_number(86399.125, 10), "86399.125");
}

TEST(LiveFeed, SegmentAndTimeLeft) {
  struct Case {
    const char *what;
    zeb::Record r;
    std::string segment;
    double left_s;  // NaN: unknown
  } cases[] = {
      {"hold with 90 s left", record(2, 90e6, 200, 0), "HOLD", 90},
      {"endless hold", record(2, 1e30, 200, 0), "HOLD", NAN},
      {"heating to 200 at 10 K/min from 150", record(4, 200, 150, 10), "TO 200", 300},
      {"cooling to 100 at 10 K/min from 120", record(4, 100, 120, -10), "TO 100", 120},
      {"a ramp at rate 0", record(4, 200, 150, 0), "TO 200", NAN},
      {"cool-down wait", record(30, 0, 100, 0), "COOL", NAN},
      {"a code without a name", record(37, 0, 100, 0), "code 37", NAN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(live::segment_name(c.r.code(), c.r.paramdata), c.segment);
    double left = live::time_left_s(c.r);
    if (isnan(c.left_s))
      EXPECT_TRUE(isnan(left)) << left;
    else
      EXPECT_NEAR(left, c.left_s, 1e-6);
  }
}

// A page that joins in the middle gets the whole history once, then only what is new.
TEST(LiveFeed, LatePageGetsHistoryThenNews) {
  Feed f;
  Feed::Cursor early;
  std::string first = f.next(early, std::chrono::milliseconds(0));
  EXPECT_NE(first.find("event: hello"), std::string::npos);
  EXPECT_NE(first.find("\"phase\":\"waiting\""), std::string::npos);
  EXPECT_EQ(f.next(early, std::chrono::milliseconds(0)), ":\n\n");  // nothing new: a heartbeat

  f.begin("indium.zeb");
  for (int i = 0; i < 5; ++i) f.add(record(4, 200, 21 + i, 10), row(i));
  Feed::Cursor late;
  std::string history = f.next(late, std::chrono::milliseconds(0));
  EXPECT_EQ(count(history, "event: hello"), 1);
  EXPECT_NE(history.find("\"t\":[0,1,2,3,4]"), std::string::npos) << history;
  EXPECT_NE(history.find("\"segment\":\"TO 200\""), std::string::npos);
  EXPECT_NE(history.find("\"phase\":\"running\",\"title\":\"indium.zeb\""), std::string::npos);
  // Rows come before the phase, so a page never shows an end without its rows.
  EXPECT_LT(history.find("event: rows"), history.find("event: run"));

  f.add(record(2, 60e6, 200, 0), row(5));
  std::string news = f.next(late, std::chrono::milliseconds(0));
  EXPECT_NE(news.find("\"t\":[5]"), std::string::npos) << news;
  EXPECT_NE(news.find("\"segment\":\"HOLD\""), std::string::npos);
  EXPECT_EQ(news.find("event: hello"), std::string::npos);
  EXPECT_EQ(news.find("event: run"), std::string::npos);

  std::string caught_up = f.next(early, std::chrono::milliseconds(0));
  EXPECT_NE(caught_up.find("\"t\":[0,1,2,3,4,5]"), std::string::npos) << caught_up;
}

TEST(LiveFeed, LongHistoryComesInPieces) {
  Feed f;
  f.begin("long");
  for (int i = 0; i < 4500; ++i) f.add(record(4, 900, 21, 10), row(i));
  Feed::Cursor c;
  int rows_events = 0;
  bool run_seen = false;
  for (int calls = 0; calls < 10 && !run_seen; ++calls) {
    std::string s = f.next(c, std::chrono::milliseconds(0));
    rows_events += count(s, "event: rows");
    run_seen = s.find("event: run") != std::string::npos;
  }
  EXPECT_TRUE(run_seen);
  EXPECT_EQ(rows_events, 3);
  EXPECT_EQ(c.rows, 4500u);
}

TEST(LiveFeed, EndCarriesReasonAndPeaks) {
  Feed f;
  f.begin("indium.zeb");
  f.add(record(4, 200, 21, 10), row(0));
  zeb::RunAnalysis a;
  a.report.end = zeb::RunEndReason::Finished;
  zeb::Peak p;
  p.endothermic = true;
  p.onset_found = true;
  p.onset_T1 = 156.6;
  p.peak_T1 = 158.2;
  p.area_Ks = -12.5;
  a.peaks.peaks.push_back(p);
  zeb::Peak q;
  q.onset_found = false;
  a.peaks.peaks.push_back(q);
  f.end(a);
  Feed::Cursor c;
  std::string s = f.next(c, std::chrono::milliseconds(0));
  EXPECT_NE(s.find("\"phase\":\"over\""), std::string::npos) << s;
  EXPECT_NE(s.find("\"reason\":\"finished\""), std::string::npos) << s;
  EXPECT_NE(s.find("\"endothermic\":true,\"onset\":156.6,\"peak\":158.2"), std::string::npos) << s;
  EXPECT_NE(s.find("\"endothermic\":false,\"onset\":null"), std::string::npos) << s;
  // The end of a run whose furnace did not follow its program says so.
  a.report.end_detail = "the program stopped running";
  a.report.not_followed = "T2 226.0 K behind at 312.0 s";
  f.end(a);
  Feed::Cursor later;
  s = f.next(later, std::chrono::milliseconds(0));
  EXPECT_NE(s.find("\"detail\":\"the program stopped running; the furnace did not follow the "
                   "program: T2 226.0 K behind at 312.0 s\""),
            std::string::npos)
      << s;
}

TEST(LiveFeed, ClosedFeedEndsEveryStream) {
  Feed f;
  Feed::Cursor c;
  f.next(c, std::chrono::milliseconds(0));
  f.close();
  EXPECT_EQ(f.next(c, std::chrono::hours(1)), "");  // at once, not after the wait
}

}  // namespace
