// zebctl analyse, compare and calibrate.
#include "analysis_commands.h"

#include <stdio.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "client/analysis_output.h"
#include "client/blank.h"
#include "client/calibration_run.h"
#include "client/compare.h"
#include "client/csv_read.h"
#include "client/run_files.h"
#include "client/run_metadata.h"
#include "client/sensitivity.h"
#include "client/svg_plot.h"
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

int usage(const std::string &cmd, const std::string &what) {
  fprintf(stderr, "zebctl: %s: %s\nTry 'zebctl --help'.\n", cmd.c_str(), what.c_str());
  return kExitUsage;
}

// The sensitivity file a CSV's metadata names, where it is found (said on stderr), or empty: the
// file the run used may not have travelled with its CSV, and then there are no J/g, said so.
std::string metadata_sensitivity(const std::string &csv, const zeb::Metadata &meta) {
  const std::string name = meta.get(zeb::meta::kSensitivity);
  zeb::NamedFile f = zeb::find_named_file(name, csv, meta.get(zeb::meta::kSensitivityHash));
  if (f.path.empty()) {
    fprintf(stderr,
            "zebctl: warning: the sensitivity file %s named in %s is not there: no J/g "
            "(give --sensitivity)\n",
            zeb::quoted_path(name).c_str(), zeb::quoted_path(csv).c_str());
    return "";
  }
  fprintf(stderr, "zebctl: the sensitivity file named in %s: %s (%s)\n",
          zeb::quoted_path(csv).c_str(), zeb::quoted_path(f.path).c_str(), f.where.c_str());
  if (f.other_contents)
    fprintf(stderr,
            "zebctl: warning: %s is not the sensitivity file the run used (its SHA-256 "
            "differs)\n",
            zeb::quoted_path(f.path).c_str());
  return f.path;
}

}  // namespace

int analyse(const Args &a) {
  std::string err;
  const std::string &csv = a.analysed;
  if (!a.plot.empty() && !zeb::check_outputs({csv}, {a.plot}, err)) return usage("analyse", err);
  std::vector<zeb::Row> rows;
  zeb::Metadata meta;
  if (!zeb::read_csv_file(csv, rows, err, &meta)) {
    fprintf(stderr, "zebctl: %s\n", err.c_str());
    return kExitFailure;
  }
  zeb::EvalSettings e;
  e.peaks.from_C = a.eval.from_C;
  e.peaks.to_C = a.eval.to_C;
  e.peaks.baseline = a.eval.baseline;
  e.peaks.threshold_K = a.eval.threshold_K;
  e.meta = meta;
  // The mass and the sensitivity file need not be given again when the file names them.
  e.mass_mg = a.mass;
  if (!std::isfinite(e.mass_mg) && meta.has(zeb::meta::kMass)) {
    double mg;
    if (!meta.number(zeb::meta::kMass, mg) || !(mg > 0)) {
      fprintf(stderr, "zebctl: %s: mass_mg '%s' in its metadata is not a mass; give --mass\n",
              zeb::quoted_path(csv).c_str(), zeb::quoted(meta.get(zeb::meta::kMass)).c_str());
      return kExitFailure;
    }
    e.mass_mg = mg;
  }
  std::string sens = a.sensitivity;
  if (sens.empty() && meta.has(zeb::meta::kSensitivity)) sens = metadata_sensitivity(csv, meta);
  if (!sens.empty()) {
    if (!zeb::read_sensitivity_file(sens, e.sensitivity, err)) {
      fprintf(stderr, "zebctl: %s\n", err.c_str());
      return kExitFailure;
    }
    e.has_sensitivity = true;
  }
  if (!a.blank.empty()) {
    std::vector<zeb::Row> blank, out;
    zeb::Metadata bmeta;
    if (!zeb::read_csv_file(a.blank, blank, err, &bmeta)) {
      fprintf(stderr, "zebctl: --blank: %s\n", err.c_str());
      return kExitFailure;
    }
    std::string rs = meta.get(zeb::meta::kProgramHash), bs = bmeta.get(zeb::meta::kProgramHash);
    if (!rs.empty() && !bs.empty() && rs != bs)
      fprintf(stderr, "zebctl: warning: the blank %s was run with another program file (%s)\n",
              zeb::quoted_path(a.blank).c_str(), bmeta.get(zeb::meta::kProgram).c_str());
    size_t unmatched = 0;
    if (!zeb::subtract_blank(rows, blank, out, unmatched, err)) {
      fprintf(stderr, "zebctl: --blank %s: %s\n", zeb::quoted_path(a.blank).c_str(), err.c_str());
      return kExitFailure;
    }
    if (unmatched)
      fprintf(stderr, "zebctl: warning: %zu rows beyond the blank's program left out\n", unmatched);
    rows.swap(out);
    e.blank = a.blank;
  }
  // A saved CSV does not tell how its session ended: the report reads the end from the rows.
  zeb::RunAnalysis an = zeb::analyse_rows(rows, zeb::ReportInputs(), e);
  fputs(zeb::render_analysis(an).c_str(), stdout);
  if (!a.plot.empty() && !zeb::write_analysis(rows, an, zeb::RunFiles{"", a.plot, csv}, err)) {
    fprintf(stderr, "zebctl: %s\n", err.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

int compare(const Args &a) {
  std::string err;
  if (!a.plot.empty() && !zeb::check_outputs(a.compared, {a.plot}, err))
    return usage("compare", err);
  std::vector<zeb::ComparedRun> runs;
  for (const std::string &path : a.compared) {
    zeb::ComparedRun r;
    r.path = path;
    if (!zeb::read_csv_file(path, r.rows, err, &r.meta)) {
      fprintf(stderr, "zebctl: %s\n", err.c_str());
      return kExitFailure;
    }
    zeb::evaluate_compared(r);
    runs.push_back(std::move(r));
  }
  fputs(zeb::render_comparison(runs).c_str(), stdout);
  if (!a.plot.empty()) {
    std::vector<zeb::OverlayRun> ov;
    for (const zeb::ComparedRun &r : runs) {
      std::string name = r.path;
      if (std::isfinite(r.rate_K_min)) {
        char buf[48];
        snprintf(buf, sizeof buf, " (%.1f K/min)", r.rate_K_min);
        name += buf;
      }
      ov.push_back({name, r.rows});
    }
    std::ofstream f(a.plot, std::ios::binary | std::ios::trunc);
    f << zeb::svg_overlay(ov, "dT against T1");
    f.close();
    if (!f) {
      fprintf(stderr, "zebctl: %s: cannot write\n", zeb::quoted_path(a.plot).c_str());
      return kExitFailure;
    }
  }
  return kExitOk;
}

int calibrate(zeb::Session &s, const Args &a, const std::function<bool()> &interrupted) {
  std::vector<zeb::Standard> standards;
  std::string err;
  if (!zeb::parse_standards(a.standards, standards, err, a.masses)) return usage("calibrate", err);
  // An hour of standards must not end in a file that cannot be written.
  if (!a.sensitivity.empty() && !zeb::writable(a.sensitivity)) {
    fprintf(stderr, "zebctl: %s: cannot write\n", zeb::quoted_path(a.sensitivity).c_str());
    return kExitFailure;
  }
  zeb::CalibrationHooks h;
  h.prepare = [&](const zeb::Standard &st) {
    char q[240];
    if (std::isfinite(st.mass_mg))
      snprintf(q, sizeof q,
               "Load %.3f mg of the %s standard (melts at %.2f C) into the sample crucible, close "
               "the furnace and press Enter (Ctrl-C gives up): ",
               st.mass_mg, st.name.c_str(), st.reference_C);
    else
      snprintf(q, sizeof q,
               "Load the %s standard (melts at %.2f C) into the sample crucible, close the "
               "furnace and press Enter (Ctrl-C gives up): ",
               st.name.c_str(), st.reference_C);
    return ask(q) && !interrupted();
  };
  h.consent = [&](const zeb::CalibrationResult &c) {
    fputs(zeb::render_calibration(c).c_str(), stdout);
    fflush(stdout);
    if (a.yes) return true;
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
  o.poll_s = a.poll;
  o.interrupted = interrupted;
  zeb::CalibrationResult c = zeb::run_calibration(s, standards, h, o);
  bool asked = c.outcome == zeb::CalOutcome::Applied || c.outcome == zeb::CalOutcome::Declined;
  fputs(asked ? (c.message + "\n").c_str() : zeb::render_calibration(c).c_str(), stdout);
  if (interrupted()) return kExitInterrupted;
  int status = asked ? kExitOk : kExitFailure;
  if (!a.sensitivity.empty()) {
    zeb::Sensitivity sens;
    if (!zeb::sensitivity_of(c, sens, err)) {
      fprintf(stderr, "zebctl: no sensitivity calibration: %s\n", err.c_str());
      return kExitFailure;
    }
    fputs(zeb::render_sensitivity(sens).c_str(), stdout);
    if (!zeb::write_sensitivity_file(a.sensitivity, sens, zeb::sensitivity_comment(c), err)) {
      fprintf(stderr, "zebctl: %s\n", err.c_str());
      return kExitFailure;
    }
    printf("sensitivity written to %s\n", zeb::quoted_path(a.sensitivity).c_str());
  }
  return status;
}

}  // namespace zebctl
