// The options that describe a run's sample and how it is evaluated, shared by zebctl and
// zeb-sim, declared once so that both take them alike.
#pragma once

#include <cmath>
#include <string>

#include "client/peaks.h"
#include "client/run_metadata.h"
#include "tools/common/command_line.h"

namespace zebcli {

// A sample mass in mg: above 0, at most 10 g.
inline CLI::Validator mass() { return number(0.001, 10000, false, " mg"); }

inline void add_mass(CLI::App &app, double &mg, const std::string &help) {
  add_number(
      app, "--mass", "MG", mass(), [&mg](double v) { mg = v; }, help);
}

inline void add_sensitivity(CLI::App &app, std::string &path, const std::string &help) {
  app.add_option("--sensitivity", path, help)->type_name("FILE")->check(not_empty());
}

// What a lab notes of a run, written into the CSV's metadata lines. name_sample: whether
// --sample is the sample's name here (zeb-sim's --sample picks the simulated substance instead).
inline void add_sample_info(CLI::App &app, zeb::SampleInfo &s, bool name_sample) {
  if (name_sample)
    app.add_option("--sample", s.sample, "the sample's name, for the CSV's metadata")
        ->type_name("NAME");
  app.add_option("--crucible", s.crucible, "the crucible used, for the metadata")
      ->type_name("TEXT");
  app.add_option("--atmosphere", s.atmosphere, "the furnace atmosphere, for the metadata")
      ->type_name("TEXT");
  app.add_option("--operator", s.operator_name, "who ran it, for the metadata")->type_name("NAME");
  app.add_option("--note", s.note, "a note, for the metadata")->type_name("TEXT");
}

// The evaluation's own options: limits, baseline and threshold.
inline void add_evaluation(CLI::App &app, zeb::PeakOptions &o) {
  CLI::Option *from = add_number(
      app, "--from", "C", number(-273, 2000, false, " C"), [&o](double v) { o.from_C = v; },
      "lower integration limit on T1; with --to, each ramp through the limits is evaluated as "
      "one transition between them");
  CLI::Option *to = add_number(
      app, "--to", "C", number(-273, 2000, false, " C"), [&o](double v) { o.to_C = v; },
      "upper integration limit on T1");
  from->needs(to);
  to->needs(from);
  app.add_option_function<std::string>(
         "--baseline",
         [&o](const std::string &v) {
           o.baseline = v == "linear"    ? zeb::BaselineKind::Linear
                        : v == "sigmoid" ? zeb::BaselineKind::Sigmoid
                                         : zeb::BaselineKind::Auto;
         },
         "auto: a line through the quiet stretches around each peak (default); linear: a line "
         "between the limits (the smoothed dT at --from and --to); sigmoid: from the line before "
         "the peak to the line after it in proportion to the peak passed, for a baseline step")
      ->type_name("auto|linear|sigmoid")
      ->check(one_of({"auto", "linear", "sigmoid"}));
  add_number(
      app, "--threshold", "K", number(0.0001, 100, false, " K"),
      [&o](double v) { o.threshold_K = v; },
      "detection threshold on the smoothed deviation of dT from the baseline (default: 5 times "
      "the dT noise, at least 0.05 K)");
}

}  // namespace zebcli
