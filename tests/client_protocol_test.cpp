// Host side of the serial protocol: frame and line encoding, the 178-byte record, and the stream
// decoder over mixed and broken output.
#include <gtest/gtest.h>
#include <string.h>

#include "client/protocol.h"

namespace {

using zeb::Message;

std::string hex(const std::string &s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) snprintf(b, sizeof b, "%02X ", c), out += b;
  if (!out.empty()) out.pop_back();
  return out;
}

double at(const std::string &s, size_t off) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(s[off + i]);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}

TEST(ClientProtocol, FrameBytes) {
  struct Case {
    double code, arg;
    const char *code_hex, *arg_hex;
  } cases[] = {
      {24, 0.0, "00 00 00 00 00 00 38 40", "00 00 00 00 00 00 00 00"},
      {1, 0.6, "00 00 00 00 00 00 F0 3F", "33 33 33 33 33 33 E3 3F"},
      {14, -2.0, "00 00 00 00 00 00 2C 40", "00 00 00 00 00 00 00 C0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    std::string f = zeb::encode_frame(c.code, c.arg);
    ASSERT_EQ(f.size(), zeb::kFrameSize);
    EXPECT_EQ(f.substr(0, 2), "ST");
    EXPECT_EQ(hex(f.substr(2, 8)), c.code_hex);
    EXPECT_EQ(hex(f.substr(10, 8)), c.arg_hex);
    EXPECT_EQ(hex(f.substr(18)), "00 00");
  }
}

TEST(ClientProtocol, TextLines) {
  EXPECT_EQ(zeb::encode_line("RATE", 10), "RATE 10\r");
  EXPECT_EQ(zeb::encode_line("PA", 0.6), "PA 0.6\r");
  EXPECT_EQ(zeb::encode_line("TEMPZERO", -50), "TEMPZERO -50\r");
  EXPECT_EQ(zeb::encode_ms_line("STOP"), "MS STOP\r");
  // Values too fine for a short form still read back exactly.
  double r = 10.0 / 60e6;
  EXPECT_EQ(strtod(zeb::format_double(r).c_str(), nullptr), r);
}

zeb::Record sample() {
  zeb::Record r{};
  for (int i = 0; i < 8; ++i) r.ad[i] = 1.5 + i;
  r.mtime_us = 2e6;
  r.cont = 3.25;
  r.rate = -1.5e-7;
  r.paramdata = 1e30;
  r.param = 258;
  r.tempzero = 0.0;
  r.tempslope = 1.0;
  r.tempparab = 0.125;
  r.pa = 0.6;
  r.pb = 0.01;
  r.pc = 0.02;
  r.inttime = 20;
  r.fixed12 = 12.0;
  r.q0 = 1.0;
  return r;
}

TEST(ClientProtocol, RecordLayout) {
  zeb::Record r = sample();
  std::string s = zeb::encode_record(r);
  ASSERT_EQ(s.size(), zeb::kRecordSize);
  EXPECT_EQ(s.substr(0, 2), "ST");
  struct Field {
    size_t off;
    double want;
  } fields[] = {{2, 1.5},    {50, 7.5},   {58, 8.5},   {66, 2e6},   {74, 3.25},   {82, -1.5e-7},
                {90, 1e30},  {98, 258},   {106, 0.0},  {114, 1.0},  {122, 0.125}, {130, 0.6},
                {138, 0.01}, {146, 0.02}, {154, 20.0}, {162, 12.0}, {170, 1.0}};
  for (const Field &f : fields) {
    SCOPED_TRACE(f.off);
    EXPECT_EQ(at(s, f.off), f.want);
  }
  EXPECT_EQ(hex(s.substr(98, 8)), "00 00 00 00 00 20 70 40");

  zeb::Record back;
  ASSERT_TRUE(zeb::decode_record(reinterpret_cast<const uint8_t *>(s.data()), s.size(), back));
  EXPECT_EQ(zeb::encode_record(back), s);
  EXPECT_EQ(back.code(), 2);
  EXPECT_TRUE(back.recording());
  EXPECT_FALSE(back.running());

  // Without the fixed 12.0 the bytes are not a record.
  s[162 + 7] = 0;
  EXPECT_FALSE(zeb::decode_record(reinterpret_cast<const uint8_t *>(s.data()), s.size(), back));
}

// A record whose doubles hold line feeds, carriage returns and "ST".
std::string awkward_record() {
  zeb::Record r = sample();
  const unsigned char b[8] = {0x0A, 0x0D, 'S', 'T', 0x0A, 0x00, 0x10, 0x40};
  memcpy(&r.ad[0], b, 8);
  memcpy(&r.ad[4], b, 8);
  return zeb::encode_record(r);
}

std::string describe(const Message &m) {
  if (m.kind == Message::RecordMsg) return "record " + std::to_string(m.record.param);
  return (m.kind == Message::Line ? "line '" : "garbage '") + m.text + "'";
}

std::vector<std::string> decode(const std::string &stream, size_t chunk) {
  zeb::StreamDecoder d;
  std::vector<std::string> out;
  Message m;
  for (size_t i = 0; i < stream.size(); i += chunk) {
    d.feed(stream.substr(i, chunk));
    while (d.next(m)) out.push_back(describe(m));
  }
  while (d.flush(m)) out.push_back(describe(m));
  return out;
}

TEST(ClientProtocol, StreamOfLinesRecordsAndGarbage) {
  std::string rec = awkward_record();
  std::string not_rec = "ST" + std::string(176, 'x');  // "ST" but no 12.0 where it belongs
  std::string stream = "MS Starting ZEB\r\n" + rec + "tempzero 0.000000\n" +
                       "MS Illegal intruction " + "MS Wrong data .FOO!\r\n" +
                       "MS Illegal intruction " + rec + "MS START\r\n" + "\x01\x02zz\r\n" + rec +
                       not_rec + "\n" + "MS Get data from USB 13 0.00\r\n" + "trailing";
  std::vector<std::string> want = {
      "line 'MS Starting ZEB'",
      "record 258",
      "line 'tempzero 0.000000'",
      "line 'MS Illegal intruction '",
      "line 'MS Wrong data .FOO!'",
      "line 'MS Illegal intruction '",
      "record 258",
      "line 'MS START'",
      "garbage '\x01\x02zz'",
      "record 258",
      "line '" + not_rec + "'",
      "line 'MS Get data from USB 13 0.00'",
      "line 'trailing'",
  };
  for (size_t chunk : {size_t(1), size_t(7), size_t(64), stream.size()}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(decode(stream, chunk), want);
  }
}

TEST(ClientProtocol, RecordAfterGarbageWithoutLineEnd) {
  std::string rec = awkward_record();
  EXPECT_EQ(decode("\xff\xfe" + rec + "MS ZEB1\r\n", 5),
            (std::vector<std::string>{"garbage '\xff\xfe'", "record 258", "line 'MS ZEB1'"}));
}

}  // namespace
