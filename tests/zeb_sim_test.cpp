// The zeb-sim program run as a process: its port on stdin/stdout, its command line and exit status.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "src/protocol_defines.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;

using Result = zebtest::ToolRun;
using zebtest::slurp;

class ZebSim : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    char tmpl[] = "/tmp/zeb-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Runs zeb-sim with the given arguments and stdin from a file holding input.
  Result run(const std::vector<std::string> &args, const std::string &input = "") {
    return zebtest::run_tool("zeb-sim", args, input, dir);
  }
};

const std::string kStart = "MS Starting ZEB\r\n";

TEST_F(ZebSim, AnswersFramesOnStdoutAndRebootsWithTheLinkOpen) {
  using zebtest::frame;
  std::string flash = dir + "/flash/new";  // missing: made by the run
  std::string input = frame(CMD_KEEPALIVE, 0) + frame(CMD_ID, 0) + frame(CMD_HRESET, 0) +
                      frame(CMD_KEEPALIVE, 0) + "ST12345";
  Result r = run({"--stdio", "--virtual", "--flash", flash}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(flash));

  size_t start = r.out.find(kStart);
  ASSERT_NE(start, std::string::npos) << r.out;
  size_t answers = r.out.find("MS Get data from USB", start);
  ASSERT_NE(answers, std::string::npos) << r.out;
  // Code 8 is not echoed; HRESET starts the firmware again, which keeps answering on the same
  // link; a short frame at the end of the input is refused once its read times out.
  EXPECT_EQ(r.out.substr(answers),
            "MS Get data from USB 120 0.00\r\n"
            "MS ZEB1\r\n"
            "MS Get data from USB 202 0.00\r\n" +
                kStart +
                "MS Get data from USB 120 0.00\r\n"
                "MS Wrong data num.\r\n");
}

TEST_F(ZebSim, CommandLineErrorsAndHelp) {
  std::string file = dir + "/plain";
  std::ofstream(file) << "keep me";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *out_has;  // on stdout
    const char *err_has;  // on stderr
  } cases[] = {
      {{"--help"}, 0, "--pty PATH", ""},
      // --help where a mode's value would stand still asks for that mode's help.
      {{"--run", "--help"}, 0, "Usage: zeb-sim --run PROGRAM", ""},
      {{"--calibrate", "-h"}, 0, "Usage: zeb-sim --calibrate STANDARDS", ""},
      {{"--stdio", "--flash", "--help"}, 0, "--pty PATH", ""},
      {{"--stdio", "--frobnicate"}, 2, "", "--frobnicate"},
      {{"--stdio", "--virtual", "--flash", file}, 2, "", "not a directory"},
      {{"--stdio", "--flash", file + "/sub"}, 2, "", "--flash"},
      {{"--stdio", "--speed", "0"}, 2, "", "--speed"},
      {{"--stdio", "--speed"}, 2, "", "missing value"},
      {{"--stdio", "--speed", "0x10"}, 2, "", "'0x10' is not a number"},
      {{"--stdio", "--speed", "2", "--speed", "3"}, 2, "", "--speed: given more than once"},
      {{"--virtual"}, 2, "", "--stdio"},
      {{"--stdio", "--virtual", "--flash", dir, "--vcd", dir + "/no/such/dir.vcd"}, 2, "", "--vcd"},
  };
  for (const auto &c : cases) {
    std::string line;
    for (const auto &a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(slurp(file), "keep me");
}

}  // namespace
