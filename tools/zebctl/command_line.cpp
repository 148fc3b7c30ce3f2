// The command line of zebctl on CLI11: the port, then one subcommand per thing to do with the
// board, each with its options; analyse needs no port.
#include "command_line.h"

#include <functional>

#include "tools/common/command_line.h"
#include "tools/common/live_option.h"
#include "tools/common/sample_options.h"

namespace zebctl {

namespace {

using zebcli::add_number;
using zebcli::not_empty;
using zebcli::number;

// The time the one-shot commands collect answers for.
void add_wait(CLI::App &cmd, Args &a,
              const char *help = "how long to collect answers (default 1); Ctrl-C ends it") {
  add_number(
      cmd, "--wait", "S", number(zeb::kWaitLimits), [&a](double v) { a.wait = v; }, help);
}

void add_poll(CLI::App &cmd, Args &a) {
  add_number(
      cmd, "--poll", "S", number(zeb::kPollLimits), [&a](double v) { a.poll = v; },
      "poll interval in seconds of the board's clock (default 1)");
}

// A command's usage line names the port before it, as it is typed.
class Help : public zebcli::Help {
 public:
  std::string make_usage(const CLI::App *app, std::string name) const override {
    std::string u = zebcli::Help::make_usage(app, name);
    size_t at = u.find("zebctl ");
    if (app->get_parent() && app->get_name() != "analyse" && app->get_name() != "compare" &&
        at != std::string::npos)
      u.insert(at + 7, "PORT ");
    return u;
  }
};

CLI::App *command(CLI::App &app, Args &a, const std::string &name, const std::string &help) {
  CLI::App *cmd = app.add_subcommand(name, help);
  cmd->callback([&a, name] { a.command = name; });
  cmd->allow_extras();
  return cmd;
}

}  // namespace

int parse_command_line(int argc, char **argv, Args &a) {
  CLI::App app(
      "Usage: zebctl PORT COMMAND [options]\n"
      "       zebctl analyse FILE.csv [--plot FILE.svg] [evaluation options]\n"
      "       zebctl compare A.csv B.csv ... [--plot FILE.svg]\n"
      "Talks to a ZEB board on the serial device PORT (115200 baud, raw). zebctl PORT COMMAND "
      "--help lists the command's options.",
      "zebctl");
  zebcli::set_up(app);
  app.formatter(std::make_shared<Help>());
  app.footer(
      "Exit status: 0 done, 1 failure (send and frame: also when the board refuses the command), "
      "2 usage error, 130 interrupted.");
  app.add_option("PORT", a.port, "the board's serial device, e.g. /dev/ttyACM0")
      ->check(not_empty());

  CLI::App *id = command(app, a, "id", "print the board's identity line");
  add_wait(*id, a);

  CLI::App *send = command(app, a, "send",
                           "send a text command as an \"MS\" line (e.g. \"RATE 10\") and print "
                           "what the board answers");
  send->add_option("TEXT", a.text, "the command")->required()->check(zebcli::command_text());
  add_wait(*send, a);

  CLI::App *frame =
      command(app, a, "frame", "send one binary frame and print the answer (a record for 24)");
  add_number(
      *frame, "CODE", "CODE", number(zeb::kCodeLimits), [&a](double v) { a.code = v; },
      "the command code")
      ->required();
  add_number(
      *frame, "ARG", "ARG", number(zeb::kArgLimits), [&a](double v) { a.arg = v; }, "its argument")
      ->required();
  add_wait(*frame, a);

  CLI::App *params = command(app, a, "params", "print the calibration report (GETPARAMS)");
  add_wait(*params, a);

  CLI::App *poll = command(app, a, "poll",
                           "poll records every S seconds, N times or until Ctrl-C; CSV rows to "
                           "FILE or to standard output");
  add_number(
      *poll, "--interval", "S", number(0.05, 86400, false, " s"),
      [&a](double v) { a.interval = v; }, "seconds between polls (default 1)");
  add_number(
      *poll, "--count", "N", number(1, 1e9, true),
      [&a](double v) { a.count = static_cast<long>(v); }, "polls to make (default: until Ctrl-C)");
  poll->add_option("--csv", a.csv, "the CSV file")->type_name("FILE")->check(not_empty());
  add_wait(*poll, a, "how long to wait for each record (default 1); Ctrl-C ends it");

  CLI::App *run = command(
      app, a, "run",
      "set up, load and start the program file, poll until it ends; Ctrl-C stops the board, "
      "turns the heater off (POWER 0) and completes the files; prints the peak table (baseline, "
      "onset, peak, area, direction of "
      "each transition on heating and on cooling, a freezing peak's undercooling) and the run "
      "report (end reason; per segment asked and "
      "achieved ramp rate, T2 lag)");
  run->add_option("PROGRAM", a.program, "the program file")->required()->check(not_empty());
  run->add_option("--csv", a.csv,
                  "one row per record; the peak table and the run report go beside it to "
                  "FILE.peaks.csv and FILE.report.txt")
      ->type_name("FILE")
      ->check(not_empty());
  run->add_option("--plot", a.plot, "SVG plot, onsets and peaks marked")
      ->type_name("FILE")
      ->check(not_empty());
  add_poll(*run, a);
  add_number(
      *run, "--max-time", "S", number(zeb::kMaxTimeLimits), [&a](double v) { a.max_time = v; },
      "stop the program after S seconds");
  run->add_flag("--keep-heat", a.keep_heat,
                "when the run is stopped (Ctrl-C, --max-time), leave the furnace regulating to the "
                "last set-point instead of turning the heater off with POWER 0");
  add_number(
      *run, "--max-rate", "K/MIN", number(0, 1e6, false, " K/min"),
      [&a](double v) { a.max_rate = v; },
      "warn of a RATE beyond this (default 30, what the simulated furnace follows)");
  add_number(
      *run, "--max-temp", "C", number(-300, 1e6, false, " C"), [&a](double v) { a.max_temp = v; },
      "warn of a TO or BACK beyond this (default 600, where the board cuts the heater)");
  run->add_option("--live", a.live, zebcli::kLiveHelp)
      ->type_name("[ADDR:]PORT")
      ->check(zebcli::live_address());
  zebcli::add_sample_info(*run, a.sample, true);
  zebcli::add_mass(*run, a.mass,
                   "the sample's mass in mg; with --sensitivity each peak's heat in J/g");
  zebcli::add_sensitivity(*run, a.sensitivity,
                          "the sensitivity calibration (from calibrate --sensitivity) for J/g");

  CLI::App *calibrate = command(
      app, a, "calibrate",
      "temperature calibration from melting standards, e.g. indium,tin,zinc (156.6, 231.9, "
      "419.5 C): asks you to load each one, runs it through its melting point, fits TEMPSLOPE "
      "and TEMPZERO from the onsets (one standard: TEMPZERO only), shows the fit and each "
      "standard's residual before and after it and, once you agree (or with --yes), sends and "
      "saves it (SAVEPARAM); an unsound fit is refused and nothing changes. With --mass and "
      "--sensitivity it also measures each standard's melting peak area against its mass and "
      "heat of fusion and writes the sensitivity (K*s per J against temperature) to FILE");
  calibrate
      ->add_option("STANDARDS", a.standards,
                   "comma-separated standards: indium, tin, lead, zinc, aluminium, your own as "
                   "NAME:ONSET_C:HEAT_J_G, or @FILE with one \"NAME ONSET_C HEAT_J_G\" a line")
      ->required();
  calibrate
      ->add_option("--mass", a.masses,
                   "mass of the standards in mg: one for all, or one per standard in the order "
                   "given (e.g. 10,12.3,9.8)")
      ->type_name("MG[,MG...]")
      ->check(zebcli::not_empty());
  zebcli::add_sensitivity(*calibrate, a.sensitivity,
                          "write the sensitivity calibration to FILE (needs --mass)");
  calibrate->add_flag("--yes", a.yes, "send and save the fit without asking");
  add_poll(*calibrate, a);

  CLI::App *analyse = command(app, a, "analyse",
                              "(no PORT) peak table and run report of a saved run; --plot "
                              "FILE.svg draws it with the peaks marked");
  analyse->add_option("FILE.csv", a.analysed, "the recorded run")->required()->check(not_empty());
  analyse->add_option("--plot", a.plot, "SVG plot, onsets and peaks marked")
      ->type_name("FILE")
      ->check(not_empty());
  zebcli::add_mass(*analyse, a.mass,
                   "the sample's mass in mg (default: the file's mass_mg metadata line)");
  zebcli::add_sensitivity(*analyse, a.sensitivity,
                          "the sensitivity calibration for J/g (default: the file's sensitivity "
                          "metadata line, when that file is there)");
  zebcli::add_evaluation(*analyse, a.eval);
  analyse
      ->add_option("--blank", a.blank,
                   "a run of the same program with empty crucibles: its dT, matched on the "
                   "program's set-point, is taken from the run's before the evaluation")
      ->type_name("FILE.csv")
      ->check(not_empty());

  CLI::App *compare = command(app, a, "compare",
                              "(no PORT) several saved runs side by side: each run's peaks, and "
                              "for runs of one program at different heating rates the onset and "
                              "peak against rate and, from three rates, the Kissinger activation "
                              "energy; --plot draws dT against T1 of every run");
  compare->add_option("FILES", a.compared, "the recorded runs (two or more)")
      ->required()
      ->expected(2, 1000)
      ->check(not_empty());
  compare->add_option("--plot", a.plot, "SVG overlay of dT against T1")
      ->type_name("FILE")
      ->check(not_empty());

  // What no command takes is named here, in the user's terms.
  app.allow_extras();
  app.final_callback([&a, &app] {
    std::vector<std::string> extra = app.remaining();
    std::string where;
    for (CLI::App *cmd : app.get_subcommands())
      if (extra.empty()) {
        extra = cmd->remaining();
        where = cmd->get_name() + ": ";
      }
    zebcli::refuse_extras(extra, where, "", a.command.empty());
    if (a.command.empty())
      throw zebcli::UsageError(a.port.empty() ? "give the port and a command"
                                              : "give a command after the port");
    bool offline = a.command == "analyse" || a.command == "compare";
    if (offline && !a.port.empty()) throw zebcli::UsageError(a.command + ": takes no port");
    if (a.command == "calibrate" && !a.sensitivity.empty() && a.masses.empty())
      throw zebcli::UsageError("calibrate: --sensitivity needs --mass");
    if (!offline && a.port.empty())
      throw zebcli::UsageError(a.command + ": give the port before the command");
  });
  return zebcli::parse(app, argc, argv, "zebctl", "zebctl --help");
}

}  // namespace zebctl
