// The tools as processes: zeb-sim --run with a kept flash and a dump, and zebctl running programs
// against zeb-sim's pseudo-terminal in real time, to the end and cut short by Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/csv_read.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;

const char kShort[] = "PA 15\nTP0\nPROGRAM\nMEASUREON\nRATE 20 K/min\nTO 40\nHOLD 10 s\nFINISH\n";
// About 45 simulated minutes: long enough to be cut short in any case.
const char kLong[] = "PA 15\nTP0\nPROGRAM\nMEASUREON\nRATE 10 K/min\nTO 150\nHOLD 30 min\nFINISH\n";

using zebtest::nap;
using zebtest::slurp;
using zebtest::ToolArgv;

class Tools : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    char tmpl[] = "/tmp/zeb-run-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/short.zeb") << kShort;
    std::ofstream(dir + "/long.zeb") << kLong;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Starts a tool from the build with stdin empty and stdout, stderr to files named after tag.
  pid_t spawn(const std::string &tool, const std::vector<std::string> &args,
              const std::string &tag) {
    ToolArgv cmd(tool, args);
    std::string out = dir + "/" + tag + ".out", err = dir + "/" + tag + ".err";
    pid_t pid = fork();
    if (pid == 0) {
      int i = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
      execv(cmd.argv()[0], cmd.argv());
      _exit(127);
    }
    return pid;
  }

  // The exit status, or -1 when the process is still running after timeout_s (it is killed then)
  // or did not exit normally.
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

  int run(const std::string &tool, const std::vector<std::string> &args, const std::string &tag) {
    return finish(spawn(tool, args, tag), 120);
  }
};

TEST_F(Tools, RunModeKeepsItsFlashAndWritesTheDump) {
  std::string flash = dir + "/flash/new", vcd = dir + "/run.vcd";
  ASSERT_EQ(
      run("zeb-sim", {"--run", dir + "/short.zeb", "--flash", flash, "--vcd", vcd, "--noise", "0"},
          "run"),
      0)
      << slurp(dir + "/run.err");
  EXPECT_TRUE(fs::exists(flash + "/calibr.dat"));  // written at the first power-up, kept
  std::string dump = slurp(vcd);
  EXPECT_NE(dump.find("$timescale"), std::string::npos);
  EXPECT_GT(dump.size(), 10000u);
}

TEST_F(Tools, RunAndCalibrateRefuseAFlashOrDumpTheyCannotUse) {
  std::ofstream(dir + "/plain") << "keep";
  const std::vector<std::string> in_run{"--run", dir + "/short.zeb"},
      in_cal{"--calibrate", "indium"};
  struct Case {
    const char *name;
    const std::vector<std::string> &mode;
    std::vector<std::string> args;
  } cases[] = {
      {"flash is a file", in_run, {"--flash", dir + "/plain"}},
      {"flash under a file", in_run, {"--flash", dir + "/plain/sub"}},
      {"dump in a missing directory",
       in_run,
       {"--vcd", dir + "/none/run.vcd", "--flash", dir + "/f"}},
      {"calibrate: flash is a file", in_cal, {"--flash", dir + "/plain", "--yes"}},
      {"calibrate: flash under a file", in_cal, {"--flash", dir + "/plain/sub", "--yes"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.mode;
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run("zeb-sim", args, "bad"), 2);
    EXPECT_NE(slurp(dir + "/bad.err").find("zeb-sim: --"), std::string::npos);
    EXPECT_EQ(slurp(dir + "/plain"), "keep");
  }
}

// zebctl against zeb-sim --pty at 200 times real time.
class ZebctlOnPty : public Tools {
 protected:
  pid_t sim = -1;
  std::string port;

  virtual const char *speed() const { return "200"; }

  void SetUp() override {
    Tools::SetUp();
    port = dir + "/port";
    sim = spawn("zeb-sim", {"--pty", port, "--speed", speed(), "--flash", dir + "/flash"}, "sim");
    ASSERT_GT(sim, 0);
    for (int i = 0; i < 500 && !fs::is_symlink(port); ++i) nap(0.02);
    ASSERT_TRUE(fs::is_symlink(port)) << slurp(dir + "/sim.err");
  }
  void TearDown() override {
    if (sim > 0) {
      kill(sim, SIGINT);
      EXPECT_EQ(finish(sim, 20), 0);
    }
    Tools::TearDown();
  }

  // The CSV's rows; every line must have the header's number of cells. A run's CSV starts with
  // its metadata; poll's has none.
  std::vector<zeb::Row> rows(const std::string &path, bool metadata = true) {
    std::string text = slurp(path);
    if (metadata) {
      EXPECT_EQ(text.compare(0, 2, "# "), 0);
    }
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line, header;
    while (std::getline(lines, header) && header.compare(0, 1, "#") == 0) {
    }
    EXPECT_EQ(header.compare(0, 4, "t_s,"), 0);
    while (std::getline(lines, line))
      EXPECT_EQ(std::count(line.begin(), line.end(), ','),
                std::count(header.begin(), header.end(), ','))
          << line;
    std::vector<zeb::Row> out;
    std::string err;
    EXPECT_TRUE(zeb::read_csv_file(path, out, err)) << err;
    return out;
  }
};

TEST_F(ZebctlOnPty, RunsAProgramToTheEnd) {
  std::string csv = dir + "/short.csv";
  ASSERT_EQ(run("zebctl", {port, "run", dir + "/short.zeb", "--csv", csv, "--poll", "0.05"}, "ctl"),
            0)
      << slurp(dir + "/ctl.err");
  std::vector<zeb::Row> r = rows(csv);
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r.back().running, 0);
  EXPECT_NEAR(r.back().setpoint, 40, 0.5);
  EXPECT_NE(slurp(dir + "/ctl.err").find("run finished"), std::string::npos);
}

TEST_F(ZebctlOnPty, CtrlCStopsTheBoardAndCompletesTheFiles) {
  std::string csv = dir + "/long.csv", svg = dir + "/long.svg";
  pid_t ctl =
      spawn("zebctl",
            {port, "run", dir + "/long.zeb", "--csv", csv, "--plot", svg, "--poll", "0.05"}, "ctl");
  ASSERT_GT(ctl, 0);
  // Interrupted once the program has run for a while.
  for (int i = 0; i < 1000; ++i) {
    std::string text = slurp(csv);
    // Six rows past the metadata and the header.
    if (std::count(text.begin(), text.end(), '\n') - std::count(text.begin(), text.end(), '#') >= 7)
      break;
    nap(0.02);
  }
  kill(ctl, SIGINT);
  ASSERT_EQ(finish(ctl, 30), 130) << slurp(dir + "/ctl.err");
  std::vector<zeb::Row> r = rows(csv);
  ASSERT_GE(r.size(), 5u);
  // The last record, polled after STOP and POWER 0, shows the program stopped well before its end
  // and the heater off.
  EXPECT_EQ(r.back().running, 0);
  EXPECT_EQ(r.back().power, 0);
  EXPECT_LT(r.back().setpoint, 149);
  std::string err = slurp(dir + "/ctl.err");
  EXPECT_NE(err.find("run interrupted"), std::string::npos) << err;
  EXPECT_EQ(err.find("STOP was not echoed"), std::string::npos) << err;
  std::string plot = slurp(svg);
  EXPECT_NE(plot.find("</svg>"), std::string::npos);

  // The board stays stopped, its heater off, and the user is told.
  EXPECT_NE(err.find("heater off (POWER 0)"), std::string::npos) << err;
  ASSERT_EQ(run("zebctl", {port, "frame", "24", "0"}, "poll"), 0) << slurp(dir + "/poll.err");
  EXPECT_NE(slurp(dir + "/poll.out").find(" running 0 "), std::string::npos)
      << slurp(dir + "/poll.out");
  EXPECT_NE(slurp(dir + "/poll.out").find(" power 0"), std::string::npos)
      << slurp(dir + "/poll.out");
}

// At 10 times real time: the board's 50 s of host silence, which withdraw the heater permission
// whatever the host meant, are 5 s of a busy machine's time, not a quarter of a second.
class ZebctlOnSlowPty : public ZebctlOnPty {
 protected:
  const char *speed() const override { return "10"; }
};

// SIGTERM ends a run as Ctrl-C does; --keep-heat leaves the furnace regulating.
TEST_F(ZebctlOnSlowPty, KeepHeatLeavesTheHeaterOnWhenStopped) {
  std::string csv = dir + "/long.csv";
  pid_t ctl =
      spawn("zebctl",
            {port, "run", dir + "/long.zeb", "--csv", csv, "--poll", "0.05", "--keep-heat"}, "ctl");
  ASSERT_GT(ctl, 0);
  for (int i = 0; i < 1000; ++i) {
    std::string text = slurp(csv);
    // Three rows past the metadata and the header.
    if (std::count(text.begin(), text.end(), '\n') - std::count(text.begin(), text.end(), '#') >= 4)
      break;
    nap(0.02);
  }
  kill(ctl, SIGTERM);
  ASSERT_EQ(finish(ctl, 30), 130) << slurp(dir + "/ctl.err");
  std::string err = slurp(dir + "/ctl.err");
  EXPECT_NE(err.find("the heater stays on"), std::string::npos) << err;
  // The last record, polled after STOP.
  std::vector<zeb::Row> r = rows(csv);
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r.back().running, 0);
  EXPECT_EQ(r.back().power, 1);
}

}  // namespace

namespace {

// send and frame exit with the board's verdict: a refusal fails, and its line, which the board ends
// with no line end, ends the wait at once (the wait asked for is far longer than the time allowed).
TEST_F(ZebctlOnPty, SendAndFrameFailWhenTheBoardRefuses) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *out;  // in what was printed
  } cases[] = {
      {"unknown word", {"send", "FOO 1", "--wait", "600"}, 1, "MS Illegal intruction"},
      {"known word", {"send", "RATE 10"}, 0, "MS RATE 10"},
      {"empty word reads as FINISH", {"send", ""}, 0, "MS "},
      {"frame", {"frame", "16", "0"}, 0, "ZEB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{port};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(finish(spawn("zebctl", args, "ctl"), 60), c.status) << slurp(dir + "/ctl.err");
    EXPECT_NE(slurp(dir + "/ctl.out").find(c.out), std::string::npos) << slurp(dir + "/ctl.out");
    std::string err = slurp(dir + "/ctl.err");
    EXPECT_EQ(err.find("the board refused") != std::string::npos, c.status == 1) << err;
  }
}

}  // namespace

namespace {

// A port in use is refused to a second client with the holder named; the first client's polls go
// on undisturbed, and the port is free again once it has ended.
TEST_F(ZebctlOnPty, ASecondClientIsRefusedAndTheFirstGoesOn) {
  std::string csv = dir + "/poll.csv";
  pid_t first = spawn("zebctl", {port, "poll", "--interval", "0.05", "--csv", csv}, "first");
  ASSERT_GT(first, 0);
  auto lines = [&] {
    std::string text = slurp(csv);
    return std::count(text.begin(), text.end(), '\n');
  };
  for (int i = 0; i < 1000 && lines() < 3; ++i) nap(0.02);
  ASSERT_GE(lines(), 3) << slurp(dir + "/first.err");

  for (const std::vector<std::string> &second :
       {std::vector<std::string>{port, "id"}, {port, "send", "STOP"}}) {
    EXPECT_EQ(run("zebctl", second, "second"), 1);
    std::string err = slurp(dir + "/second.err");
    EXPECT_NE(err.find("in use by another client, pid " + std::to_string(first) + " (zebctl)"),
              std::string::npos)
        << err;
  }
  long before = lines();
  for (int i = 0; i < 1000 && lines() < before + 3; ++i) nap(0.02);
  kill(first, SIGINT);
  EXPECT_EQ(finish(first, 30), 130) << slurp(dir + "/first.err");
  // The second client's STOP never reached the board, and no poll went unanswered.
  std::string first_err = slurp(dir + "/first.err");
  EXPECT_EQ(first_err.find("MS STOP"), std::string::npos) << first_err;
  EXPECT_EQ(first_err.find("no record"), std::string::npos) << first_err;
  EXPECT_GE(rows(csv, false).size(), 5u);

  EXPECT_EQ(run("zebctl", {port, "id"}, "after"), 0) << slurp(dir + "/after.err");
}

// The melting of indium from 130 C at 10 K/min, with the set-up of the calibration's programs.
const char kMelt[] =
    "PA 15\nPB 0\nPC 0\nCODE 28 0.05\nFILTER 0.02\nTP0\nPROGRAM\nMEASUREON\nRATE 40 K/min\n"
    "TO 130\nHOLD 60 s\nRATE 10 K/min\nTO 175\nPOWER 0\nMEASUREOFF\n";

// A column of a peaks CSV in the row of its largest endothermic peak (the most negative area).
double cell(const std::string &csv_text, const std::string &column) {
  std::istringstream in(csv_text);
  std::string header, line;
  std::getline(in, header);
  auto field = [&](const std::string &row, const std::string &name) -> double {
    std::istringstream h(header), l(row);
    std::string n, v;
    while (std::getline(h, n, ',') && std::getline(l, v, ','))
      if (n == name) return v.empty() ? NAN : std::stod(v);
    return NAN;
  };
  std::string best;
  while (std::getline(in, line))
    if (best.empty() || field(line, "area_K_s") < field(best, "area_K_s")) best = line;
  return best.empty() ? NAN : field(best, column);
}

// T1's rate over the rows with the set-point between lo and hi, K/min.
double T1_rate(const std::vector<zeb::Row> &rows, double lo, double hi) {
  double n = 0, mt = 0, my = 0, stt = 0, sty = 0;
  for (const zeb::Row &r : rows)
    if (r.setpoint > lo && r.setpoint < hi) n += 1, mt += r.t_s, my += r.T1;
  mt /= n, my /= n;
  for (const zeb::Row &r : rows)
    if (r.setpoint > lo && r.setpoint < hi)
      stt += (r.t_s - mt) * (r.t_s - mt), sty += (r.t_s - mt) * (r.T1 - my);
  return 60 * sty / stt;
}

// Over a port whose board runs 25 times faster than real time, the rows carry the board's own
// time: the onset and the heating rate are those of the run on the virtual clock. (At 100 times a
// host held up for half a second on a loaded machine lets the board's 50 s keep-alive lapse,
// which withdraws the heater: a real hazard of a sped-up port, not one of the time axis; at 25
// times it takes a stall of two seconds.)
class ZebctlOnFastPty : public ZebctlOnPty {
 protected:
  const char *speed() const override { return "25"; }
};

TEST_F(ZebctlOnFastPty, BoardTimeGivesTheSamePeaksAsTheVirtualClock) {
  std::ofstream(dir + "/melt.zeb") << kMelt;
  std::string pty_csv = dir + "/pty.csv", run_csv = dir + "/run.csv";
  ASSERT_EQ(run("zebctl", {port, "run", dir + "/melt.zeb", "--csv", pty_csv}, "ctl"), 0)
      << slurp(dir + "/ctl.err");
  ASSERT_EQ(run("zeb-sim", {"--run", dir + "/melt.zeb", "--csv", run_csv, "--noise", "0"}, "run"),
            0)
      << slurp(dir + "/run.err");
  double pty_onset = cell(slurp(dir + "/pty.peaks.csv"), "onset_T1_C");
  double run_onset = cell(slurp(dir + "/run.peaks.csv"), "onset_T1_C");
  ASSERT_TRUE(std::isfinite(pty_onset)) << slurp(dir + "/ctl.out") << slurp(pty_csv);
  ASSERT_TRUE(std::isfinite(run_onset)) << slurp(dir + "/run.out");
  EXPECT_NEAR(pty_onset, run_onset, 0.3);
  EXPECT_NEAR(cell(slurp(dir + "/pty.peaks.csv"), "area_K_s"),
              cell(slurp(dir + "/run.peaks.csv"), "area_K_s"), 0.5);
  EXPECT_NEAR(T1_rate(rows(pty_csv), 135, 150), 10, 0.2);
  EXPECT_NEAR(T1_rate(rows(run_csv), 135, 150), 10, 0.2);
  // The host's clock stays in its own column, some 25 times slower than the board's.
  std::vector<zeb::Row> r = rows(pty_csv);
  EXPECT_GT(r.back().t_s / r.back().host_t_s, 12);
}

// The sensitivity calibration on indium, tin and zinc, then tin runs of two masses: the heat of
// fusion in J/g whatever the mass, and read back from the CSV's metadata by analyse.
TEST_F(Tools, HeatOfFusionFromASensitivityCalibration) {
  std::string sens = dir + "/sens.csv";
  ASSERT_EQ(run("zeb-sim",
                {"--calibrate", "indium,tin,zinc", "--mass", "10", "--sensitivity", sens, "--yes",
                 "--flash", dir + "/flash"},
                "cal"),
            0)
      << slurp(dir + "/cal.err") << slurp(dir + "/cal.out");
  std::string file = slurp(sens);
  EXPECT_NE(file.find("T_C,sensitivity_K_s_per_J"), std::string::npos) << file;
  std::ofstream(dir + "/tin.zeb")
      << "PA 15\nPB 0\nPC 0\nCODE 28 0.05\nFILTER 0.02\nTP0\nPROGRAM\nMEASUREON\nRATE 20 K/min\n"
         "TO 205\nHOLD 60 s\nRATE 10 K/min\nTO 255\nPOWER 0\nMEASUREOFF\n";
  for (const char *mass : {"12.3", "4.7"}) {
    SCOPED_TRACE(mass);
    std::string csv = dir + "/tin" + mass + ".csv";
    ASSERT_EQ(run("zeb-sim",
                  {"--run", dir + "/tin.zeb", "--sample", "tin", "--mass", mass, "--sensitivity",
                   sens, "--csv", csv, "--operator", "A. Tester", "--crucible", "Al2O3"},
                  "tin"),
              0)
        << slurp(dir + "/tin.err");
    EXPECT_NEAR(cell(slurp(dir + "/tin" + mass + ".peaks.csv"), "heat_J_g"), 60.2, 60.2 * 0.02)
        << slurp(dir + "/tin.out");
    std::string text = slurp(csv);
    for (const char *line : {"# sample: tin\n", "# operator: A. Tester\n", "# crucible: Al2O3\n",
                             "# board: ZEB1\n", "# tempslope: 1.000000\n", "# date: 20"})
      EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.find(std::string("# mass_mg: ") + mass + "\n"), std::string::npos);
    // analyse takes the mass and the sensitivity file from the metadata.
    ASSERT_EQ(run("zebctl", {"analyse", csv}, "an"), 0) << slurp(dir + "/an.err");
    std::string out = slurp(dir + "/an.out");
    size_t at = out.find("#1 heat ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NEAR(std::stod(out.substr(at + 8)), 60.2, 60.2 * 0.02) << out;
  }
  // Limits and a baseline of the user's choice re-evaluate the saved run.
  ASSERT_EQ(run("zebctl",
                {"analyse", dir + "/tin12.3.csv", "--from", "225", "--to", "245", "--baseline",
                 "sigmoid"},
                "lim"),
            0)
      << slurp(dir + "/lim.err");
  std::string lim = slurp(dir + "/lim.out");
  EXPECT_NE(lim.find("evaluated from 225.00 C to 245.00 C on T1, baseline sigmoid"),
            std::string::npos)
      << lim;
  size_t at = lim.find("#1 heat ");
  ASSERT_NE(at, std::string::npos) << lim;
  EXPECT_NEAR(std::stod(lim.substr(at + 8)), 60.2, 60.2 * 0.03) << lim;

  // A bad mass is a usage error; a missing or damaged sensitivity file fails, naming the line.
  std::ofstream(dir + "/damaged.csv") << "T_C,sensitivity_K_s_per_J\n156.6,50\n231.9,fifty\n";
  struct Case {
    const char *tool;
    std::vector<std::string> args;
    int status;
    const char *has;
  } cases[] = {
      {"zebctl", {"analyse", dir + "/tin12.3.csv", "--mass", "0"}, 2, "--mass"},
      {"zebctl", {"analyse", dir + "/tin12.3.csv", "--mass", "-3"}, 2, "--mass"},
      {"zeb-sim", {"--run", dir + "/tin.zeb", "--mass", "many"}, 2, "--mass"},
      {"zeb-sim",
       {"--calibrate", "tin,zinc", "--mass", "10,x", "--sensitivity", sens},
       2,
       "mass 'x'"},
      {"zebctl",
       {"analyse", dir + "/tin12.3.csv", "--sensitivity", dir + "/none.csv"},
       1,
       "cannot read the sensitivity file"},
      {"zebctl",
       {"analyse", dir + "/tin12.3.csv", "--sensitivity", dir + "/damaged.csv"},
       1,
       "damaged.csv: line 3: bad sensitivity 'fifty'"},
      {"zeb-sim", {"--run", dir + "/tin.zeb", "--sensitivity", dir + "/damaged.csv"}, 1, "line 3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(run(c.tool, c.args, "bad"), c.status);
    EXPECT_NE(slurp(dir + "/bad.err").find(c.has), std::string::npos) << slurp(dir + "/bad.err");
  }
}

// The sensitivity file named in a run's CSV is kept relative to the CSV, so the two can be moved
// together and analysed from anywhere: the J/g are still there, and zebctl says which file it
// took.
TEST_F(Tools, SensitivityFileTravelsWithTheCsv) {
  for (const char *sub : {"/lab", "/lab/cal", "/lab/runs"})
    ASSERT_TRUE(fs::create_directory(dir + sub));
  std::ofstream(dir + "/lab/cal/sens.csv") << "T_C,sensitivity_K_s_per_J\n150,50\n250,55\n";
  ASSERT_EQ(run("zeb-sim",
                {"--run", dir + "/short.zeb", "--sample", "indium", "--mass", "10", "--sensitivity",
                 dir + "/lab/cal/sens.csv", "--csv", dir + "/lab/runs/run.csv"},
                "run"),
            0)
      << slurp(dir + "/run.err");
  EXPECT_NE(slurp(dir + "/lab/runs/run.csv").find("# sensitivity: ../cal/sens.csv\n"),
            std::string::npos);
  fs::rename(dir + "/lab", dir + "/moved");
  ASSERT_EQ(run("zebctl", {"analyse", dir + "/moved/runs/run.csv"}, "an"), 0)
      << slurp(dir + "/an.err");
  std::string err = slurp(dir + "/an.err");
  EXPECT_NE(err.find(dir + "/moved/cal/sens.csv (beside the CSV)"), std::string::npos) << err;
  EXPECT_EQ(err.find("not there"), std::string::npos) << err;
  EXPECT_NE(slurp(dir + "/an.out").find("heats from a sample mass of 10 mg"), std::string::npos)
      << slurp(dir + "/an.out");
}

// Runs of one program at 5, 10 and 20 K/min: the rate table and the Kissinger fit, and the
// overlay plot; a run of another program among them is named as such.
TEST_F(Tools, CompareARateSeries) {
  std::vector<std::string> files;
  for (const char *rate : {"5", "10", "20"}) {
    std::string prog = dir + "/r" + rate + ".zeb", csv = dir + "/r" + rate + ".csv";
    std::ofstream(prog) << "PA 15\nPB 0\nPC 0\nCODE 28 0.05\nFILTER 0.02\nTP0\nPROGRAM\n"
                           "MEASUREON\nRATE 20 K/min\nTO 130\nHOLD 60 s\nRATE "
                        << rate << " K/min\nTO 175\nPOWER 0\nMEASUREOFF\n";
    ASSERT_EQ(run("zeb-sim", {"--run", prog, "--csv", csv}, "run"), 0) << slurp(dir + "/run.err");
    files.push_back(csv);
  }
  std::vector<std::string> args = {"compare"};
  args.insert(args.end(), files.begin(), files.end());
  args.insert(args.end(), {"--plot", dir + "/all.svg"});
  ASSERT_EQ(run("zebctl", args, "cmp"), 0) << slurp(dir + "/cmp.err");
  std::string out = slurp(dir + "/cmp.out");
  EXPECT_EQ(out.find("different programs"), std::string::npos) << out;
  EXPECT_NE(out.find("heating-rate series"), std::string::npos) << out;
  for (const char *rate : {"  5.00  ", "  10.00  ", "  20.00  "})
    EXPECT_NE(out.find(rate), std::string::npos) << rate << "\n" << out;
  EXPECT_NE(out.find("activation energy"), std::string::npos) << out;
  EXPECT_NE(out.find("R^2 "), std::string::npos) << out;
  std::string svg = slurp(dir + "/all.svg");
  EXPECT_NE(svg.find("r20.csv (20.0 K/min)"), std::string::npos);

  // A run of another program (a different hold) is named, and no rate series is made.
  std::ofstream(dir + "/other.zeb") << "PA 15\nPB 0\nPC 0\nCODE 28 0.05\nFILTER 0.02\nTP0\n"
                                       "PROGRAM\nMEASUREON\nRATE 20 K/min\nTO 130\nHOLD 90 s\n"
                                       "RATE 10 K/min\nTO 175\nPOWER 0\nMEASUREOFF\n";
  ASSERT_EQ(run("zeb-sim", {"--run", dir + "/other.zeb", "--csv", dir + "/other.csv"}, "run"), 0);
  ASSERT_EQ(run("zebctl", {"compare", files[0], dir + "/other.csv"}, "cmp"), 0);
  out = slurp(dir + "/cmp.out");
  EXPECT_NE(out.find("warning: these runs are of different programs"), std::string::npos) << out;
  EXPECT_EQ(out.find("heating-rate series"), std::string::npos) << out;
}

}  // namespace
