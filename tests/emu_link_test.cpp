// The same host-link bytes from the firmware built into zeb-sim (native) and from each board image
// in each emulator (--image): the RP2350 and RP2040 images on the Unicorn engine, the RP2040 image
// in rp2040js as well. Each case's answer is the one expected, and the emulated image's bytes equal
// the native build's, readings and records bit for bit; seeded random input as well.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "emu_image.h"
#include "fixture.h"
#include "src/program_defines.h"
#include "tool_process.h"

namespace zebtest {
namespace {

namespace fs = std::filesystem;

const std::string kStart = "MS Starting ZEB\r\n";
const size_t kRecord = RECORD_SIZE;
// The record's doubles and the dump's lines that carry the board's clock: measuring time, count,
// rate and the program's parameter value. Everything else must match bit for bit.
const int kClockFirst = REC_MTIME, kClockLast = REC_PARAMDATA;

std::string help_listing() {
  std::string s;
  for (int i = 0; i < INT_NAMES_COUNT; i++)
    s += std::string("MS ") + int_names[i].Sname + " :" + int_names[i].Shelp + "\r\n";
  return s;
}

enum class Mask { None, Dump, Record };

// The clock's fields blanked out of a SENDDATA dump or a binary record at the end of out.
std::string masked(std::string out, Mask m) {
  if (m == Mask::Record && out.size() >= kRecord) {
    size_t at = out.size() - kRecord + LINK_LEAD_SIZE;
    for (int i = kClockFirst; i <= kClockLast; i++) out.replace(at + 8 * i, 8, 8, '*');
  }
  if (m == Mask::Dump) {
    size_t at = out.find("MS Data\r\n");
    if (at == std::string::npos) return out;
    at += 9;
    for (int line = 0; line <= kClockLast; line++) {
      size_t end = out.find("\r\n", at);
      if (end == std::string::npos) break;
      if (line >= kClockFirst) out.replace(at, end - at, "*");
      at = out.find("\r\n", at) + 2;
    }
  }
  return out;
}

class EmuLink : public ::testing::TestWithParam<EmuTarget> {
 protected:
  std::string dir;

  void SetUp() override {
    ZEB_SKIP_WITHOUT(GetParam());
    char tmpl[] = "/tmp/zeb-emu-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  // zeb-sim on a fresh flash, stdin from input, the virtual clock; the thermocouples read off
  // room temperature so that the conversions have work to do.
  ToolRun run(bool emulated, const std::string &input, const std::string &name) {
    std::string d = dir + "/" + name + (emulated ? "-emu" : "-native");
    fs::create_directories(d);
    std::vector<std::string> args = {"--stdio",      "--virtual", "--flash",      d + "/flash",
                                     "--tc1-offset", "73.7",      "--tc2-offset", "41.3",
                                     "--tc2-gain",   "0.013"};
    if (emulated) {
      std::vector<std::string> a = GetParam().args();
      args.insert(args.end(), a.begin(), a.end());
    }
    return run_tool("zeb-sim", args, input, d);
  }
};

struct LinkCase {
  const char *name;
  std::string input;
  std::string answer;  // what follows the start-up text; empty: checked against the other engine
  Mask mask;
};

// "PA 000...07" of `length` characters, then GETPARAMS, which shows whether PA took the whole
// number.
std::string long_pa(size_t length) {
  return "PA " + std::string(length - 4, '0') + "7\rGETPARAMS\r";
}

// TEST 1, five refused lines of 1000 characters (more than the host build's 4096-byte port
// buffer), TEST 0 and the report.
std::string while_testing() {
  std::string in = "TEST 1\r";
  for (int i = 0; i < 5; ++i) in += std::string(1000, 'x') + "\r";
  return in + "TEST 0\rGETPARAMS\r";
}

TEST_P(EmuLink, AnswersTheHostAsTheNativeBuild) {
  const std::string frame_120 = frame(CMD_KEEPALIVE, 0);
  const LinkCase cases[] = {
      {"start-up only", "", "", Mask::None},
      {"code truncated", frame(26.9, 0), "MS Get data from USB 26 0.00\r\n", Mask::None},
      {"two decimals", frame(CMD_KEEPALIVE, -1.256), "MS Get data from USB 120 -1.26\r\n",
       Mask::None},
      {"overflow", frame(CMD_KEEPALIVE, 1e30), "MS Get data from USB 120 ovf\r\n", Mask::None},
      {"HELP", "MS HELP\r", "MS HELP\r\n" + help_listing(), Mask::None},
      {"GETPARAMS", "GETPARAMS\r", "", Mask::None},
      {"SENDDATA", "SENDDATA\r", "", Mask::Dump},
      {"binary record", frame(CMD_POLL, 0), "", Mask::Record},
      {"refused plain line", "FOO 1\r", "MS Illegal intruction MS Wrong data .FOO 1!\r\n",
       Mask::None},
      {"short frame after the time-out", frame_120.substr(0, 18), "MS Wrong data num.\r\n",
       Mask::None},
      // Lines about the size of the device's receive ring and of the firmware's line buffer, each
      // one command (or one refusal), whatever the packets it came in.
      {"line of 255", long_pa(255), "", Mask::None},
      {"line of 256", long_pa(256), "", Mask::None},
      {"line of 400", long_pa(400), "", Mask::None},
      {"line of 1023", long_pa(1023), "", Mask::None},
      {"line of 1024", long_pa(1024), "", Mask::None},
      // The board prints a line every control step meanwhile; more input than the port holds at
      // once, so that some of it comes while the board talks.
      {"input while TEST is on", while_testing(), "", Mask::None},
  };
  for (const LinkCase &c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun native = run(false, c.input, c.name);
    ToolRun emu = run(true, c.input, c.name);
    ASSERT_EQ(native.status, 0) << native.err;
    ASSERT_EQ(emu.status, 0) << emu.err;
    size_t start = native.out.find(kStart);
    ASSERT_EQ(start, 0u) << native.out;
    if (!c.answer.empty()) {
      ASSERT_GE(native.out.size(), c.answer.size());
      EXPECT_EQ(native.out.substr(native.out.size() - c.answer.size()), c.answer);
    }
    if (c.mask == Mask::Record) {
      ASSERT_GE(native.out.size(), kRecord);
      EXPECT_EQ(native.out.substr(native.out.size() - kRecord, 2), "ST");
    }
    EXPECT_EQ(masked(emu.out, c.mask), masked(native.out, c.mask)) << emu.err;
  }
}

// Seeded random host input: frames, set commands with numbers of every kind, the report, junk
// lines of any length up to past the line buffer, bytes that are no message at all, and TEST and a
// running program, with which the board talks on its own between the answers; the emulated image
// answers each input byte for byte as the native build does.
std::string random_input(uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
  const char *numbers[] = {
      "1", "-2.5", "1e30", "0.000001", "nan", "inf", "12345678901234567890", "1e-300", "0x10", ""};
  const char *names[] = {"PA", "PB", "PC", "RATE", "MS PA", "TEMP"};
  std::string in;
  for (int i = 0; i < 14; ++i) {
    switch (pick(8)) {
      case 0:
        in += frame(CMD_KEEPALIVE, (double)pick(2000) / 7.0 - 100.0);
        break;
      case 1:
        in += std::string(names[pick(6)]) + " " + numbers[pick(10)] + "\r";
        break;
      case 2:
        in += "GETPARAMS\r";
        break;
      case 3: {
        std::string junk(pick(1100), 'x');
        for (char &c : junk) c = (char)('a' + pick(26));
        in += junk + "\r";
        break;
      }
      case 4:
        in += frame(CMD_TEST, 1);
        break;
      case 5:
        in +=
            frame(CMD_FILL, 0) + frame(CMD_HOLD, 600) + frame(CMD_FINISH, 0) + frame(CMD_START, 0);
        break;
      case 6:
        in += frame(CMD_STOP, 0);
        break;
      default:
        // Bytes that are neither a lead nor a carriage return.
        for (int n = pick(40); n > 0; --n) in += (char)(0x20 + pick(0x50));
        in += "\r";
        break;
    }
  }
  return in + frame(CMD_TEST, 0) + frame(CMD_STOP, 0) + "GETPARAMS\r";
}

TEST_P(EmuLink, RandomInputIsAnsweredAsByTheNativeBuild) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::string input = random_input(seed);
    std::string name = "random-" + std::to_string(seed);
    ToolRun native = run(false, input, name);
    ToolRun emu = run(true, input, name);
    ASSERT_EQ(native.status, 0) << native.err;
    ASSERT_EQ(emu.status, 0) << emu.err;
    EXPECT_EQ(emu.out, native.out) << emu.err;
  }
}

// With TEST on the board prints every control step and its port is never quiet for long: the end
// of the input still starts the linger, and the run ends after it as the native build's does,
// having printed about as many lines (the loop's own pace differs a little between them).
TEST_P(EmuLink, ATalkingBoardStillEndsAfterTheLinger) {
  auto lines = [](const std::string &out) {
    size_t n = 0;
    for (size_t at = 0; (at = out.find("    T1 ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ToolRun native = run(false, "TEST 1\r", "talking");
  ToolRun emu = run(true, "TEST 1\r", "talking");
  ASSERT_EQ(native.status, 0) << native.err;
  ASSERT_EQ(emu.status, 0) << emu.err;
  ASSERT_GT(lines(native.out), 10u);
  EXPECT_GT(lines(emu.out), lines(native.out) * 3 / 4);
  EXPECT_LT(lines(emu.out), lines(native.out) * 5 / 4);
}

INSTANTIATE_TEST_SUITE_P(Images, EmuLink,
                         ::testing::Values(kUnicornRp2350, kUnicornRp2040, kNodeRp2040),
                         target_name);

}  // namespace
}  // namespace zebtest
