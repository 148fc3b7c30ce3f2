// Finding boards, and the simulated boards the workstation runs.
#include "station/boards.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "client/calibration_run.h"
#include "client/serial_port.h"
#include "client/session.h"
#include "client/text.h"
#include "src/protocol_defines.h"

namespace station {

namespace {

// How long a simulator gets to make its link, and to end after SIGTERM.
const double kSimStartS = 10, kSimStopS = 5;

void nap_ms(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

std::string first_line(const std::string &path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

}  // namespace

std::vector<std::string> candidate_ports(const std::string &dev_dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dev_dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind("ttyACM", 0) == 0 || n.rfind("zeb-", 0) == 0) out.push_back(dev_dir + "/" + n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string usb_serial_of(const std::string &port) {
  std::string name = port.substr(port.rfind('/') + 1);
  if (name.rfind("zeb-", 0) == 0) return name.substr(4);
  // /sys/class/tty/ttyACM0/device is the interface; its parent is the USB device.
  std::string serial = first_line("/sys/class/tty/" + name + "/device/../serial");
  return serial;
}

BoardInfo probe_board(const std::string &port) {
  BoardInfo b;
  b.port = port;
  b.usb_serial = usb_serial_of(port);
  zeb::SerialPort p;
  std::string err;
  if (!p.open(port, err)) {
    b.problem = err;
    return b;
  }
  zeb::Session s(p, nullptr);
  if (s.command(CMD_ID, 0.0))
    for (const std::string &l : s.lines(0.5))
      if (l.compare(0, 3, "MS ") == 0) {
        b.identity = l.substr(3);
        break;
      }
  if (b.identity.empty()) {
    b.problem = "no answer to ID: not a board, or a board that does not listen";
    return b;
  }
  b.calibration_known = zeb::read_temp_calibration(s, b.tempslope, b.tempzero);
  return b;
}

Simulators::~Simulators() {
  std::vector<std::string> ports;
  for (const BoardInfo &b : list()) ports.push_back(b.port);
  for (const std::string &p : ports) stop(p);
}

std::string Simulators::start(double speed, const std::string &sample, std::string &err) {
  if (!(speed >= 1 && speed <= 1000)) {
    err = "the speed must be from 1 to 1000";
    return "";
  }
  Sim sim;
  {
    std::lock_guard<std::mutex> l(m_);
    int n = ++made_;
    sim.port = dir_ + "/sim-" + std::to_string(n);
    sim.flash = dir_ + "/sim-flash-" + std::to_string(n);  // its calibration, kept across samples
  }
  sim.speed = speed;
  sim.sample = sample.empty() ? "indium" : sample;
  if (!launch(sim, NAN, err)) return "";
  std::lock_guard<std::mutex> l(m_);
  sims_.push_back(sim);
  return sim.port;
}

bool Simulators::launch(Sim &sim, double mass_mg, std::string &err) {
  char speed_text[32], mass_text[32];
  snprintf(speed_text, sizeof speed_text, "%g", sim.speed);
  std::vector<std::string> words = {zeb_sim_,  "--pty",   sim.port,   "--speed", speed_text,
                                    "--flash", sim.flash, "--sample", sim.sample};
  if (std::isfinite(mass_mg)) {
    snprintf(mass_text, sizeof mass_text, "%g", mass_mg);
    words.insert(words.end(), {"--mass", mass_text});
  }
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  unlink(sim.port.c_str());  // a link of an earlier simulator, which would pass for this one's
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The simulator ends with the workstation, however the workstation ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    err = "cannot start the simulator";
    return false;
  }
  struct stat st;
  for (int waited = 0; waited < kSimStartS * 1000; waited += 20) {
    if (lstat(sim.port.c_str(), &st) == 0) {
      sim.pid = pid;
      return true;
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      err = "the simulator '" + zeb::quoted_path(zeb_sim_) + "' ended at once (status " +
            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
      return false;
    }
    nap_ms(20);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  err = "the simulator made no port within " + std::to_string((int)kSimStartS) + " s";
  return false;
}

bool Simulators::change_sample(const std::string &port, const std::string &sample, double mass_mg,
                               std::string &err) {
  Sim sim;
  {
    std::lock_guard<std::mutex> l(m_);
    auto it =
        std::find_if(sims_.begin(), sims_.end(), [&](const Sim &s) { return s.port == port; });
    if (it == sims_.end()) {
      err = "no simulated board at that port";
      return false;
    }
    sim = *it;
  }
  stop(port);
  sim.sample = sample;
  if (!launch(sim, mass_mg, err)) return false;
  std::lock_guard<std::mutex> l(m_);
  sims_.push_back(sim);
  return true;
}

bool Simulators::stop(const std::string &port) {
  pid_t pid = 0;
  {
    std::lock_guard<std::mutex> l(m_);
    for (size_t i = 0; i < sims_.size(); ++i)
      if (sims_[i].port == port) {
        pid = sims_[i].pid;
        sims_.erase(sims_.begin() + i);
        break;
      }
  }
  if (pid == 0) return false;
  kill(pid, SIGTERM);
  for (int waited = 0; waited < kSimStopS * 1000; waited += 20) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    nap_ms(20);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return true;
}

std::vector<BoardInfo> Simulators::list() const {
  std::lock_guard<std::mutex> l(m_);
  std::vector<BoardInfo> out;
  for (const Sim &s : sims_) {
    BoardInfo b;
    b.port = s.port;
    b.usb_serial = "simulated-" + s.flash.substr(s.flash.rfind('-') + 1);
    b.simulated = true;
    b.speed = s.speed;
    b.sample = s.sample;
    out.push_back(b);
  }
  return out;
}

std::string Simulators::simulated_serial(const std::string &port) const {
  for (const BoardInfo &b : list())
    if (b.port == port) return b.usb_serial;
  return "";
}

}  // namespace station
