// zebctl analyse and zebctl calibrate.
#include "analysis_commands.h"

#include <stdio.h>
#include <unistd.h>

#include "client/analysis_output.h"
#include "client/calibration_run.h"
#include "client/csv_read.h"
#include "client/run_files.h"
#include "client/text.h"

namespace zebctl {

namespace {

const int kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitInterrupted = 130;

bool ask(const std::string &question) {
  fputs(question.c_str(), stderr);
  fflush(stderr);
  char line[64];
  return fgets(line, sizeof line, stdin) != nullptr;
}

}  // namespace

int analyse(const std::string &csv, const std::string &plot) {
  std::string err;
  if (!plot.empty() && !zeb::check_outputs({csv}, {plot}, err)) {
    fprintf(stderr, "zebctl: analyse: %s\nTry 'zebctl --help'.\n", err.c_str());
    return kExitUsage;
  }
  std::vector<zeb::Row> rows;
  if (!zeb::read_csv_file(csv, rows, err)) {
    fprintf(stderr, "zebctl: %s\n", err.c_str());
    return kExitFailure;
  }
  // A saved CSV does not tell how its session ended: the report reads the end from the rows.
  zeb::RunAnalysis a = zeb::analyse_rows(rows);
  fputs(zeb::render_analysis(a).c_str(), stdout);
  if (!plot.empty() && !zeb::write_analysis(rows, a, zeb::RunFiles{"", plot, csv}, err)) {
    fprintf(stderr, "zebctl: %s\n", err.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

int calibrate(zeb::Session &s, const std::string &list, bool yes, double poll_s,
              const std::function<bool()> &interrupted) {
  std::vector<zeb::Standard> standards;
  std::string err;
  if (!zeb::parse_standards(list, standards, err)) {
    fprintf(stderr, "zebctl: calibrate: %s\n", err.c_str());
    return kExitUsage;
  }
  zeb::CalibrationHooks h;
  h.prepare = [&](const zeb::Standard &st) {
    char q[200];
    snprintf(q, sizeof q,
             "Load the %s standard (melts at %.1f C) into the sample crucible, close the "
             "furnace and press Enter (Ctrl-C gives up): ",
             st.name.c_str(), st.reference_C);
    return ask(q) && !interrupted();
  };
  h.consent = [&](const zeb::CalibrationResult &c) {
    fputs(zeb::render_calibration(c).c_str(), stdout);
    fflush(stdout);
    if (yes) return true;
    if (!isatty(STDIN_FILENO)) {
      fprintf(stderr, "zebctl: no terminal to ask and no --yes: nothing is sent\n");
      return false;
    }
    char q[160];
    snprintf(q, sizeof q,
             "Send TEMPSLOPE %.6f and TEMPZERO %.6f to the board and save them? [y/N] ",
             c.fit.slope, c.fit.zero);
    fputs(q, stderr);
    char line[32];
    return fgets(line, sizeof line, stdin) && (line[0] == 'y' || line[0] == 'Y');
  };
  zeb::RunOptions o;
  o.poll_s = poll_s;
  o.interrupted = interrupted;
  zeb::CalibrationResult c = zeb::run_calibration(s, standards, h, o);
  bool asked = c.outcome == zeb::CalOutcome::Applied || c.outcome == zeb::CalOutcome::Declined;
  fputs(asked ? (c.message + "\n").c_str() : zeb::render_calibration(c).c_str(), stdout);
  if (interrupted()) return kExitInterrupted;
  return asked ? kExitOk : kExitFailure;
}

}  // namespace zebctl
