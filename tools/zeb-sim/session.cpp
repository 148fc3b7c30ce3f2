// The simulator's run: flash directory, port, pacing, dump and the main loop around the firmware.
#include "session.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "emu_hook.h"
#include "fault_options.h"
#include "host/board.h"
#include "host/fd_link.h"
#include "host/pacer.h"
#include "node_engine.h"
#include "outputs.h"
#include "sim/rig.h"
#include "sim/vcd.h"

namespace zebsim {

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
  g_stop = 1;
  emu_interrupted = 1;
}

void install_signals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking wait for input must come back so that the loop sees the flag.
  // A closed terminal (SIGHUP) and SIGQUIT end the run as SIGINT and SIGTERM do, so that the
  // port's link goes with it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void complain(const std::string &what) { fprintf(stderr, "zeb-sim: %s\n", what.c_str()); }

}  // namespace

// The flash directory must be a directory the board can write; a missing one is made.
bool prepare_flash(const std::string &dir, sim::FlashLock &lock) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      complain("--flash " + dir + ": exists and is not a directory");
      return false;
    }
  } else if (errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      complain("--flash " + dir + ": cannot create the directory: " + ec.message());
      return false;
    }
  } else {
    complain("--flash " + dir + ": " + strerror(errno));
    return false;
  }
  if (access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
    complain("--flash " + dir + ": not writable: " + strerror(errno));
    return false;
  }
  std::string err;
  if (!lock.take(dir, err)) {
    complain("--flash " + dir + ": " + err);
    return false;
  }
  return true;
}

namespace {

// The port's symbolic link. A link into /dev/pts left by a simulator that was killed is replaced
// once its pseudo-terminal is gone or has been handed to someone else since; anything else at the
// path is the user's and stays.
bool make_link(const std::string &path, const std::string &target) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT && symlink(target.c_str(), path.c_str()) == 0) return true;
    complain("--pty " + path + ": cannot make the link: " + strerror(errno));
    return false;
  }
  if (!S_ISLNK(st.st_mode)) {
    complain("--pty " + path + ": exists and is not a symbolic link; left alone");
    return false;
  }
  std::string stale_target;
  if (!stale_pty_link(path, stale_target)) {
    complain("--pty " + path + ": a symbolic link to " +
             (stale_target.empty() ? std::string("something") : stale_target) +
             (stale_target.compare(0, 9, "/dev/pts/") == 0
                  ? ", a pseudo-terminal still open (another simulator?); left alone"
                  : ", not a simulator's pseudo-terminal; left alone"));
    return false;
  }
  // symlink() does not replace: the new link goes to a name of this process first, then over the
  // stale one in one step.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    complain("--pty " + path + ": cannot make the link: " + strerror(errno));
    unlink(tmp.c_str());
    return false;
  }
  fprintf(stderr, "zeb-sim: --pty %s: replaced the stale link to %s\n", path.c_str(),
          stale_target.c_str());
  return true;
}

// The link as the signal handlers see it: fixed buffers, filled before the handlers go in.
char g_link_path[4096];
char g_link_target[256];
volatile sig_atomic_t g_link_made = 0;

// Removes the link only while it still leads to this run's pty; safe in a signal handler.
void remove_link() {
  if (!g_link_made) return;
  g_link_made = 0;
  char buf[sizeof g_link_target];
  ssize_t n = readlink(g_link_path, buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = '\0';
  if (strcmp(buf, g_link_target) == 0) unlink(g_link_path);
}

// What the fatal signals did before: a sanitizer's report, or the default core.
const int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_before[sizeof kFatal / sizeof kFatal[0]];

// A crash takes the link with it, then the signal does what it did before.
void on_fatal(int sig) {
  remove_link();
  for (size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i)
    if (kFatal[i] == sig) sigaction(sig, &g_before[i], nullptr);
  raise(sig);
}

// Holds the link from its making to any end of the run: a return, exit(), a crash.
class PtyLink {
 public:
  bool make(const std::string &path, const std::string &target) {
    if (path.size() >= sizeof g_link_path || target.size() >= sizeof g_link_target) {
      complain("--pty " + path + ": the path is too long");
      return false;
    }
    snprintf(g_link_path, sizeof g_link_path, "%s", path.c_str());
    snprintf(g_link_target, sizeof g_link_target, "%s", target.c_str());
    static bool at_exit = false;
    if (!at_exit) at_exit = atexit(remove_link) == 0;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fatal;
    sa.sa_flags = SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    static bool caught = false;
    for (size_t i = 0; !caught && i < sizeof kFatal / sizeof kFatal[0]; ++i)
      sigaction(kFatal[i], &sa, &g_before[i]);
    caught = true;
    if (!make_link(path, target)) return false;
    g_link_made = 1;
    return true;
  }
  ~PtyLink() { remove_link(); }
};

}  // namespace

// A link at path into /dev/pts whose pseudo-terminal no longer exists, or was made anew after the
// link (its number reused by another program): the simulator that made the link is gone. target
// gets what the link leads to.
bool stale_pty_link(const std::string &path, std::string &target) {
  target.clear();
  struct stat ln;
  if (lstat(path.c_str(), &ln) != 0 || !S_ISLNK(ln.st_mode)) return false;
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return false;
  buf[n] = '\0';
  target = buf;
  const std::string dir = "/dev/pts/";
  if (target.compare(0, dir.size(), dir) != 0 || target.size() == dir.size() ||
      target.find_first_not_of("0123456789", dir.size()) != std::string::npos)
    return false;
  struct stat pts;
  if (stat(target.c_str(), &pts) != 0) return errno == ENOENT;
  // A pty's node is made when the pty is opened; one newer than the link is not the one linked.
  if (pts.st_ctim.tv_sec != ln.st_mtim.tv_sec) return pts.st_ctim.tv_sec > ln.st_mtim.tv_sec;
  return pts.st_ctim.tv_nsec > ln.st_mtim.tv_nsec;
}

int run_session(const Options &o) {
  std::vector<NamedPath> inputs, outputs;
  if (emulating()) inputs.push_back({"--image", image_path()});
  if (!o.vcd_path.empty()) outputs.push_back({"--vcd", o.vcd_path});
  std::string err;
  if (!check_outputs(inputs, outputs, err)) {
    complain(err);
    return kExitUsage;
  }
  sim::FlashLock lock;
  if (!prepare_flash(o.flash_dir, lock)) return kExitUsage;

  // From here every way out of the run is caught, so that the port's link never outlives it.
  install_signals();
  // The board of the variant given, with the furnace and its thermocouple errors from power-up.
  sim::RigOptions ro;
  ro.furnace = true;
  ro.furnace_params.device = o.fault.board;
  apply_tc_error(o.tc, ro.furnace_params);
  ro.furnace_params.sample = o.sample;
  ro.furnace_params.sample_g = o.mass_mg / 1000.0;
  ro.flash_dir = o.flash_dir;
  sim::Rig rig(ro);
  sim::Board &b = rig.board();
  sim::VcdWriter vcd;
  if (!o.vcd_path.empty() && !vcd.open(o.vcd_path, b, &rig.fe)) {
    complain("--vcd " + o.vcd_path + ": cannot write the file");
    return kExitUsage;
  }

  std::string slave;
  int master = -1;
  PtyLink port_link;
  std::unique_ptr<sim::FdLink> link;
  if (o.port == Port::Pty) {
    master = sim::open_pty_master(slave, err);
    if (master < 0) {
      complain("--pty: " + err);
      return kExitFailure;
    }
    link.reset(new sim::FdLink(master, master, true));
    // Watched before the link appears, so that no host's opening comes before the watch.
    if (!link->watch_slave(slave, err))
      complain("--pty: openings and closings shorter than a millisecond will be missed (" + err +
               ")");
    if (!port_link.make(o.pty_path, slave)) {
      link.reset();
      close(master);
      return kExitUsage;
    }
    fprintf(stderr, "zeb-sim: serial port %s -> %s\n", o.pty_path.c_str(), slave.c_str());
  } else {
    link.reset(new sim::FdLink(STDIN_FILENO, STDOUT_FILENO, false));
  }
  link->speed = o.virtual_clock ? 0.0 : o.speed;
  link->stop = &g_stop;

  SimFaults faults(o.fault);
  rig.use_link(faults.attach(rig, link.get()));
  sim::Pacer pacer(o.speed);
  if (!o.virtual_clock) pacer.attach(b);

  emu_input_blocks(o.virtual_clock);
  if (!board_boot()) {
    remove_link();
    return kExitFailure;
  }
  const uint64_t linger_us = (uint64_t)(o.linger_s * 1e6);
  // An image that never brings its USB port up never takes stdin, whose end then never comes: the
  // run ends once the start-up time, or the longer linger, has passed without the port.
  const uint64_t no_port_us = std::max(board_start_up_us(), linger_us);
  bool no_port = false;
  bool ending = false;
  uint64_t end_at = 0;
  while (!g_stop) {
    if (!board_pass()) break;
    if (o.port == Port::Stdio && board_port_down_us() >= no_port_us) {
      no_port = true;
      break;
    }
    if (o.port == Port::Stdio && board_drained(link->drained())) {
      if (!ending) {
        ending = true;
        end_at = b.now_us + linger_us;
      }
      if (b.now_us >= end_at && board_answered()) break;
    } else {
      ending = false;  // the emulated chip was still busy with the input: the linger starts again
    }
  }

  // The link goes first: a host that looks it up from now on finds nothing rather than a port
  // about to close.
  remove_link();
  board_shutdown();
  link->finish(1000000000);
  rig.unwire();
  b.on_advance.clear();
  int status = kExitOk;
  if (no_port) {
    char secs[32];
    snprintf(secs, sizeof secs, "%.1f", no_port_us / 1e6);
    complain(std::string("the emulated chip has not brought its USB port up in ") + secs +
             " s of board time: nothing on stdin can reach its firmware");
    status = kExitFailure;
  }
  if (!vcd.close()) {
    complain("--vcd " + o.vcd_path + ": writing failed (disk full?)");
    status = kExitFailure;
  }
  if (master >= 0) close(master);
  return board_exit_status(status);
}

}  // namespace zebsim
