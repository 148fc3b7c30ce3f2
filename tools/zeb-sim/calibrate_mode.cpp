// zeb-sim --calibrate: one simulated board session through every standard, then the fit.
#include "calibrate_mode.h"

#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "client/analysis_output.h"
#include "client/calibration_run.h"
#include "emu_hook.h"
#include "session.h"
#include "sim_rig.h"
#include "tools/common/sim_calibration.h"
#include "tools/common/sim_transport.h"

namespace zebsim {

namespace {

// The user's yes on the terminal; --yes stands for it; anything else is a no.
bool consent(bool yes, const zeb::CalFit &fit) {
  if (yes) return true;
  if (!isatty(STDIN_FILENO)) {
    fprintf(stderr, "zeb-sim: no terminal to ask and no --yes: nothing is sent\n");
    return false;
  }
  fprintf(stderr, "Send TEMPSLOPE %.6f and TEMPZERO %.6f to the board and save them? [y/N] ",
          fit.slope, fit.zero);
  char line[32];
  if (!fgets(line, sizeof line, stdin)) return false;
  return line[0] == 'y' || line[0] == 'Y';
}

}  // namespace

int calibrate_mode(const CalArgs &a) {
  std::string err;
  std::vector<zeb::Standard> standards;
  // The simulated standards weigh 10 mg unless told otherwise.
  std::string masses = a.masses.empty() && !a.sensitivity.empty() ? "10" : a.masses;
  if (!zeb::parse_standards(a.standards, standards, err, masses)) {
    fprintf(stderr, "zeb-sim: --calibrate: %s\n", err.c_str());
    return kExitUsage;
  }
  if (!a.sensitivity.empty() && !zeb::writable(a.sensitivity)) {
    fprintf(stderr, "zeb-sim: --sensitivity %s: cannot write\n", a.sensitivity.c_str());
    return kExitFailure;
  }

  SimRig rig(rig_params(a.board, a.seed, a.noise, a.tc));
  int status = rig.use_flash(a.flash, "zeb-cal-");
  if (status != kExitOk) return status;
  rig.boot();
  if (!rig.booted()) return kExitFailure;
  std::unique_ptr<zeb::Transport> t = make_transport(rig.link);
  zeb::Session s(*t, &std::cerr);
  s.lines(0.5);  // the start-up line
  if (a.board == 2 && !s.command(254, 2)) {
    fprintf(stderr, "zeb-sim: the board did not take DEVICE 2\n");
    status = kExitFailure;
  } else {
    zeb::CalibrationHooks h;
    auto prepare = zeb::sim_prepare(rig.furnace, s, *t);
    h.prepare = [&](const zeb::Standard &st) {
      fprintf(stderr, "zeb-sim: %s (%.1f C) in the furnace\n", st.name.c_str(), st.reference_C);
      return prepare(st);
    };
    h.consent = [&](const zeb::CalibrationResult &c) {
      fputs(zeb::render_calibration(c).c_str(), stdout);
      fflush(stdout);
      return consent(a.yes, c.fit);
    };
    zeb::RunOptions o;
    o.poll_s = a.poll;
    o.progress_every_s = 0;
    o.interrupted = SimRig::interrupted;
    zeb::CalibrationResult c = zeb::run_calibration(s, standards, h, o);
    // The fit was shown when consent was asked for.
    bool asked = c.outcome == zeb::CalOutcome::Applied || c.outcome == zeb::CalOutcome::Declined;
    fputs(asked ? (c.message + "\n").c_str() : zeb::render_calibration(c).c_str(), stdout);
    if (c.outcome == zeb::CalOutcome::Refused || c.outcome == zeb::CalOutcome::Failed)
      status = kExitFailure;
    if (SimRig::interrupted()) status = 130;
    if (!a.sensitivity.empty() && status != 130) {
      zeb::Sensitivity sens;
      if (!zeb::sensitivity_of(c, sens, err)) {
        fprintf(stderr, "zeb-sim: no sensitivity calibration: %s\n", err.c_str());
        status = kExitFailure;
      } else {
        fputs(zeb::render_sensitivity(sens).c_str(), stdout);
        if (!zeb::write_sensitivity_file(a.sensitivity, sens, zeb::sensitivity_comment(c), err)) {
          fprintf(stderr, "zeb-sim: %s\n", err.c_str());
          status = kExitFailure;
        } else {
          printf("sensitivity written to %s\n", a.sensitivity.c_str());
        }
      }
    }
  }
  rig.unwire();
  return board_exit_status(status);
}

}  // namespace zebsim
