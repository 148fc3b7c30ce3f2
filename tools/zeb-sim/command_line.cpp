// The command line of zeb-sim on CLI11: one parser per mode (--stdio or --pty, --run,
// --calibrate), built from declarations of the options the modes share, so that each mode's help
// lists what that mode takes and nothing else is accepted.
#include <string.h>

#include <functional>

#include "emu_hook.h"
#include "options.h"
#include "tools/common/command_line.h"
#include "tools/common/live_option.h"
#include "tools/common/sample_options.h"

namespace zebsim {

namespace {

using zebcli::add_number;
using zebcli::not_empty;
using zebcli::number;
using zebcli::one_of;

CLI::Option *add_path(CLI::App &app, const std::string &name, const std::string &type,
                      std::string &to, const std::string &help) {
  return app.add_option(name, to, help)->type_name(type)->check(not_empty());
}

// The options more than one mode takes, each declared here once.

void add_image(CLI::App &app) {
  app.add_option_function<std::string>(
         "--image", [](const std::string &p) { use_image(p); },
         "run a board image (ELF, UF2 or .bin, RP2350 or RP2040) in the emulator instead of the "
         "built-in firmware; its flash store in DIR/flash.bin")
      ->type_name("FILE")
      ->check(not_empty());
  app.add_option_function<std::string>(
         "--engine", [](const std::string &e) { use_engine(e); },
         "the emulator of --image: unicorn (default, both chips) or rp2040js (RP2040 images, "
         "needs node and 'npm ci' in emu/)")
      ->type_name("unicorn|rp2040js")
      ->check(one_of({"unicorn", "rp2040js"}));
}

void add_board(CLI::App &app, int &board) {
  app.add_option_function<std::string>(
         "--board", [&board](const std::string &v) { board = v == "2" ? 2 : 1; },
         "board variant, whose offsets the thermocouple inputs carry; a DEVICE setting that does "
         "not match reads offset temperatures (default 1)")
      ->type_name("1|2")
      ->check(one_of({"1", "2"}));
}

void add_vcd(CLI::App &app, std::string &vcd) {
  add_path(app, "--vcd", "FILE", vcd, "dump the board's lines and converter codes to a VCD file");
}

// The simulated sample: its substance and its mass.
void add_sample(CLI::App &app, sim::Sample &sample, double &mass_mg) {
  app.add_option_function<std::string>(
         "--sample",
         [&sample](const std::string &v) {
           sample = v == "tin"         ? sim::Sample::Tin
                    : v == "zinc"      ? sim::Sample::Zinc
                    : v == "lead"      ? sim::Sample::Lead
                    : v == "aluminium" ? sim::Sample::Aluminium
                    : v == "none"      ? sim::Sample::None
                                       : sim::Sample::Indium;
         },
         "the sample in the furnace's crucible (default indium)")
      ->type_name("NAME")
      ->check(one_of({"indium", "tin", "lead", "zinc", "aluminium", "none"}));
  zebcli::add_mass(app, mass_mg, "the simulated sample's mass in mg (default 10)");
}

void add_poll(CLI::App &app, double &poll) {
  add_number(
      app, "--poll", "SECONDS", number(0.05, 45), [&poll](double v) { poll = v; },
      "poll interval in simulated seconds (default 1)");
}

// The converter noise of the simulated front end and its seed.
void add_noise(CLI::App &app, unsigned long long &seed, double &noise) {
  add_number(
      app, "--seed", "N", number(0, 1e18, true),
      [&seed](double v) { seed = static_cast<unsigned long long>(v); },
      "seed of the converter noise (default 1)");
  add_number(
      app, "--noise", "UNITS", number(0, 1), [&noise](double v) { noise = v; },
      "converter noise, standard deviation in front-end units (default 0.002; 0 for none)");
}

// The common error of both thermocouples is declared first: its callback runs first, so that
// --tc1-... and --tc2-... override it wherever they stand.
void add_tc(CLI::App &app, TcError &tc) {
  const char *group = "Thermocouple errors (a true T reads as T * (1 + GAIN) + OFFSET)";
  CLI::Validator offset = number(-kMaxTcOffsetC, kMaxTcOffsetC);
  CLI::Validator gain = number(-kMaxTcGain, kMaxTcGain);
  add_number(
      app, "--tc-offset", "C", offset, [&tc](double v) { tc.t1_offset_c = tc.t2_offset_c = v; },
      "the same offset for T1 and T2")
      ->group(group);
  add_number(
      app, "--tc-gain", "FRAC", gain, [&tc](double v) { tc.t1_gain = tc.t2_gain = v; },
      "the same gain error for T1 and T2")
      ->group(group);
  add_number(
      app, "--tc1-offset", "C", offset, [&tc](double v) { tc.t1_offset_c = v; },
      "offset of the sample thermocouple T1, degrees C (default 0)")
      ->group(group);
  add_number(
      app, "--tc1-gain", "FRAC", gain, [&tc](double v) { tc.t1_gain = v; },
      "gain error of T1, e.g. 0.01 for 1 % (default 0)")
      ->group(group);
  add_number(
      app, "--tc2-offset", "C", offset, [&tc](double v) { tc.t2_offset_c = v; },
      "offset of the furnace thermocouple T2")
      ->group(group);
  add_number(
      app, "--tc2-gain", "FRAC", gain, [&tc](double v) { tc.t2_gain = v; }, "gain error of T2")
      ->group(group);
  const char *cold = "The thermocouples' cold junction (the board's input terminals)";
  add_number(
      app, "--cold-junction", "C", number(kMinColdJunctionC, kMaxColdJunctionC, false, " C"),
      [&tc](double v) { tc.cold_junction_c = v; },
      "the terminals' temperature at power-up, -40 to 85 (default 25, where the firmware "
      "assumes it)")
      ->group(cold);
  add_number(
      app, "--cold-junction-drift", "K/h",
      number(-kMaxColdJunctionDrift, kMaxColdJunctionDrift, false, " K/h"),
      [&tc](double v) { tc.cold_junction_drift_k_per_h = v; },
      "the terminals warm (or cool) at this rate from power-up, as a warm board's do, and stay "
      "within -40 to 85 C (default 0)")
      ->group(cold);
}

// The faults; link noise only where the host link crosses a port.
void add_faults(CLI::App &app, FaultOptions &f, bool link_noise) {
  const char *group = "Faults (docs/faults.md tells what the firmware does in each)";
  std::string names;
  for (const FaultName &n : fault_names()) {
    if (!link_noise && !strcmp(n.name, "link-noise")) continue;
    char line[120];
    snprintf(line, sizeof line, "\n  %-16s %s", n.name, n.help);
    names += line;
  }
  app.add_option("--fault", f.faults, "switch a fault on; may be given more than once:" + names)
      ->type_name("NAME")
      ->group(group)
      ->check(CLI::Validator(
          [link_noise](std::string &v) {
            if (v == "link-noise" && !link_noise)
              return std::string("link-noise: not with --run (its host link is in-process)");
            for (const FaultName &n : fault_names())
              if (v == n.name) return std::string();
            return "unknown fault '" + zeb::quoted(v) + "' (see --help)";
          },
          "", ""));
  add_number(
      app, "--fault-at", "SECONDS", number(0, 1e9, false, " s"), [&f](double v) { f.at_s = v; },
      "board time at which the faults start (default 0)")
      ->group(group);
  if (link_noise)
    add_number(
        app, "--fault-seed", "N", number(0, 1e15, true),
        [&f](double v) { f.seed = static_cast<uint64_t>(v); }, "seed of the link noise (default 1)")
        ->group(group);
}

void port_app(CLI::App &app, Options &o) {
  app.description(
      "Usage: zeb-sim --stdio [options]\n"
      "       zeb-sim --pty PATH [options]\n"
      "       zeb-sim --run PROGRAM [run options]   (zeb-sim --run PROGRAM --help lists them)\n"
      "       zeb-sim --calibrate indium,tin,zinc [options]   (with --help: its options)\n"
      "Runs the ZEB firmware on a simulated board, with the simulated furnace behind its front "
      "end (at 25 C to begin with).");
  const char *port = "The board's USB serial port";
  CLI::Option *stdio = app.add_flag_callback(
                              "--stdio", [&o] { o.port = Port::Stdio; },
                              "stdin and stdout, raw bytes both ways (diagnostics on stderr); at "
                              "the end of stdin the board runs on for the linger time, then "
                              "zeb-sim exits")
                           ->group(port);
  CLI::Option *pty =
      app.add_option_function<std::string>(
             "--pty",
             [&o](const std::string &path) {
               o.port = Port::Pty;
               o.pty_path = path;
             },
             "a new pseudo-terminal, reachable through the symbolic link PATH; runs until SIGINT, "
             "SIGTERM, SIGHUP or SIGQUIT and removes the link at any end it can catch. A link "
             "left at PATH by a simulator that was killed is replaced; anything else at PATH is "
             "refused")
          ->type_name("PATH")
          ->check(not_empty())
          ->group(port);
  stdio->excludes(pty);
  app.set_help_flag("-h,--help", "this text");  // among the options, after the port
  add_path(app, "--flash", "DIR", o.flash_dir,
           "directory of the board's flash files, created when missing (default: ./flash); "
           "locked while the board runs, so a second simulator on it is refused; symbolic links "
           "in it are not followed");
  CLI::Option *speed = add_number(
      app, "--speed", "X", number(1, 1000), [&o](double v) { o.speed = v; },
      "run the clock X times faster than real time, 1 to 1000 (default 1)");
  CLI::Option *virt = app.add_flag("--virtual", o.virtual_clock,
                                   "unpaced virtual clock: runs as fast as it can and stands "
                                   "still while it waits for input; with --stdio and stdin from "
                                   "a file the run is fully deterministic");
  speed->excludes(virt);
  add_number(
      app, "--linger", "SECONDS", number(0, 1e6), [&o](double v) { o.linger_s = v; },
      "board time to run on after the end of stdin (default 1)");
  add_vcd(app, o.vcd_path);
  add_image(app);
  add_board(app, o.fault.board);
  add_faults(app, o.fault, true);
  add_tc(app, o.tc);
  add_sample(app, o.sample, o.mass_mg);
  app.final_callback([&o, &app] {
    zebcli::refuse_extras(app.remaining(), "", "");
    if (o.port == Port::None) throw zebcli::UsageError("give the port: --stdio or --pty PATH");
  });
}

void run_app(CLI::App &app, RunArgs &a) {
  app.description(
      "Usage: zeb-sim --run PROGRAM [options]\n"
      "Runs a program file on the simulated board and furnace, on the virtual clock as fast as it "
      "goes, and prints the simulated time, the wall time and their ratio.");
  app.footer(
      "At the end the peak table (baseline, onset, peak, area and direction of each transition "
      "on heating and on cooling, a freezing peak's undercooling) and the run report (how the run "
      "ended; per segment the ramp rate asked for "
      "and achieved and the lag of T2 behind the set-point) are printed on standard output. With "
      "--csv FILE.csv they are also written to FILE.peaks.csv and FILE.report.txt; the plot marks "
      "each onset and peak. An output that is the program or another output is refused (exit "
      "2); a file that cannot be written whole fails the run (exit 1).");
  add_path(app, "--run", "PROGRAM", a.program, "the program file to run")->required();
  app.add_option("--csv", a.csv, "one row per polled record")->type_name("FILE");
  app.add_option("--plot", a.plot, "SVG plot: temperatures against time, dT against T1")
      ->type_name("FILE");
  add_poll(app, a.poll);
  add_path(app, "--flash", "DIR", a.flash,
           "directory of the board's flash files, kept after the run and created when missing; "
           "locked for the run (default: a fresh private one in $TMPDIR, removed at the end)");
  add_vcd(app, a.vcd);
  add_number(
      app, "--max-time", "SECONDS", number(0, 1e9, false, " s"), [&a](double v) { a.max_time = v; },
      "stop the board after this much simulated time (default: none)");
  add_sample(app, a.sample, a.mass_mg);
  zebcli::add_sensitivity(app, a.sensitivity,
                          "the sensitivity calibration (from --calibrate --sensitivity): each "
                          "peak's heat in J/g from the sample's mass");
  zebcli::add_sample_info(app, a.info, false);
  add_board(app, a.board);
  add_noise(app, a.seed, a.noise);
  add_image(app);
  add_faults(app, a.fault, false);
  add_tc(app, a.tc);
  CLI::Option *live = app.add_option("--live", a.live, zebcli::kLiveHelp)
                          ->type_name("[ADDR:]PORT")
                          ->check(zebcli::live_address());
  add_number(
      app, "--speed", "X", number(1, 1000), [&a](double v) { a.speed = v; },
      "with --live: pace the run at X times real time, 1 to 1000, so that a person can follow it "
      "(default: as fast as it goes, as without --live)")
      ->needs(live);
}

void calibrate_app(CLI::App &app, CalArgs &a) {
  app.description(
      "Usage: zeb-sim --calibrate STANDARDS [options]\n"
      "Calibrates the temperature scale of the simulated board against melting standards (a "
      "comma-separated list of indium 156.6 C, tin 231.9 C, zinc 419.5 C). Each standard is put "
      "in the simulated furnace, preheated to 40 C below its melting point and run through it "
      "(20 K/min to 25 C below, a minute's hold, 10 K/min to 25 C above) in one board session. "
      "Each onset is taken on T1; one standard fits TEMPZERO, two or more TEMPSLOPE and "
      "TEMPZERO. The fit and each standard's residual before and after it are printed; a sound "
      "fit is sent (TEMPSLOPE, TEMPZERO), saved (SAVEPARAM) and checked (GETPARAMS) once the user "
      "agrees. A slope outside 0.8 to 1.25, a missing onset or a residual above 1 C refuses the "
      "fit and nothing is changed.");
  app.footer(
      "With --mass and --sensitivity FILE each standard's melting peak area is also measured "
      "against its mass and heat of fusion, and the sensitivity (K*s per J against temperature) "
      "is written to FILE for the J/g of later runs.\n"
      "Exit status: 0 applied or declined, 1 refused or failed, 2 usage error.");
  app.add_option("--calibrate", a.standards,
                 "the standards, e.g. indium,tin,zinc (also lead, aluminium, NAME:ONSET_C:HEAT_J_G "
                 "or @FILE; one not simulated melts nothing)")
      ->type_name("STANDARDS")
      ->required();
  app.add_option("--mass", a.masses,
                 "the standards' masses in mg: one for all or one per standard in the order given "
                 "(default: 10 each, unrecorded)")
      ->type_name("MG[,MG...]")
      ->check(not_empty());
  zebcli::add_sensitivity(app, a.sensitivity, "write the sensitivity calibration to FILE");
  app.add_flag("--yes", a.yes,
               "send and save without asking; without it and without a terminal on standard "
               "input nothing is sent");
  add_path(app, "--flash", "DIR", a.flash,
           "the board's flash directory, kept and locked for the run (default: a fresh private "
           "one in $TMPDIR, removed at the end)");
  add_poll(app, a.poll);
  add_board(app, a.board);
  add_noise(app, a.seed, a.noise);
  add_image(app);
  add_tc(app, a.tc);
}

// The mode is the one its option names, wherever it stands; the port is the default.
Mode mode_of(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--run") || !strncmp(argv[i], "--run=", 6)) return Mode::Run;
    if (!strcmp(argv[i], "--calibrate") || !strncmp(argv[i], "--calibrate=", 12))
      return Mode::Calibrate;
  }
  return Mode::Port;
}

}  // namespace

int parse_command_line(int argc, char **argv, CommandLine &c) {
  c.mode = mode_of(argc, argv);
  CLI::App app("", "zeb-sim");
  zebcli::set_up(app);
  app.allow_extras();
  const char *try_line = "zeb-sim --help";
  if (c.mode == Mode::Run) {
    run_app(app, c.run);
    try_line = "zeb-sim --run PROGRAM --help";
    app.final_callback([&app] { zebcli::refuse_extras(app.remaining(), "", " with --run"); });
  } else if (c.mode == Mode::Calibrate) {
    calibrate_app(app, c.cal);
    try_line = "zeb-sim --calibrate x --help";
    app.final_callback([&app] { zebcli::refuse_extras(app.remaining(), "", " with --calibrate"); });
  } else {
    port_app(app, c.port);
  }
  // --help anywhere asks for the mode's help, even where an option would take it for its value
  // (zeb-sim --run --help).
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(app.help().c_str(), stdout);
      return zebcli::kExitOk;
    }
  return zebcli::parse(app, argc, argv, "zeb-sim", try_line);
}

}  // namespace zebsim
