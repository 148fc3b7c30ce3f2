// zeb-sim --run: the host session, the board and the furnace in one process on the virtual clock.
#include "run_mode.h"

#include <stdio.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "client/analysis_output.h"
#include "client/run_files.h"
#include "client/run_metadata.h"
#include "client/sensitivity.h"
#include "client/session.h"
#include "emu_hook.h"
#include "fault_options.h"
#include "host/board.h"
#include "host/pacer.h"
#include "live/run_view.h"
#include "options.h"
#include "outputs.h"
#include "session.h"
#include "sim/vcd.h"
#include "sim_rig.h"
#include "tools/common/sim_transport.h"

namespace zebsim {

namespace {

int run_program(const RunArgs &a);

// The files the run reads and writes, as the command line names them.
void run_files(const RunArgs &a, std::vector<NamedPath> &inputs, std::vector<NamedPath> &outputs) {
  inputs.push_back({"--run", a.program});
  if (emulating()) inputs.push_back({"--image", image_path()});
  if (!a.csv.empty()) {
    outputs.push_back({"--csv", a.csv});
    outputs.push_back({"--csv's peak table", zeb::peaks_path_for(a.csv)});
    outputs.push_back({"--csv's report", zeb::report_path_for(a.csv)});
  }
  if (!a.plot.empty()) outputs.push_back({"--plot", a.plot});
  if (!a.vcd.empty()) outputs.push_back({"--vcd", a.vcd});
}

// The run with its files: the CSV is written as the records come and checked to its close, the
// plot, peak table and report once the run is over. false with the reason in err when a file
// could not be written whole.
bool run_with_files(zeb::Session &s, const zeb::Program &p, const zeb::RunOptions &o,
                    const zeb::RunFiles &f, zeb::RunResult &res, zeb::RunAnalysis &analysis,
                    std::string &err, const zeb::EvalSettings &e) {
  std::ofstream csv;
  zeb::RunOptions with_csv = o;
  if (!f.csv_path.empty()) {
    csv.open(f.csv_path, std::ios::binary | std::ios::trunc);
    if (!csv) {
      err = f.csv_path + ": cannot write";
      return false;
    }
    with_csv.csv = &csv;
  }
  res = s.run(p, with_csv);
  if (csv.is_open()) {
    csv.flush();
    bool flushed = csv.good();
    csv.close();  // sets failbit when the close fails
    if (!flushed || csv.fail()) {
      err = f.csv_path + ": writing failed (disk full?)";
      return false;
    }
  }
  analysis = zeb::analyse_rows(res.rows, zeb::report_inputs(res, p), e);
  return zeb::write_analysis(res.rows, analysis, f, err);
}

}  // namespace

int run_mode(const RunArgs &a) {
  std::string err;
  std::vector<NamedPath> inputs, outputs;
  run_files(a, inputs, outputs);
  if (!check_outputs(inputs, outputs, err)) {
    fprintf(stderr, "zeb-sim: %s\n", err.c_str());
    return kExitUsage;
  }
  // A run that does not get going leaves no empty files in the outputs' names.
  NewOutputs fresh(outputs);
  int status = run_program(a);
  if (status != kExitOk) fresh.forget_empty();
  return status;
}

namespace {

int run_program(const RunArgs &a) {
  std::string err;
  zeb::Program program;
  std::vector<std::string> errors;
  if (!zeb::load_program(a.program, program, errors)) {
    for (const std::string &e : errors) fprintf(stderr, "zeb-sim: %s\n", e.c_str());
    return kExitFailure;
  }

  // The page is up before the board, so that it says it waits for the run.
  live::RunView view;
  if (!a.live.empty() && !view.start(a.live, "zeb-sim", stderr, err)) {
    fprintf(stderr, "zeb-sim: --live %s: %s\n", a.live.c_str(), err.c_str());
    return kExitFailure;
  }
  sim::Pacer pacer(a.speed);

  sim::FurnaceParams fp = rig_params(a.board, a.seed, a.noise, a.tc);
  fp.sample = a.sample;
  fp.sample_g = a.mass_mg / 1000.0;
  zeb::EvalSettings e;
  e.mass_mg = a.mass_mg;
  if (!a.sensitivity.empty()) {
    if (!zeb::read_sensitivity_file(a.sensitivity, e.sensitivity, err)) {
      fprintf(stderr, "zeb-sim: %s\n", err.c_str());
      return kExitFailure;
    }
    e.has_sensitivity = true;
  }
  SimRig rig(fp);
  int status = rig.use_flash(a.flash, "zeb-run-");
  if (status != kExitOk) return status;
  sim::Board &b = sim::board();
  sim::VcdWriter vcd;
  if (!a.vcd.empty() && !vcd.open(a.vcd, b, &rig.fe)) {
    fprintf(stderr, "zeb-sim: --vcd %s: cannot write the file\n", a.vcd.c_str());
    return kExitUsage;
  }

  auto wall0 = std::chrono::steady_clock::now();
  rig.boot();
  if (!rig.booted()) return kExitFailure;
  // The faults start when the board's clock reaches their time.
  if (!a.fault.faults.empty())
    rig.rig.at((uint64_t)(a.fault.at_s * 1e6),
               [&a](sim::Rig &r) { apply_faults(a.fault, r.furnace.p, r.fe); });
  if (a.speed > 0) pacer.attach(b);
  std::unique_ptr<zeb::Transport> t = make_transport(rig.link);
  zeb::Session s(a.live.empty() ? *t : view.tap(*t), &std::cerr);
  s.lines(0.5);  // the start-up line
  if (a.board == 2 && !s.command(254, 2)) {
    fprintf(stderr, "zeb-sim: the board did not take DEVICE 2\n");
    status = kExitFailure;
  }
  zeb::RunResult res;
  zeb::RunAnalysis analysis;
  if (status == kExitOk) {
    zeb::SampleInfo info = a.info;
    info.sample = sim::material(a.sample).name;
    info.mass_mg = a.sample == sim::Sample::None ? NAN : a.mass_mg;
    info.sensitivity_path = a.sensitivity;
    info.csv_path = a.csv;
    e.meta = zeb::run_metadata(s, a.program, program, info);
    zeb::RunOptions o;
    o.poll_s = a.poll;
    o.max_time_s = a.max_time;
    o.interrupted = SimRig::interrupted;
    o.csv_preamble = e.meta.lines();
    zeb::RunFiles f{a.csv, a.plot, a.program};
    view.begin(a.program);
    if (!run_with_files(s, program, o, f, res, analysis, err, e)) {
      fprintf(stderr, "zeb-sim: %s\n", err.c_str());
      status = kExitFailure;
    }
    view.end(analysis);
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  double simulated = b.now_us / 1e6;
  if (status == kExitOk) {
    std::string not_followed = zeb::not_followed_text(analysis.report);
    fprintf(stderr,
            "zeb-sim: run %s: simulated %.1f s (%.1f min), wall %.2f s, %.0fx real time, "
            "%zu records%s%s\n",
            zeb::to_string(res.end), simulated, simulated / 60, wall,
            wall > 0 ? simulated / wall : 0.0, res.rows.size(), not_followed.empty() ? "" : "; ",
            not_followed.c_str());
    fputs(zeb::render_analysis(analysis).c_str(), stdout);
    // The board's temperature scale as it stands after the run: the default one leaves the
    // thermocouple polynomial's error (and the terminals' temperature) in every figure above.
    // Asked past the live view's tap, whose page shows the run's records only.
    zeb::Session quiet(*t, nullptr);
    zeb::Record cal;
    if (res.end != zeb::RunEnd::NoAnswer && quiet.poll(cal) && cal.tempslope == 1.0 &&
        cal.tempzero == 0.0)
      fputs(
          "Uncalibrated: the board's temperature calibration is the default (TEMPSLOPE 1, "
          "TEMPZERO 0), so the temperatures carry the thermocouple conversion's error (indium "
          "reads about 3 K high); zeb-sim --calibrate indium,tin,zinc --flash DIR fits it.\n",
          stdout);
    if (res.end == zeb::RunEnd::NoAnswer) {
      fprintf(stderr, "zeb-sim: %s\n", res.error.c_str());
      status = kExitFailure;
    }
    if (res.end == zeb::RunEnd::Interrupted) status = 130;
  }
  rig.unwire();
  if (!vcd.close()) {
    fprintf(stderr, "zeb-sim: --vcd %s: writing failed (disk full?)\n", a.vcd.c_str());
    if (status == kExitOk) status = kExitFailure;
  }
  if (!a.live.empty()) {
    fflush(stdout);
    view.linger(SimRig::interrupted);
  }
  return board_exit_status(status);
}

}  // namespace

}  // namespace zebsim
