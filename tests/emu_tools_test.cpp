// zeb-sim --image as a process in its other modes, for each chip's image on the Unicorn engine: a
// program run to its end, DEVICE kept in the flash store across a watchdog reboot, saves cut short
// in the middle of a flash operation, and zebctl on the emulated board's pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/csv_read.h"
#include "emu_image.h"
#include "fixture.h"
#include "tool_process.h"

namespace zebtest {
namespace {

namespace fs = std::filesystem;

const std::string kStart = "MS Starting ZEB\r\n";
// Room temperature to 60 C at 10 K/min, two minutes' hold.
const char kProgram[] =
    "PA 15\nCODE 28 0.05\nTP0\nPROGRAM\nMEASUREON\nRATE 10 K/min\nTO 60\nHOLD 2 min\nFINISH\n";
const char kShort[] = "PA 15\nTP0\nPROGRAM\nMEASUREON\nRATE 20 K/min\nTO 40\nHOLD 10 s\nFINISH\n";
// zeb-sim's exit status when a test cut the power.
const int kExitPowerCut = 3;

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

class EmuTools : public ::testing::TestWithParam<EmuTarget> {
 protected:
  std::string dir, image;

  void SetUp() override {
    ZEB_SKIP_WITHOUT(GetParam());
    image = GetParam().image();
    char tmpl[] = "/tmp/zeb-emu-tools-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    unsetenv("ZEB_EMU_FLASH_CUT");
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  // zeb-sim --image --pty PORT at 20 times real time (or on the virtual clock), its output in
  // sim.err; returns once the link is there (it appears once the chip is up: the wait polls the
  // file system, not the clock) or has not come in 30 s.
  pid_t pty_sim(const std::string &port, const std::vector<std::string> &more,
                bool virtual_clock = false) {
    std::vector<std::string> args = {"zeb-sim", "--image", image, "--pty", port};
    if (virtual_clock)
      args.push_back("--virtual");
    else
      args.insert(args.end(), {"--speed", "20"});
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t sim = fork();
    if (sim == 0) {
      int o = open((dir + "/sim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(o, 2);
      execv(ZEB_BINARY_DIR "/bin/zeb-sim", argv.data());
      _exit(127);
    }
    for (int i = 0; sim > 0 && i < 3000 && !fs::is_symlink(port); ++i) nap(0.01);
    return sim;
  }

  // The board behind port answers GETPARAMS (the port opened in raw mode, then closed).
  bool answers(const std::string &port) {
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const char cmd[] = "GETPARAMS\r";
    bool sent = write(fd, cmd, sizeof cmd - 1) == (ssize_t)(sizeof cmd - 1);
    std::string got;
    for (int i = 0; sent && i < 6000 && got.find("tempslope") == std::string::npos; ++i) {
      char buf[256];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0)
        got.append(buf, (size_t)n);
      else
        nap(0.01);
    }
    close(fd);
    return got.find("tempslope") != std::string::npos;
  }

  // zeb-sim --image --stdio on the virtual clock with the given flash, stdin from input.
  ToolRun stdio(const std::string &flash, const std::string &input, const std::string &tag) {
    std::string d = dir + "/" + tag;
    fs::create_directories(d);
    return run_tool("zeb-sim", {"--image", image, "--stdio", "--virtual", "--flash", flash}, input,
                    d);
  }
};

TEST_P(EmuTools, RunModeFollowsTheRampAndHolds) {
  std::ofstream(dir + "/p.zeb") << kProgram;
  std::string csv = dir + "/p.csv";
  ToolRun r =
      run_tool("zeb-sim", {"--image", image, "--run", dir + "/p.zeb", "--csv", csv, "--noise", "0"},
               "", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("run finished"), std::string::npos) << r.err;
  std::vector<zeb::Row> rows;
  std::string err;
  ASSERT_TRUE(zeb::read_csv_file(csv, rows, err)) << err;
  ASSERT_GT(rows.size(), 300u);
  int on_ramp = 0;
  for (const zeb::Row &row : rows) {
    if (row.t_s < 120 || row.setpoint > 59.9) continue;
    on_ramp++;
    EXPECT_NEAR(row.T2, row.setpoint, 2.0) << "at " << row.t_s << " s";
  }
  EXPECT_GT(on_ramp, 60);
  EXPECT_NEAR(rows.back().setpoint, 60, 0.1);
  EXPECT_NEAR(rows.back().T2, 60, 2.0);
}

TEST_P(EmuTools, DeviceIsKeptAcrossTheWatchdogReboot) {
  std::string flash = dir + "/flash";
  ToolRun first = stdio(flash, "DEVICE 2\r" + frame(CMD_HRESET, 0), "first");
  ASSERT_EQ(first.status, 0) << first.err;
  // HRESET: the watchdog reboots the chip, which starts again on the open port.
  EXPECT_EQ(count(first.out, kStart), 2u) << first.out;
  EXPECT_EQ(first.out.find("Save failed"), std::string::npos) << first.out;
  EXPECT_TRUE(fs::exists(flash + "/flash.bin"));
  ToolRun second = stdio(flash, "ID\r", "second");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("MS ZEB2\r\n"), std::string::npos) << second.out;
}

// The power goes half-way through each flash operation of a DEVICE 2 save in turn (and at the
// very start of the first): the next start finds the old device or the new one.
TEST_P(EmuTools, ASaveCutShortLeavesTheOldOrTheNewFile) {
  const char *fractions[] = {"0", "0.5", "0.99"};
  // A saved device 1 first, so that an old file exists to be kept; each case starts from a copy.
  std::string saved = dir + "/saved";
  ToolRun setup = stdio(saved, "DEVICE 1\r", "setup");
  ASSERT_EQ(setup.status, 0) << setup.err;
  int completed_at = 0;
  for (int op = 1; op <= 16 && !completed_at; op++) {
    for (const char *f : fractions) {
      std::string tag = "op" + std::to_string(op) + "-" + f;
      SCOPED_TRACE(tag);
      std::string flash = dir + "/" + tag;
      fs::create_directories(flash);
      fs::copy_file(saved + "/flash.bin", flash + "/flash.bin");
      setenv("ZEB_EMU_FLASH_CUT", (std::to_string(op) + ":" + f).c_str(), 1);
      ToolRun cut = stdio(flash, "DEVICE 2\r", tag + "-cut");
      unsetenv("ZEB_EMU_FLASH_CUT");
      if (cut.status == 0) {
        completed_at = op;  // the save needs fewer operations: every one has been cut
        break;
      }
      ASSERT_EQ(cut.status, kExitPowerCut) << cut.err;
      ToolRun next = stdio(flash, "ID\r", tag + "-next");
      ASSERT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(next.out.find(kStart), next.out.find("MS Starting")) << next.out;
      bool old_one = next.out.find("MS ZEB1\r\n") != std::string::npos;
      bool new_one = next.out.find("MS ZEB2\r\n") != std::string::npos;
      EXPECT_TRUE(old_one != new_one) << next.out;
    }
  }
  EXPECT_GT(completed_at, 1) << "no flash operation was cut";
}

// zebctl against zeb-sim --image --pty, the clock paced at 20 times real time.
TEST_P(EmuTools, ZebctlTalksToTheEmulatedBoard) {
  std::string port = dir + "/port";
  std::ofstream(dir + "/short.zeb") << kShort;
  pid_t sim = pty_sim(port, {"--flash", dir + "/flash"});
  ASSERT_GT(sim, 0);
  ASSERT_TRUE(fs::is_symlink(port)) << slurp(dir + "/sim.err");

  // The emulator runs at a few times real time at best, slower on a loaded machine: the one-shot
  // commands get a wide collection window.
  ToolRun id = run_tool("zebctl", {port, "id", "--wait", "5"}, "", dir);
  EXPECT_EQ(id.status, 0) << id.err;
  EXPECT_NE(id.out.find("MS ZEB1"), std::string::npos) << id.out << id.err;
  ToolRun params = run_tool("zebctl", {port, "params", "--wait", "5"}, "", dir);
  EXPECT_EQ(params.status, 0) << params.err;
  EXPECT_NE(params.out.find("inttime 20"), std::string::npos) << params.out << params.err;
  std::string csv = dir + "/short.csv";
  ToolRun run =
      run_tool("zebctl", {port, "run", dir + "/short.zeb", "--csv", csv, "--poll", "0.5"}, "", dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("run finished"), std::string::npos) << run.err;
  std::vector<zeb::Row> rows;
  std::string err;
  EXPECT_TRUE(zeb::read_csv_file(csv, rows, err)) << err;
  ASSERT_GE(rows.size(), 3u);
  EXPECT_NEAR(rows.back().setpoint, 40, 0.5);

  kill(sim, SIGINT);
  int st = 0;
  ASSERT_EQ(waitpid(sim, &st, 0), sim);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << slurp(dir + "/sim.err");
}

// On the virtual clock the board stands still while no host writes, and the host opens the port
// just before it does: the port's opening and the command reach the chip together, and the answer
// still comes (it was dropped, the chip still counting the port as closed). The wide collection
// window is for a loaded machine: the chip's start-up runs first, in real time.
TEST_P(EmuTools, ZebctlOnTheVirtualClock) {
  std::string port = dir + "/port";
  pid_t sim = pty_sim(port, {"--flash", dir + "/flash"}, true);
  ASSERT_GT(sim, 0);
  ASSERT_TRUE(fs::is_symlink(port)) << slurp(dir + "/sim.err");
  ToolRun params = run_tool("zebctl", {port, "params", "--wait", "5"}, "", dir);
  EXPECT_EQ(params.status, 0) << params.err;
  EXPECT_NE(params.out.find("inttime 20"), std::string::npos) << params.out << params.err;
  kill(sim, SIGINT);
  int st = 0;
  ASSERT_EQ(waitpid(sim, &st, 0), sim);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << slurp(dir + "/sim.err");
}

// The Arduino core's way into the boot ROM's USB drive, on the emulated board's pseudo-terminal:
// the port set to 1200 baud (as `stty -F PORT 1200` does), then closed.
TEST_P(EmuTools, A1200BaudCloseRebootsIntoTheBootRom) {
  std::string port = dir + "/port";
  pid_t sim = pty_sim(port, {});
  ASSERT_GT(sim, 0);
  ASSERT_TRUE(fs::is_symlink(port)) << slurp(dir + "/sim.err");
  int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  // An answer shows that the chip has seen everything done to the port before the command: the
  // opening, then the new speed.
  auto answered = [&]() {
    const char cmd[] = "GETPARAMS\r";
    EXPECT_EQ(write(fd, cmd, sizeof cmd - 1), (ssize_t)(sizeof cmd - 1));
    std::string got;
    for (int i = 0; i < 6000 && got.find("tempslope") == std::string::npos; ++i) {
      char buf[256];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0)
        got.append(buf, (size_t)n);
      else
        nap(0.01);
    }
    return got.find("tempslope") != std::string::npos;
  };
  ASSERT_TRUE(answered()) << slurp(dir + "/sim.err");
  cfsetispeed(&t, B1200);
  cfsetospeed(&t, B1200);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  ASSERT_TRUE(answered()) << slurp(dir + "/sim.err");
  close(fd);
  int st = 0;
  pid_t done = 0;
  for (int i = 0; i < 6000 && done == 0; ++i) {
    done = waitpid(sim, &st, WNOHANG);
    if (done == 0) nap(0.01);
  }
  if (done == 0) {
    kill(sim, SIGKILL);
    waitpid(sim, &st, 0);
    FAIL() << "zeb-sim still runs: " << slurp(dir + "/sim.err");
  }
  std::string err = slurp(dir + "/sim.err");
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << err;
  EXPECT_NE(err.find("USB boot mode (BOOTSEL)"), std::string::npos) << err;
}

// The same as `stty -F PORT 1200` does it: opened, set to 1200 baud and closed again at once, far
// sooner than the emulated chip's next look at the port, on either clock.
TEST_P(EmuTools, AQuick1200BaudTouchRebootsIntoTheBootRom) {
  for (bool virtual_clock : {false, true}) {
    SCOPED_TRACE(virtual_clock ? "virtual clock" : "paced");
    std::string port = dir + "/port";
    pid_t sim = pty_sim(port, {"--flash", dir + "/flash"}, virtual_clock);
    ASSERT_GT(sim, 0);
    ASSERT_TRUE(fs::is_symlink(port)) << slurp(dir + "/sim.err");
    // The chip's start-up done, so that the touch meets a configured port.
    ASSERT_TRUE(answers(port)) << slurp(dir + "/sim.err");
    int fd = open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfsetispeed(&t, B1200);
    cfsetospeed(&t, B1200);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    close(fd);
    int st = 0;
    pid_t done = 0;
    for (int i = 0; i < 3000 && done == 0; ++i) {
      done = waitpid(sim, &st, WNOHANG);
      if (done == 0) nap(0.01);
    }
    if (done == 0) {
      kill(sim, SIGKILL);
      waitpid(sim, &st, 0);
      FAIL() << "zeb-sim still runs: " << slurp(dir + "/sim.err");
    }
    std::string err = slurp(dir + "/sim.err");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << err;
    EXPECT_NE(err.find("USB boot mode (BOOTSEL)"), std::string::npos) << err;
  }
}

// The engine is the user's choice, within what each engine models.
TEST(EmuEngineChoice, AnUnknownEngineOrAChipItDoesNotModelIsRefused) {
  ZEB_SKIP_WITHOUT(kUnicornRp2350);
  char tmpl[] = "/tmp/zeb-emu-engine-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ToolRun unknown = run_tool(
      "zeb-sim", {"--image", rp2350_image(), "--engine", "qemu", "--stdio", "--flash", dir + "/f"},
      "", dir);
  EXPECT_EQ(unknown.status, 2) << unknown.err;
  ToolRun wrong = run_tool("zeb-sim",
                           {"--image", rp2350_image(), "--engine", "rp2040js", "--stdio",
                            "--virtual", "--flash", dir + "/f"},
                           "", dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  EXPECT_EQ(wrong.status, 1) << wrong.err;
  EXPECT_NE(wrong.err.find("rp2040js cannot run"), std::string::npos) << wrong.err;
}

INSTANTIATE_TEST_SUITE_P(Images, EmuTools, ::testing::Values(kUnicornRp2350, kUnicornRp2040),
                         target_name);

}  // namespace
}  // namespace zebtest
