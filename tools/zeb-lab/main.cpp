// zeb-lab: the lab's workstation in the browser: boards, programs, runs, history, evaluation,
// comparison, calibration and reports, over one archive of every run.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "station/station.h"
#include "tools/common/command_line.h"
#include "tools/common/live_option.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

const char kDescription[] =
    "The lab's workstation: a web server (loopback only unless told otherwise) whose pages start "
    "runs on a board or a simulated one and watch them, keep every run in one archive, and "
    "evaluate, compare and report them. Prints its address; runs until SIGINT or SIGTERM.";

}  // namespace

int main(int argc, char **argv) {
  station::Options o;
  CLI::App app(kDescription, "zeb-lab");
  app.add_option("--data", o.data_dir,
                 "the data folder: the archive, the token, the simulated boards' flash (default "
                 "$XDG_DATA_HOME/zeb, or ~/.local/share/zeb)")
      ->type_name("DIR")
      ->check(zebcli::not_empty());
  app.add_option("--db", o.db,
                 "the archive: an SQLite file, or postgresql://USER@HOST/DB for one that several "
                 "workstations share (default DATA/archive.db)")
      ->type_name("PATH|URL")
      ->check(zebcli::not_empty());
  app.add_option("--listen", o.listen,
                 "[ADDR:]PORT to serve on (default 127.0.0.1:8090; port 0 picks a free one). An "
                 "address other than loopback offers the workstation to the network: every change "
                 "then needs the token")
      ->type_name("[ADDR:]PORT")
      ->check(zebcli::live_address());
  app.add_option("--token-file", o.token_file,
                 "the token's file (default DATA/token, made at first start, readable by its owner "
                 "alone)")
      ->type_name("FILE")
      ->check(zebcli::not_empty());
  app.add_option("--zeb-sim", o.zeb_sim,
                 "the simulator for simulated boards (default: beside "
                 "zeb-lab)")
      ->type_name("FILE")
      ->check(zebcli::not_empty());
  app.add_option("--owner", o.owner,
                 "this workstation's name in a shared archive (default HOST:DATA): after a crash "
                 "it marks its own unfinished runs interrupted, no one else's")
      ->type_name("NAME")
      ->check(zebcli::not_empty());
  int status = zebcli::parse(app, argc, argv, "zeb-lab", "zeb-lab --help");
  if (status >= 0) return status;

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // SIGINT and SIGTERM wait blocked (in every thread started from here) until the main thread
  // sleeps for them: an idle workstation's main thread costs no wake-ups.
  sigset_t stop_signals, waiting;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop_signals, &waiting);
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGTERM);
  // A file grown past the process's limit is a failed write the archive reports (and the run
  // stops on), not the end of the server.
  signal(SIGXFSZ, SIG_IGN);
  station::Station s(o, stderr);
  std::string err;
  if (!s.start(err)) {
    fprintf(stderr, "zeb-lab: %s\n", err.c_str());
    return 1;
  }
  while (!g_stop) sigsuspend(&waiting);
  fprintf(stderr, "zeb-lab: ending: a run going on is stopped (STOP, POWER 0)\n");
  s.stop();
  return 0;
}
