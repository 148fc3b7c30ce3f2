// zeb-soak: runs the board for many simulated days with a looping program and a polling host, and
// reports clock wraps, set-point jumps, heater permission and heap growth.
#include <stdio.h>

#include "sim/soak.h"
#include "tools/common/command_line.h"

// Bounded so that the end time in microseconds fits its 64-bit counter.
static const double kMaxDays = 36500;

int main(int argc, char **argv) {
  sim::SoakOptions opt;
  opt.days = 60;
  CLI::App app(
      "Runs the simulated board for many simulated days with a looping program and a "
      "polling host; reports clock wraps, set-point jumps, heater permission and heap "
      "growth. Exit status 0 when all held, 1 when not, 2 on a usage error.",
      "zeb-soak");
  zebcli::set_up(app);
  app.add_option_function<std::string>(
         "--days", [&opt](const std::string &v) { opt.days = zebcli::to_number(v); },
         "simulated days to run (default 60, at most 36500)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string &v) {
            double d = zebcli::to_number(v);
            if (zebcli::number(0, kMaxDays)(v).empty() && d > 0) return std::string();
            return "'" + zeb::quoted(v) + "' is not a number above 0 and up to 36500";
          },
          "", ""));
  app.add_flag_callback(
      "--near-wrap", [&opt] { opt.start_us = 4294967296000ull - 600000000ull; },
      "start the clocks ten minutes below the millisecond wrap");
  int status = zebcli::parse(app, argc, argv, "zeb-soak", "zeb-soak --help");
  if (status >= 0) return status;
  opt.progress = [](double d) { fprintf(stderr, "zeb-soak: %.0f days\n", d); };
  sim::SoakResult r = sim::run_soak(opt);
  printf("%s\n", r.summary().c_str());
  return r.ok() ? 0 : 1;
}
