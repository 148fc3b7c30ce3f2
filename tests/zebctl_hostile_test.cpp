// zebctl and zeb-soak under hostile use, as processes: numbers out of range, outputs that would
// destroy an input or each other, a full disk, a long wait cut by a signal, a start that fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/program_file.h"
#include "client/text.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using zebtest::nap;
using zebtest::slurp;
using zebtest::ToolArgv;

const char kProgram[] = "PA 15\nPROGRAM\nRATE 10 K/min\nTO 40\nFINISH\n";
const char kCsv[] =
    "t_s,T1,T2,dT,setpoint,error,aux,heater,code,recording,save_request,running,power,"
    "hold_left_s,protection\n"
    "0.000,25.0000,25.0000,0.0000,25.0000,0.0000,0.0000,0.00000,3,1,0,1,1,,0\n"
    "1.000,25.2000,25.1000,0.1000,25.2000,0.0000,0.0000,0.10000,3,1,0,1,1,,0\n";

class ZebctlHostile : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    char tmpl[] = "/tmp/zebctl-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/prog.zeb") << kProgram;
    std::ofstream(dir + "/run.csv") << kCsv;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Starts a tool from the build, stdin empty, stdout to out_path, stderr to dir/err.
  pid_t spawn(const std::string &tool, const std::vector<std::string> &args,
              const std::string &out_path) {
    ToolArgv cmd(tool, args);
    std::string err = dir + "/err";
    pid_t pid = fork();
    if (pid == 0) {
      int i = open("/dev/null", O_RDONLY);
      int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
      execv(cmd.argv()[0], cmd.argv());
      _exit(127);
    }
    return pid;
  }

  // The exit status; -1 when the process is still running after timeout_s (then killed) or did
  // not exit normally.
  static int finish(pid_t pid, double timeout_s) {
    int st = 0;
    for (double waited = 0; waited < timeout_s; waited += 0.02) {
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      if (r < 0) return -1;
      nap(0.02);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
  }

  int run(const std::string &tool, const std::vector<std::string> &args,
          const std::string &out_path = "") {
    return finish(spawn(tool, args, out_path.empty() ? dir + "/out" : out_path), 60);
  }
  std::string err() { return slurp(dir + "/err"); }

  // A pseudo-terminal whose far end nobody answers on: zebctl opens the slave as its port.
  struct Pty {
    int master = -1;
    std::string slave;
    ~Pty() {
      if (master >= 0) close(master);
    }
  };
  static bool open_pty(Pty &p) {
    p.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) return false;
    const char *name = ptsname(p.master);
    if (!name) return false;
    p.slave = name;
    return true;
  }
  // Writes one pattern to the board's end of a pseudo-terminal, again and again, as fast as it
  // is taken, until destroyed; what the tool sends is read and dropped.
  class Flood {
   public:
    Flood(int master, const std::string &pattern) : master_(master) {
      fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
      std::string block;
      while (block.size() < 4096) block += pattern;
      thread_ = std::thread([this, block] {
        while (!stop_) {
          struct pollfd p = {master_, POLLOUT | POLLIN, 0};
          if (poll(&p, 1, 20) <= 0) continue;
          char sink[256];
          if (p.revents & POLLIN) (void)!read(master_, sink, sizeof sink);
          if (p.revents & POLLOUT) (void)!write(master_, block.data(), block.size());
        }
      });
    }
    ~Flood() {
      stop_ = true;
      thread_.join();
    }

   private:
    int master_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  // Waits (up to timeout_s) for the first bytes the tool sends to the board.
  static bool bytes_arrive(int master, double timeout_s) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout_s * 1000)) <= 0) return false;
    char buf[256];
    return read(master, buf, sizeof buf) > 0;
  }
};

// Every number is checked before anything is opened: the port here does not even exist.
TEST_F(ZebctlHostile, NumbersOutOfRangeAreUsageErrors) {
  struct Case {
    const char *tool;
    std::vector<std::string> args;
    const char *named;
  } cases[] = {
      {"zebctl", {"nope", "id", "--wait", "1e300"}, "--wait"},
      {"zebctl", {"nope", "send", "RATE 1", "--wait", "-1"}, "--wait"},
      {"zebctl", {"nope", "params", "--wait", "inf"}, "--wait"},
      {"zebctl", {"nope", "id", "--wait", "nan"}, "--wait"},
      {"zebctl", {"nope", "id", "--wait", "0x10"}, "'0x10' is not"},
      {"zebctl", {"nope", "id", "--wait", "1", "--wait", "2"}, "--wait: given more than once"},
      {"zebctl", {"nope", "frame", "1e300", "0"}, "CODE"},
      {"zebctl", {"nope", "frame", "2147483648", "0"}, "CODE"},
      {"zebctl", {"nope", "frame", "-1", "0"}, "CODE"},
      {"zebctl", {"nope", "frame", "2.5", "0"}, "CODE"},
      {"zebctl", {"nope", "frame", "24", "1e301"}, "ARG"},
      {"zebctl", {"nope", "frame", "24", "zero"}, "ARG"},
      {"zebctl", {"nope", "send", "PA 15\nPOWER 1"}, "a line break in the command"},
      {"zebctl", {"nope", "send", "PA 15\rPOWER 1"}, "a line break in the command"},
      {"zebctl", {"nope", "poll", "--count", "1e300"}, "--count"},
      {"zebctl", {"nope", "poll", "--count", "0"}, "--count"},
      {"zebctl", {"nope", "poll", "--count", "1.5"}, "--count"},
      {"zebctl", {"nope", "poll", "--interval", "0.001"}, "--interval"},
      {"zebctl", {"nope", "poll", "--interval", "1e12"}, "--interval"},
      {"zebctl", {"nope", "run", "p.zeb", "--poll", "1e300"}, "--poll"},
      {"zebctl", {"nope", "run", "p.zeb", "--max-time", "-5"}, "--max-time"},
      {"zebctl", {"nope", "run", "p.zeb", "--max-time", "1e300"}, "--max-time"},
      {"zeb-soak", {"--days", "1e308"}, "--days"},
      {"zeb-soak", {"--days", "0"}, "--days"},
      {"zeb-soak", {"--days", "nan"}, "--days"},
      {"zeb-soak", {"--days", ""}, "--days"},
  };
  for (const Case &c : cases) {
    std::string line = c.tool;
    for (const std::string &a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    EXPECT_EQ(run(c.tool, c.args), 2);
    std::string e = err();
    EXPECT_NE(e.find(c.named), std::string::npos) << e;
    EXPECT_EQ(slurp(dir + "/out"), "");
  }
}

// A wait of a day ends at once on Ctrl-C or SIGTERM, with the interrupted status.
TEST_F(ZebctlHostile, LongWaitEndsOnASignal) {
  struct Case {
    std::vector<std::string> args;
    int sig;
  } cases[] = {
      {{"id", "--wait", "86400"}, SIGINT},
      {{"params", "--wait", "86400"}, SIGTERM},
      {{"send", "RATE 10", "--wait", "86400"}, SIGINT},
      {{"frame", "24", "0", "--wait", "86400"}, SIGTERM},
      {{"poll", "--interval", "86400", "--count", "2"}, SIGINT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    Pty pty;
    ASSERT_TRUE(open_pty(pty));
    std::vector<std::string> args{pty.slave};
    args.insert(args.end(), c.args.begin(), c.args.end());
    pid_t pid = spawn("zebctl", args, dir + "/out");
    // Its first frame shows that the port is open and the signals are caught.
    ASSERT_TRUE(bytes_arrive(pty.master, 30)) << err();
    kill(pid, c.sig);
    EXPECT_EQ(finish(pid, 30), 130) << err();
  }
}

// A board that says nothing is a failure with the reason, never an empty answer and status 0.
TEST_F(ZebctlHostile, SilentBoardIsAFailure) {
  const std::vector<std::vector<std::string>> cases = {
      {"id"},
      {"params"},
      {"send", "RATE 10"},
      {"frame", "8", "0"},
      {"frame", "1", "5"},
      {"poll", "--count", "1"},
      {"poll"},
  };
  for (const std::vector<std::string> &c : cases) {
    SCOPED_TRACE(c[0] + (c.size() > 1 ? " " + c[1] : ""));
    Pty pty;
    ASSERT_TRUE(open_pty(pty));
    std::vector<std::string> args{pty.slave};
    args.insert(args.end(), c.begin(), c.end());
    args.insert(args.end(), {"--wait", "0.3"});
    EXPECT_EQ(run("zebctl", args), 1);
    EXPECT_NE(err().find("no answer"), std::string::npos) << err();
    EXPECT_NE(err().find(pty.slave), std::string::npos) << err();
    EXPECT_EQ(slurp(dir + "/out"), "");
  }
}

// A port that floods the client with lines or garbage: id ends at the identity line, any other
// answer is cut at its bound with a message, and polls that get no record fail as on a silent
// port. Neither the output nor the client grows with the flood.
TEST_F(ZebctlHostile, FloodingPortIsCutOrEndsAtTheIdentity) {
  const std::string lines = "MS ZEB1\r\n", garbage = std::string("\xff\x01\x7fjunk\x00", 9);
  struct Case {
    std::string flood;
    std::vector<std::string> args;
    int status;
    std::string out, err_has;  // out: all of standard output, or "*" for any
  } cases[] = {
      {lines, {"id", "--wait", "8"}, 0, "MS ZEB1\n", ""},
      {lines, {"send", "RATE 10", "--wait", "8"}, 1, "*", "the answer was cut after 1000 lines"},
      {lines, {"params", "--wait", "8"}, 1, "*", "the answer was cut after 1000 lines"},
      {lines, {"frame", "1", "5", "--wait", "8"}, 1, "*", "the answer was cut after 1000 lines"},
      {lines, {"poll", "--count", "2", "--wait", "0.5"}, 1, "", "no answer from the board within"},
      {garbage,
       {"poll", "--count", "2", "--wait", "0.5"},
       1,
       "",
       "no answer from the board within"},
      {garbage, {"id", "--wait", "0.5"}, 1, "", "no answer from the board within"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(zeb::quoted(c.flood) + " " + c.args[0]);
    Pty pty;
    ASSERT_TRUE(open_pty(pty));
    std::vector<std::string> args{pty.slave};
    args.insert(args.end(), c.args.begin(), c.args.end());
    int status;
    {
      Flood flood(pty.master, c.flood);
      status = finish(spawn("zebctl", args, dir + "/out"), 60);
    }
    EXPECT_EQ(status, c.status) << err();
    std::string out = slurp(dir + "/out");
    if (c.out != "*") {
      EXPECT_EQ(out, c.out);
    }
    EXPECT_LT(out.size(), 64u * 1024);
    EXPECT_NE(err().find(c.err_has), std::string::npos) << err();
  }
}

// An output that is an input, or another output, is refused before anything is opened or written.
TEST_F(ZebctlHostile, CollidingOutputsAreRefusedAndTheInputKept) {
  fs::create_directory(dir + "/sub");
  fs::create_symlink(dir + "/prog.zeb", dir + "/link.zeb");
  fs::create_hard_link(dir + "/run.csv", dir + "/hard.csv");
  const std::string p = dir + "/prog.zeb", csv = dir + "/run.csv", out = dir + "/new.csv";
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"nope", "run", p, "--csv", p}},
      {{"nope", "run", p, "--plot", p}},
      {{"nope", "run", p, "--plot", dir + "/sub/../prog.zeb"}},
      {{"nope", "run", p, "--csv", dir + "/link.zeb"}},
      {{"nope", "run", dir + "/link.zeb", "--plot", p}},
      {{"nope", "run", p, "--csv", out, "--plot", out}},
      {{"nope", "run", p, "--csv", out, "--plot", dir + "/new.peaks.csv"}},
      {{"nope", "run", p, "--csv", out, "--plot", dir + "/./new.report.txt"}},
      {{"nope", "run", p, "--csv", dir + "/prog.zeb.csv", "--plot", dir + "/prog.zeb.peaks.csv"}},
      {{"analyse", csv, "--plot", csv}},
      {{"analyse", csv, "--plot", dir + "/sub/../run.csv"}},
      {{"analyse", csv, "--plot", dir + "/hard.csv"}},
  };
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    EXPECT_EQ(run("zebctl", c.args), 2);
    EXPECT_NE(err().find("zebctl:"), std::string::npos);
    EXPECT_EQ(slurp(p), kProgram);
    EXPECT_EQ(slurp(csv), kCsv);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir + "/new.peaks.csv"));
  }
}

// A disk that takes nothing is a failure, on standard output and on an output file alike.
TEST_F(ZebctlHostile, FullDiskIsAFailure) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(run("zebctl", {"analyse", dir + "/run.csv"}, dir + "/out"), 0) << err();
  EXPECT_EQ(run("zebctl", {"analyse", dir + "/run.csv"}, "/dev/full"), 1);
  EXPECT_NE(err().find("write failed"), std::string::npos) << err();
  EXPECT_EQ(run("zebctl", {"analyse", dir + "/run.csv", "--plot", "/dev/full"}), 1);
  EXPECT_NE(err().find("/dev/full"), std::string::npos) << err();
}

// A run whose board never answers, or whose files cannot all be written, leaves no result files.
TEST_F(ZebctlHostile, FailedStartLeavesNoFiles) {
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  const std::string csv = dir + "/r.csv";
  EXPECT_EQ(run("zebctl", {pty.slave, "run", dir + "/prog.zeb", "--csv", csv, "--plot",
                           dir + "/missing/r.svg"}),
            1);
  EXPECT_NE(err().find("missing/r.svg"), std::string::npos) << err();
  EXPECT_EQ(
      run("zebctl", {pty.slave, "run", dir + "/prog.zeb", "--csv", csv, "--plot", dir + "/r.svg"}),
      1);
  EXPECT_NE(err().find("no echo"), std::string::npos) << err();
  for (const char *name : {"r.csv", "r.peaks.csv", "r.report.txt", "r.svg"})
    EXPECT_FALSE(fs::exists(dir + "/" + name)) << name;
}

// A folder is no CSV file and no program file, and says so (not "empty file").
TEST_F(ZebctlHostile, AFolderIsNamedAsSuch) {
  EXPECT_EQ(run("zebctl", {"analyse", dir}), 1);
  EXPECT_NE(err().find("is a folder"), std::string::npos) << err();
  zeb::Program p;
  std::vector<std::string> errors;
  EXPECT_FALSE(zeb::load_program(dir, p, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("is a folder"), std::string::npos) << errors[0];
}

// Every file the tools read is a regular file of sane size: a device, a FIFO that nobody writes
// to, or a file that never ends a line is refused at once, naming it, instead of hanging the tool
// or reading until memory runs out. The FIFO has no writer, so a plain open of it would wait for
// ever; /dev/zero never ends.
TEST_F(ZebctlHostile, InputFilesThatAreNoRegularFilesAreRefused) {
  const std::string fifo = dir + "/fifo", csv = dir + "/run.csv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto with_sensitivity = [&](const std::string &name, const std::string &sens) {
    std::ofstream(dir + "/" + name) << "# sensitivity: " << sens << "\n" << kCsv;
    return dir + "/" + name;
  };
  std::ofstream(dir + "/endless.csv") << "t_s,T1,T2,dT,setpoint\n" << std::string(1 << 20, '5');
  std::ofstream(dir + "/nan.csv") << kCsv << "nan,25.3,25.2,0.1,25.3,0,0,0.1,3,1,0,1,1,,0\n";
  Pty pty;
  ASSERT_TRUE(open_pty(pty));
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string has;
    int status = 1;  // the standards list is part of the command line: a usage error
  } cases[] = {
      {"zebctl", {"analyse", "/dev/zero"}, "/dev/zero: is a device, not a CSV file"},
      {"zebctl", {"analyse", fifo}, "fifo: is a FIFO, not a CSV file"},
      {"zebctl", {"analyse", csv, "--sensitivity", "/dev/zero"}, "is a device, not a sensitivity"},
      {"zebctl", {"analyse", csv, "--sensitivity", fifo}, "fifo: is a FIFO, not a sensitivity"},
      {"zebctl", {"analyse", with_sensitivity("z.csv", "/dev/zero")}, "/dev/zero: is a device"},
      {"zebctl", {"analyse", with_sensitivity("f.csv", fifo)}, "fifo: is a FIFO"},
      {"zebctl", {"analyse", csv, "--blank", "/dev/zero"}, "--blank: /dev/zero: is a device"},
      {"zebctl", {"analyse", csv, "--blank", fifo}, "--blank: " + fifo + ": is a FIFO"},
      {"zebctl", {"compare", csv, fifo}, "fifo: is a FIFO, not a CSV file"},
      {"zebctl", {"analyse", dir + "/endless.csv"}, "endless.csv: line 2: over 64 KiB"},
      {"zebctl", {"analyse", dir + "/nan.csv"}, "nan.csv: line 4: t_s must be a finite number"},
      {"zebctl", {pty.slave, "run", fifo}, "fifo: is a FIFO, not a program file"},
      {"zebctl", {pty.slave, "run", "/dev/zero"}, "/dev/zero: is a device, not a program file"},
      {"zebctl", {pty.slave, "run", dir + "/prog.zeb", "--sensitivity", fifo}, "is a FIFO"},
      {"zebctl", {pty.slave, "calibrate", "@" + fifo}, "fifo: is a FIFO, not a standards file", 2},
      {"zebctl", {pty.slave, "calibrate", "@/dev/zero"}, "is a device, not a standards file", 2},
      {"zeb-sim", {"--run", fifo}, "fifo: is a FIFO, not a program file"},
      {"zeb-sim", {"--run", dir + "/prog.zeb", "--sensitivity", "/dev/zero"}, "is a device"},
  };
  for (const Case &c : cases) {
    std::string line = c.tool;
    for (const std::string &a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    // The bound on the wait only ends a tool that hangs; it answers at once.
    EXPECT_EQ(finish(spawn(c.tool, c.args, dir + "/out"), 30), c.status);
    EXPECT_NE(err().find(c.has), std::string::npos) << err();
  }
}

}  // namespace
