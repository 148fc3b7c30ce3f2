// zeb-sim --image with an emulator process that never answers (here a shell that sleeps in its
// place): SIGTERM still ends zeb-sim, and the child does not outlive it. Real processes on real
// time, so the limit is generous.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "emu_image.h"
#include "tool_process.h"

namespace zebtest {
namespace {

namespace fs = std::filesystem;

TEST(EmuStall, SigtermEndsAWaitForAnEmulatorThatNeverAnswers) {
  ZEB_SKIP_WITHOUT(
      kUnicornRp2040);  // the image must pass zeb-sim's checks; the stand-in ignores it
  char tmpl[] = "/tmp/zeb-emu-stall-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, err = dir + "/err", pidfile = dir + "/child";
  fs::create_directories(dir + "/node_modules/rp2040js");
  std::ofstream(dir + "/zeb_emu.js") << "echo $$ > " << pidfile << "\nexec sleep 600\n";

  std::string bin = ZEB_BINARY_DIR "/bin/zeb-sim", image = rp2040_image();
  pid_t sim = fork();
  if (sim == 0) {
    setenv("ZEB_NODE", "/bin/sh", 1);
    setenv("ZEB_EMU_SCRIPT", (dir + "/zeb_emu.js").c_str(), 1);
    int n = open("/dev/null", O_RDWR);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (n < 0 || e < 0 || dup2(n, 0) < 0 || dup2(n, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    execl(bin.c_str(), bin.c_str(), "--image", image.c_str(), "--engine", "rp2040js", "--stdio",
          "--virtual", nullptr);
    _exit(127);
  }
  ASSERT_GT(sim, 0);
  for (int i = 0; i < 250 && slurp(pidfile).empty(); ++i) nap(0.02);
  pid_t child = (pid_t)atoi(slurp(pidfile).c_str());
  ASSERT_GT(child, 0) << slurp(err);

  kill(sim, SIGTERM);
  int st = 0;
  pid_t r = 0;
  for (int i = 0; i < 500 && (r = waitpid(sim, &st, WNOHANG)) == 0; ++i) nap(0.02);
  if (r == 0) {
    kill(sim, SIGKILL);
    waitpid(sim, nullptr, 0);
  }
  EXPECT_EQ(r, sim) << "still waiting for the emulator 10 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) != 0) << slurp(err);
  EXPECT_NE(kill(child, 0), 0) << "the emulator process outlived zeb-sim";
  kill(child, SIGKILL);

  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zebtest
