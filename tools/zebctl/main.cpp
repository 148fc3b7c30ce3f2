// zebctl: the host client for a ZEB board on a serial port (or zeb-sim's pseudo-terminal).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <math.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "analysis_commands.h"
#include "client/analysis_output.h"
#include "client/board_clock.h"
#include "client/csv.h"
#include "client/protocol.h"
#include "client/run_files.h"
#include "client/run_metadata.h"
#include "client/sensitivity.h"
#include "client/serial_port.h"
#include "client/session.h"
#include "client/text.h"
#include "command_line.h"
#include "live/run_view.h"

namespace {

const int kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitInterrupted = 130;

volatile sig_atomic_t g_interrupted = 0;
void on_signal(int) { g_interrupted = 1; }

void print_record(const zeb::Record &r) {
  printf("T1 %.4f T2 %.4f dT %.4f set-point %.4f error %.4f aux %.4f heater %.5f\n", r.T1(), r.T2(),
         r.dT(), r.setpoint(), r.error(), r.aux(), r.heater());
  printf("segment code %d value %g rate %g K/min recording %d save %d running %d power %d\n",
         r.code(), r.paramdata, r.rate * 60e6, r.recording(), r.save_request(), r.running(),
         r.power());
  printf("tempzero %g tempslope %g tempparab %g pa %g pb %g pc %g inttime %g q0 %g\n", r.tempzero,
         r.tempslope, r.tempparab, r.pa, r.pb, r.pc, r.inttime, r.q0);
}

int no_answer(const zebctl::Args &a) {
  fprintf(stderr, "zebctl: %s: no answer from the board within %g s\n",
          zeb::quoted_path(a.port).c_str(), a.wait);
  return kExitFailure;
}

// A board that says nothing within the wait is not there (or not listening): a failure, so that
// a script never takes an empty answer for the board's. One that says more than any answer of a
// board's is not answering either: what came is cut, and that is a failure too.
int after_lines(zeb::Session &s, const std::vector<std::string> &lines, const zebctl::Args &a) {
  if (g_interrupted) return kExitInterrupted;
  if (lines.empty()) return no_answer(a);
  if (s.answer_cut()) {
    fprintf(stderr, "zebctl: %s: the answer was cut after %zu lines: no board answers that much\n",
            zeb::quoted_path(a.port).c_str(), lines.size());
    return kExitFailure;
  }
  return kExitOk;
}

// The lines the board sends within the wait, or up to the first that `until` accepts.
int print_lines(zeb::Session &s, const zebctl::Args &a,
                const std::function<bool(const std::string &)> &until = nullptr) {
  std::vector<std::string> lines = s.lines(a.wait, until);
  for (const std::string &l : lines) printf("%s\n", l.c_str());
  return after_lines(s, lines, a);
}

// The answer to a command the user typed: printed as it came, and a failure when the board refused
// it. A refusal is the board's last word on a command, so the wait ends there.
int print_answer(zeb::Session &s, const zebctl::Args &a, const std::string &what) {
  std::string refusal;
  std::vector<std::string> lines = s.lines(a.wait, zeb::is_refusal);
  for (const std::string &l : lines) {
    printf("%s\n", l.c_str());
    if (refusal.empty() && zeb::is_refusal(l)) refusal = l;
  }
  if (!refusal.empty()) {
    while (!refusal.empty() && refusal.back() == ' ') refusal.pop_back();
    fprintf(stderr, "zebctl: %s: the board refused %s: %s\n", zeb::quoted_path(a.port).c_str(),
            what.c_str(), refusal.c_str());
    return kExitFailure;
  }
  return after_lines(s, lines, a);
}

// What was printed must have reached standard output: a full disk or a closed pipe is a failure.
int finish_output(int status) {
  std::cout.flush();
  if (!std::cout || fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "zebctl: standard output: write failed\n");
    return status == kExitOk ? kExitFailure : status;
  }
  return status;
}

// Polls every --interval: a board that answers no poll is no board, as for the other commands;
// once records have come, a few missed ones in a row are borne. Nothing is written until the
// first record has come.
int cmd_poll(zeb::Session &s, zeb::SerialPort &port, const zebctl::Args &a) {
  if (!a.csv.empty() && !zeb::writable(a.csv)) {
    fprintf(stderr, "zebctl: %s: cannot write\n", zeb::quoted_path(a.csv).c_str());
    return kExitFailure;
  }
  std::ofstream file;
  std::ostream *out = &std::cout;
  double t0 = port.now(), next = t0;
  long got = 0;
  int misses = 0;
  zeb::BoardClock clock;
  for (long n = 0; (a.count == 0 || n < a.count) && !g_interrupted; ++n) {
    while (port.now() < next && !g_interrupted) port.wait(std::min(0.1, next - port.now()));
    if (g_interrupted) break;
    zeb::Record r;
    if (s.poll(r, a.wait)) {
      misses = 0;
      if (got++ == 0 && !a.csv.empty()) {
        file.open(a.csv, std::ios::binary | std::ios::trunc);
        out = &file;
      }
      if (got == 1) *out << zeb::csv_header();
      double host = port.now() - t0;
      *out << zeb::csv_row(zeb::make_row(r, clock.time_of(r, host), host)) << std::flush;
      if (!*out) break;
    } else if (g_interrupted) {
      break;
    } else if (got == 0) {
      return no_answer(a);
    } else if (++misses >= 3) {
      fprintf(stderr, "zebctl: %s: no record for 3 polls in a row\n",
              zeb::quoted_path(a.port).c_str());
      return kExitFailure;
    }
    next += a.interval;
  }
  if (file.is_open()) file.close();
  if (!*out) {
    fprintf(stderr, "zebctl: %s: write failed\n",
            a.csv.empty() ? "standard output" : zeb::quoted_path(a.csv).c_str());
    return kExitFailure;
  }
  return g_interrupted ? kExitInterrupted : kExitOk;
}

int cmd_run(zeb::Session &s, const zebctl::Args &a, live::RunView &view) {
  zeb::Program p;
  std::vector<std::string> errors;
  zeb::ProgramLimits limits;
  limits.max_rate_k_per_min = a.max_rate;
  limits.max_temp_c = a.max_temp;
  if (!zeb::load_program(a.program, p, errors, limits)) {
    for (const std::string &e : errors) fprintf(stderr, "zebctl: %s\n", e.c_str());
    return kExitFailure;
  }
  for (const std::string &w : p.warnings) fprintf(stderr, "zebctl: %s\n", w.c_str());
  zeb::EvalSettings e;
  e.mass_mg = a.mass;
  std::string err;
  if (!a.sensitivity.empty()) {
    if (!zeb::read_sensitivity_file(a.sensitivity, e.sensitivity, err)) {
      fprintf(stderr, "zebctl: %s\n", err.c_str());
      return kExitFailure;
    }
    e.has_sensitivity = true;
  }
  zeb::SampleInfo info = a.sample;
  info.mass_mg = a.mass;
  info.sensitivity_path = a.sensitivity;
  info.csv_path = a.csv;
  e.meta = zeb::run_metadata(s, a.program, p, info);
  zeb::RunOptions o;
  o.csv_preamble = e.meta.lines();
  o.poll_s = a.poll;
  o.max_time_s = a.max_time;
  o.interrupted = [] { return g_interrupted != 0; };
  o.keep_heat = a.keep_heat;
  zeb::RunFiles f{a.csv, a.plot, a.program};
  zeb::RunResult res;
  zeb::RunAnalysis analysis;
  view.begin(a.program);
  bool written = zeb::run_and_analyse(s, p, o, f, res, analysis, err, e);
  if (!res.rows.empty()) view.end(analysis);
  // The page shows the end until the user ends the tool, whatever the tool's status.
  struct Linger {
    live::RunView &v;
    bool on;
    ~Linger() {
      if (!on) return;
      fflush(stdout);
      v.linger([] { return g_interrupted != 0; });
    }
  } linger{view, !a.live.empty()};
  if (!written) {
    fprintf(stderr, "zebctl: %s\n", err.c_str());
    return kExitFailure;
  }
  fprintf(stderr, "zebctl: %s\n", zeb::run_summary(res, analysis.report).c_str());
  fputs(zeb::render_analysis(analysis).c_str(), stdout);
  if (res.end == zeb::RunEnd::NoAnswer) {
    fprintf(stderr, "zebctl: %s: %s\n", zeb::quoted_path(a.port).c_str(), res.error.c_str());
    return kExitFailure;
  }
  return res.end == zeb::RunEnd::Interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace

int run_command(int argc, char **argv);

int main(int argc, char **argv) { return finish_output(run_command(argc, argv)); }

int run_command(int argc, char **argv) {
  zebctl::Args a;
  int status = zebctl::parse_command_line(argc, argv, a);
  if (status >= 0) return status;
  if (a.command == "analyse") return zebctl::analyse(a);
  if (a.command == "compare") return zebctl::compare(a);
  std::string err;
  if (a.command == "run" &&
      !zeb::check_outputs({a.program}, zeb::output_paths(zeb::RunFiles{a.csv, a.plot, ""}), err)) {
    fprintf(stderr, "zebctl: run: %s\nTry 'zebctl --help'.\n", err.c_str());
    return kExitUsage;
  }

  // Caught from the start, so a Ctrl-C at any moment ends the run through the STOP path. No
  // SA_RESTART: a wait on the port must come back at once and let the loops see the flag.
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_signal;
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // The page is up before the port is opened, so that it says it waits for the run.
  live::RunView view;
  if (!a.live.empty() && !view.start(a.live, "zebctl", stderr, err)) {
    fprintf(stderr, "zebctl: --live %s: %s\n", zeb::quoted(a.live).c_str(), err.c_str());
    return kExitFailure;
  }
  zeb::SerialPort port;
  if (!port.open(a.port, err)) {
    fprintf(stderr, "zebctl: %s\n", err.c_str());
    return kExitFailure;
  }

  zeb::Session s(a.live.empty() ? static_cast<zeb::Transport &>(port) : view.tap(port), &std::cerr);
  // The one-shot commands give up their waits on Ctrl-C; run and calibrate see it at their own
  // points, where the board is stopped and its settings put back, which needs the answers.
  if (a.command != "run" && a.command != "calibrate")
    s.set_interrupted([] { return g_interrupted != 0; });
  if (a.command == "id") {
    s.command(CMD_ID, 0);
    return print_lines(s, a, zeb::is_identity);
  }
  if (a.command == "send") {
    port.send(zeb::encode_ms_line(a.text));
    return print_answer(s, a, "'" + zeb::quoted(a.text) + "'");
  }
  if (a.command == "params") {
    s.command(CMD_GETPARAMS, 0);
    return print_lines(s, a);
  }
  if (a.command == "frame") {
    if (static_cast<int>(a.code) == zeb::kCodePoll) {
      zeb::Record r;
      if (!s.poll(r, a.wait)) {
        if (g_interrupted) return kExitInterrupted;
        fprintf(stderr, "zebctl: %s: no record within %g s\n", zeb::quoted_path(a.port).c_str(),
                a.wait);
        return kExitFailure;
      }
      print_record(r);
      return kExitOk;
    }
    port.send(zeb::encode_frame(a.code, a.arg));
    return print_answer(
        s, a, "the frame " + zeb::format_double(a.code) + " " + zeb::format_double(a.arg));
  }
  if (a.command == "poll") return cmd_poll(s, port, a);
  if (a.command == "calibrate") return zebctl::calibrate(s, a, [] { return g_interrupted != 0; });
  return cmd_run(s, a, view);
}
