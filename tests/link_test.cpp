// Host input framing: telling frames, plain lines and "MS" lines apart, their answers, and the
// echo of binary frames.
#include <math.h>

#include <string>

#include "fixture.h"
#include "src/ZEB_board.h"
#include "src/period.h"

namespace zebtest {
namespace {

std::string help_listing() {
  std::string s;
  for (int i = 0; i < INT_NAMES_COUNT; i++)
    s += std::string("MS ") + int_names[i].Sname + " :" + int_names[i].Shelp + "\r\n";
  return s;
}

struct FramingCase {
  const char *name;
  std::string bytes;
  int result;
  std::string out;
};

TEST_F(Firmware, FramingTellsMessagesApart) {
  const std::string frame_20 = frame(CMD_KEEPALIVE, 0, 0xAB, 0xCD);
  const FramingCase cases[] = {
      {"nothing waiting", "", -1, ""},
      {"frame with any pad", frame_20, 0, ""},
      {"short frame", frame_20.substr(0, 18), -3, "MS Wrong data num.\r\n"},
      {"STOP as a plain line", "STOP\r", -3, "MS Wrong data num.\r\n"},
      {"plain line accepted", "ID\r", -1, "MS ZEB1\r\n"},
      {"two-letter command", "PA 0.7\r", -1, ""},
      {"plain line refused", "FOO 1\r", -2, "MS Illegal intruction MS Wrong data .FOO 1!\r\n"},
      {"plain HELP", "HELP\r", -2, help_listing() + "MS Wrong data .HELP!\r\n"},
      {"MS line", "MS ID\r", -1, "MS ID\r\nMS ZEB1\r\n"},
      {"MS line refused", "MS FOO\r", -1, "MS FOO\r\nMS Illegal intruction "},
      {"MS HELP", "MS HELP\r", -1, "MS HELP\r\n" + help_listing()},
      {"byte after MS lost", "MSHELP\r", -1, "MS ELP\r\nMS Illegal intruction "},
      {"empty MS line", "MS\r", -1, "MS \r\n"},
      {"leading blank", " 5\r", -1, ""},
      {"one-character line swallows the next", "I\rID\r", -2,
       "MS Illegal intruction MS Wrong data .I\rID!\r\n"},
      {"lone lead byte", "X", -2, "MS Illegal intruction MS Wrong data .X!\r\n"},
      {"unended line taken at the time-out", "ID", -1, "MS ZEB1\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    send(c.bytes);
    EXPECT_EQ(get_bytes_from_USB(), c.result);
    EXPECT_EQ(output(), c.out);
    EXPECT_EQ(link.pending(), 0u);
  }
}

TEST_F(Firmware, FramedCodeAndArgumentLandInTheBuffer) {
  send(frame(-13.9, 1e-7));
  ASSERT_EQ(get_bytes_from_USB(), 0);
  EXPECT_EQ(get_double(0), -13.9);
  EXPECT_EQ(get_double(8), 1e-7);
}

TEST_F(Firmware, TextCommandsDecodeIntoLastp) {
  struct {
    const char *line;
    int code;
    double v;
  } cases[] = {{"TO\r", 4, 0.0},
               {" 5\r", 0, 5.0},
               {"MS\r", 0, 0.0},
               {"MS RATE 2\r", 3, 2.0},
               {"Q0 3\r", 36, 3.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    lastp = {42.0, 99};
    send(c.line);
    get_bytes_from_USB();
    EXPECT_EQ(lastp.param, c.code);
    EXPECT_EQ(lastp.paramdata, c.v);
  }
}

TEST_F(Firmware, LineFeedAfterCarriageReturnStartsTheNextMessage) {
  send("ID\r\nID\r");
  EXPECT_EQ(get_bytes_from_USB(), -1);
  EXPECT_EQ(output(), "MS ZEB1\r\n");
  EXPECT_EQ(get_bytes_from_USB(), -2);
  EXPECT_EQ(output(), "MS Illegal intruction MS Wrong data .\nID!\r\n");
}

TEST_F(Firmware, OverLongLineIsRefusedAndItsRestDropped) {
  struct {
    const char *name;
    std::string line;
  } cases[] = {{"plain", std::string(1024, 'A')},
               {"MS", "MS " + std::string(2000, 'x')},
               {"ID past the bound", std::string(1021, ' ') + "ID ID"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    send(c.line + "\r" + "ID\r");
    EXPECT_EQ(get_bytes_from_USB(), -2);
    EXPECT_EQ(output(), "MS Wrong data ." + c.line.substr(0, USB_LINE_MAX) + "!\r\n");
    while (usb_discard) EXPECT_EQ(get_bytes_from_USB(), -1);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(get_bytes_from_USB(), -1);
    EXPECT_EQ(output(), "MS ZEB1\r\n");
  }
  // The longest line still goes to the parser.
  send(std::string(USB_LINE_MAX, 'B') + "\r");
  EXPECT_EQ(get_bytes_from_USB(), -2);
  EXPECT_EQ(output(),
            "MS Illegal intruction MS Wrong data ." + std::string(USB_LINE_MAX, 'B') + "!\r\n");
  EXPECT_EQ(usb_discard, 0);
}

TEST_F(Firmware, EndlessStreamIsDiscardedInBoundedSlices) {
  send(std::string(5000, 'Z'));
  EXPECT_EQ(get_bytes_from_USB(), -2);
  output();
  size_t before = link.pending();
  while (link.pending() > 0) {
    uint64_t t = now();
    EXPECT_EQ(get_bytes_from_USB(), -1);
    EXPECT_EQ(now(), t);  // discarding waits for nothing
    EXPECT_LE(before - link.pending(), (size_t)USB_DATA_SIZE);
    EXPECT_GT(before, link.pending());
    before = link.pending();
  }
  EXPECT_EQ(usb_discard, 1);
  // The stream goes on later; discarding still runs up to its carriage return.
  send("ZZ\rID\r");
  EXPECT_EQ(get_bytes_from_USB(), -1);
  EXPECT_EQ(usb_discard, 0);
  EXPECT_EQ(get_bytes_from_USB(), -1);
  EXPECT_EQ(output(), "MS ZEB1\r\n");
}

// A host that sends only frames after an over-long line (no carriage return ever comes) is heard
// again once it has paused for longer than the read time-out; shorter pauses keep the discard on.
TEST_F(Firmware, DiscardEndsAtTheReadTimeOut) {
  send(std::string(1500, 'x'));
  EXPECT_EQ(get_bytes_from_USB(), -2);
  while (link.pending() > 0) get_bytes_from_USB();
  output();
  for (int i = 0; i < 3; i++) {
    board().advance(USB_TIMEOUT_MS * 1000 - 1000);
    send(frame(CMD_ID, 0));  // swallowed: the line goes on
    EXPECT_EQ(get_bytes_from_USB(), -1);
    EXPECT_EQ(usb_discard, 1);
  }
  board().advance(USB_TIMEOUT_MS * 1000 + 1000);
  EXPECT_EQ(get_bytes_from_USB(), -1);
  EXPECT_EQ(usb_discard, 0);
  send(frame(CMD_ID, 0));
  run_passes(1);
  EXPECT_EQ(output(), "MS ZEB1\r\n");
}

// A host that trickles its message a byte every 90 ms, each byte well within the read time-out,
// holds the read no longer than the message's deadline from its first byte: what has come by then
// is judged as it stands and the rest waits. A message whole within the deadline is taken.
struct TrickleCase {
  const char *name;
  std::string bytes;
  int result;
  std::string out;
  size_t bytes_taken;
};
void PrintTo(const TrickleCase &c, std::ostream *os) { *os << c.name; }

class Trickle : public Firmware, public ::testing::WithParamInterface<TrickleCase> {};

TEST_P(Trickle, ReadEndsByTheMessageDeadline) {
  const TrickleCase &c = GetParam();
  const uint64_t first_us = (now() / 1000 + 1) * 1000;  // on a millisecond, as millis() counts
  board().advance(first_us - now());
  for (size_t i = 0; i < c.bytes.size(); i++)
    link.arrive(c.bytes.substr(i, 1), first_us + i * 90000);
  EXPECT_EQ(get_bytes_from_USB(), c.result);
  EXPECT_LE(now() - first_us, (uint64_t)USB_MESSAGE_MS * 1000) << "the loop was held too long";
  EXPECT_EQ(output(), c.out);
  EXPECT_EQ(c.bytes.size() - link.pending(), c.bytes_taken);
}

const TrickleCase kTrickles[] = {
    {"short line", "ID\r", -1, "MS ZEB1\r\n", 3},
    {"endless line", std::string(40, 'x'), -2, "MS Illegal intruction MS Wrong data .xxxxxx!\r\n",
     6},
    {"frame", frame(CMD_ID, 0), -3, "MS Wrong data num.\r\n", 6},
    {"MS line", "MS ID" + std::string(40, ' ') + "\r", -1, "MS ID \r\nMS ZEB1\r\n", 6},
};

INSTANTIATE_TEST_SUITE_P(Hosts, Trickle, ::testing::ValuesIn(kTrickles),
                         [](const ::testing::TestParamInfo<TrickleCase> &i) {
                           std::string n = i.param.name;
                           for (char &ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

struct EchoCase {
  double code;
  double arg;
  const char *out;
};

TEST_F(Firmware, FramesAreEchoedWithTheTruncatedCode) {
  const EchoCase cases[] = {
      {120, 0, "MS Get data from USB 120 0.00\r\n"},
      {120, 1e30, "MS Get data from USB 120 ovf\r\n"},
      {120, -1.256, "MS Get data from USB 120 -1.26\r\n"},
      {26.9, 0, "MS Get data from USB 26 0.00\r\n"},
      {-0.5, 0, "MS Get data from USB 0 0.00\r\n"},
      {-3, 0, "MS Get data from USB -3 0.00\r\n"},
      {NAN, 0, "MS Get data from USB 0 0.00\r\n"},
      {INFINITY, 0, "MS Get data from USB 2147483647 0.00\r\n"},
      {-INFINITY, 0, "MS Get data from USB -2147483648 0.00\r\n"},
      {1e300, 0, "MS Get data from USB 2147483647 0.00\r\n"},
      {8, 0, "MS ZEB1\r\n"},
      {16, 0, "MS ZEB1\r\n"},
      {8.7, 0, "MS ZEB1\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.out);
    send_frame(c.code, c.arg);
    main_step();
    EXPECT_EQ(output(), c.out);
  }
}

TEST_F(Firmware, FrameExecutesWithTheFullArgument) {
  send_frame(13.9, 0);
  main_step();
  EXPECT_EQ(running_v, 1);
  send_frame(CMD_HOLD, 3e30);
  main_step();
  EXPECT_EQ(holduntiltime, 3e30);
  send_frame(CMD_POLL, 0);
  main_step();
  EXPECT_EQ(output().find("MS Get data from USB 24"), std::string::npos);
}

}  // namespace
}  // namespace zebtest
