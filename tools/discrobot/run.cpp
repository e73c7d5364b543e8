// The command line of discrobot: its options and commands, parsed and run
// on a session, with every failure turned into its line and exit status.
#include "run.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "codes.h"
#include "commands.h"
#include "session.h"

namespace {

using namespace cli;

// One text for the robot argument of each command that takes one, so their help cannot drift
// apart.
const char *const kRobotHelp =
    "the robot: its queue name, a unique part of it, or its number in discrobot list "
    "(may be left out when there is only one)";

// CLI11 writes each option straight into a field here, and Run hands the filled structure to
// Dispatch. Several commands share a field (load-drive and unload-printer both write move), which
// works because a run takes one command. What a field holds before parsing is its default, and
// capture_default_str copies that into the help.
struct Parsed {
  GlobalOptions global;
  StatusArgs status;
  OptionsArgs options;
  MoveArgs move;
  std::vector<std::string> move_places;
  double timeout_s = 900;
  ActionArgs action;
  PrinterSettingsArgs settings;
  PublishArgs publish;
  std::string robot;  // for commands that take only a robot
};

// Longest robot time a wait can be given: the host's millisecond clock is
// 32 bits wide.
constexpr double kMaxRobotSeconds = 4294967;

// A number of seconds as a user types it: finite and within [low, high].
// CLI11's own Range lets "nan" through, and a value out of range would be
// undefined once turned into milliseconds.
CLI::Validator SecondsWithin(double low, double high, bool zero_too, const std::string &what) {
  // Captured by value, since CLI11 keeps the validator and calls it while parsing, when these
  // parameters are gone. An empty answer accepts the text; any other answer is the error message.
  return CLI::Validator(
      [=](std::string &text) -> std::string {
        // strtod sets errno on a range error but does not clear it on success, so an old ERANGE
        // would make a good number look bad.
        errno = 0;
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // The whole text must be the number: "12s" leaves end at the s and is refused. An empty
        // text needs its own test, as end then equals both its start and its end.
        const bool number = !text.empty() && end == text.c_str() + text.size() && errno != ERANGE;
        // zero_too lets 0 in beside a range that starts above it: for --speed, 0 and 0.001 pass
        // but 0.0005 does not.
        if (number && std::isfinite(value) && ((zero_too && value == 0) || (value >= low && value <= high)))
          return {};
        return "takes " + what + ", not \"" + text + "\"";
      },
      "", "seconds");
}

CLI::Validator RobotSeconds() {
  // The upper limit times 1000 is 4294967000, just under the 32-bit maximum of 4294967295, so a
  // timeout that passes can be cast to milliseconds in Dispatch without overflow.
  return SecondsWithin(0, kMaxRobotSeconds, true, "robot seconds from 0 to 4294967");
}

// Registers a command whose own --help ends with the examples. The app owns the returned object;
// callers use the pointer only to add options.
CLI::App *Command(CLI::App &app, const std::string &name, const std::string &what,
                  const std::string &examples) {
  CLI::App *sub = app.add_subcommand(name, what);
  sub->footer("Examples:\n" + examples);
  return sub;
}

// Options every movement command has.
void MovementOptions(CLI::App *sub, Parsed &p) {
  sub->add_flag("--no-wait", p.move.no_wait,
                "return once the job has started; it goes on in a process of its own");
  sub->add_option("--retry", p.move.policy.retries,
                  "robot errors to clear (and let the job go on) before giving up")
      ->capture_default_str();
  sub->add_option("--timeout", p.timeout_s, "seconds of robot time to follow the job for")
      ->check(RobotSeconds())
      ->capture_default_str();
}

// The speed when --speed is not given; 0 means no slowing down. Watching runs at real pace even
// when the output is not a terminal, because that test comes first. Otherwise only a terminal
// without --json gets a slowed run: publish at 150 shows 20000 ms of recording in about 0.13 s,
// and another command at 20 takes 1 s for as much robot time.
double DefaultSpeed(const std::string &command, const Session &s, bool watch) {
  if (!s.virtual_time()) return 0;
  if (watch) return 1;
  if (!s.terminal() || s.json()) return 0;
  return command == "publish" ? 150 : 20;
}

// The commands once the command line is parsed, on a session set up.
int Dispatch(const std::string &chosen, Parsed &p, Session &session, Output &out) {
  // Each branch returns the command's exit status. Whatever matches none of them is taken for a
  // movement at the end, so a new command that is not a movement needs its branch above that
  // point.
  if (chosen == "list") return RunList(session, out);
  if (chosen == "status") return RunStatus(session, out, p.status);
  if (chosen == "info") return RunInfo(session, out, p.robot);
  if (chosen == "options") return RunOptions(session, out, p.options);
  if (chosen == "printer-settings") return RunPrinterSettings(session, out, p.settings);
  if (chosen == "publish") return RunPublish(session, out, p.publish);
  // clear-error declares its robot argument directly on p.action, while the group below copies it
  // from p.robot. Joining that group would overwrite the robot the user named with an empty
  // p.robot.
  if (chosen == "clear-error") {
    p.action.command = chosen;
    return RunAction(session, out, p.action);
  }
  if (chosen == "reset" || chosen == "cancel" || chosen == "tray" || chosen == "wait-printing" ||
      chosen == "print" || chosen == "check-discs") {
    p.action.command = chosen;
    p.action.robot = p.robot;
    return RunAction(session, out, p.action);
  }
  // The movements. The timeout was checked to fit the millisecond clock.
  p.move.command = chosen;
  p.move.policy.timeout_ms = static_cast<uint32_t>(p.timeout_s * 1000);
  if (chosen == "move") {
    // The parser has made sure of two or three words, and the last two are FROM and TO. "move
    // USB002 right left" gives robot USB002, from right, to left; "move right left" leaves the
    // robot empty, as when another command is given none.
    if (p.move_places.size() == 3) p.move.robot = p.move_places[0];
    p.move.from = p.move_places[p.move_places.size() - 2];
    p.move.to = p.move_places.back();
  }
  return RunMove(session, out, p.move);
}

// What a run refuses when its caller contains it (HostOptions::contained).
void CheckContained(const GlobalOptions &g, const std::string &chosen, const Parsed &p) {
  // Throws, so the first forbidden option ends the check, and Run calls this before it builds the
  // Session.
  auto refuse = [](const std::string &what) {
    throw Failure(kExitUsage, what + " is not available in a contained run (simulator, virtual time, one process)");
  };
  if (g.no_sim) refuse("--no-sim");
  if (g.realtime) refuse("--realtime");
  if (chosen == "publish" && !p.publish.record_cmd.empty()) refuse("--record-cmd");
}

int Run(int argc, char **argv, std::ostream &out_stream, std::ostream &err_stream, const HostOptions &host) {
  CLI::App app{"discrobot: drive disc-publishing robots from the shell, or their simulator."};
  app.name("discrobot");
  // Set before the commands are added, because CLI11 subcommands inherit it on creation. It lets
  // the program's own options follow the command, so "discrobot list --json" means the same as
  // "discrobot --json list".
  app.fallthrough();
  // No command is a parse error, and more than one is never accepted, so Dispatch gets exactly one
  // name.
  app.require_subcommand(1);
  app.footer(
      "Without robots on this machine every command runs on the built-in simulator, on virtual time.\n"
      "Exit status: 0 done; 2 bad command line; 3 no such robot; 4 scenario, log or trace file "
      "unusable;\n5 the library refused the call; 6 the robot stopped in an error; 7 timed out; "
      "130 interrupted.\n"
      "Examples:\n"
      "  discrobot list\n"
      "  discrobot publish\n"
      "  discrobot --sim my-robots.json status 2 --watch\n"
      "  discrobot --json load-drive USB002 --from left");
  Parsed p;
  GlobalOptions &g = p.global;
  // The file name is optional, so an empty scenario_file cannot tell a bare --sim from no --sim.
  // The callback records that the option was there, and the clash with --no-sim below is tested on
  // that.
  app.add_option("--sim", g.scenario_file,
                 "run on the simulator, with this scenario (JSON; none: the built-in one)")
      ->expected(0, 1)
      ->each([&](const std::string &) { g.sim_given = true; })
      ->type_name("[SCENARIO.json]");
  app.add_flag("--no-sim", g.no_sim, "use this machine's spooler even when it lists no printer");
  app.add_flag("--realtime", g.realtime, "run the simulator on the real clock instead of virtual time");
  app.add_option("--log", g.log_file, "write the library's log to this file")->type_name("FILE");
  app.add_option("--log-level", g.log_level, "log level 1 (errors) to 5 (every poll)")
      ->check(CLI::Range(1, 5))
      ->type_name("N")
      ->capture_default_str();
  app.add_flag("--json", g.json, "machine-readable output: one JSON object per line");
  app.add_option("--trace", g.trace_file, "write the run's timeline here (Chrome trace-event JSON)")
      ->type_name("FILE");
  app.add_option("--speed", g.speed,
                 "on virtual time, robot seconds per real second (0: as fast as possible); "
                 "chosen by command when not given")
      ->check(SecondsWithin(0.001, 1e6, true, "0 or robot seconds per real second from 0.001 to 1000000"))
      ->type_name("N");
  app.add_option("--drive", g.drive, "the recorder's device, whose tray a real robot's jobs open and close")
      ->type_name("DEVICE");
  app.add_option("--sim-registry", g.sim_registry,
                 "keep the simulator's Windows registry in this file across runs")
      ->type_name("FILE");

  std::string chosen;
  // For commands whose one positional is the robot. They all write p.robot, which Dispatch gives
  // to info directly and copies into p.action for the others.
  auto robot_only = [&](CLI::App *sub) { sub->add_option("robot", p.robot, kRobotHelp); };

  auto *list = Command(app, "list", "the robots found: model, state, input and output bins",
                       "  discrobot list\n  discrobot --json list");
  (void)list;
  auto *status = Command(app, "status", "a robot's state, error, trays, arm, bins and counters",
                         "  discrobot status\n  discrobot status USB002 --watch\n"
                         "  discrobot --sim cover.json status --watch --for 30");
  status->add_option("robot", p.status.robot, kRobotHelp);
  status->add_flag("--watch", p.status.watch, "redraw on each change until interrupted");
  status->add_option("--for", p.status.for_seconds, "with --watch: stop after this many seconds of robot time")
      ->check(RobotSeconds());
  auto *info = Command(app, "info", "what the robot is: model, firmware text, capabilities, driver file",
                       "  discrobot info USB001");
  robot_only(info);
  auto *options = Command(app, "options", "show or set the robot's options (kiosk mode)",
                          "  discrobot options USB001\n  discrobot options USB002 --kiosk on");
  options->add_option("robot", p.options.robot, kRobotHelp);
  options->add_option("--kiosk", p.options.kiosk, "on: discs from both bins in turn, output to the reject")
      ->check(CLI::IsMember({"on", "off"}));

  const std::string places = "left, right, printer, reject or default";
  auto *load_drive = Command(app, "load-drive", "put a disc into the recorder",
                             "  discrobot load-drive USB002\n  discrobot load-drive USB002 --from left\n"
                             "  discrobot load-drive USB002 --from printer --clear-first");
  load_drive->add_option("robot", p.move.robot, kRobotHelp);
  load_drive->add_option("--from", p.move.from, "where the disc comes from: left, right, printer, or "
                                                "default (the input bin)")
      ->capture_default_str();
  load_drive->add_flag("--clear-first", p.move.clear_first, "first take out a disc left in the recorder");
  MovementOptions(load_drive, p);
  auto *unload_drive = Command(app, "unload-drive", "take the disc out of the recorder",
                               "  discrobot unload-drive USB002\n  discrobot unload-drive USB002 --to reject");
  unload_drive->add_option("robot", p.move.robot, kRobotHelp);
  unload_drive->add_option("--to", p.move.to, "left, right, reject, or default (left bin; reject in kiosk mode)")
      ->capture_default_str();
  MovementOptions(unload_drive, p);
  auto *load_printer = Command(app, "load-printer", "put a disc into the printer",
                               "  discrobot load-printer USB002 --from right");
  load_printer->add_option("robot", p.move.robot, kRobotHelp);
  load_printer->add_option("--from", p.move.from, "left, right, or default (the input bin)")->capture_default_str();
  MovementOptions(load_printer, p);
  auto *unload_printer = Command(app, "unload-printer", "take the disc out of the printer",
                                 "  discrobot unload-printer USB002 --to right");
  unload_printer->add_option("robot", p.move.robot, kRobotHelp);
  unload_printer->add_option("--to", p.move.to, "left, right, reject, or default (left bin; reject in kiosk mode)")
      ->capture_default_str();
  MovementOptions(unload_printer, p);
  auto *printer_from_drive = Command(app, "load-printer-from-drive", "move the disc from the recorder into the printer",
                                     "  discrobot load-printer-from-drive USB002");
  printer_from_drive->add_option("robot", p.move.robot, kRobotHelp);
  MovementOptions(printer_from_drive, p);
  auto *move = Command(app, "move", "move a disc from one bin to the other bin or to the reject",
                       "  discrobot move USB002 right left\n  discrobot move USB002 left reject");
  // One list takes the optional robot and both places, as the meaning of a word depends on the
  // count: with two, the first is FROM; with three, it is the robot. Dispatch relies on the count
  // enforced here when it indexes the list.
  move->add_option("places", p.move_places, "[ROBOT] FROM TO, each of FROM and TO one of " + places)
      ->expected(2, 3)
      ->required();
  MovementOptions(move, p);

  auto *clear = Command(app, "clear-error", "clear the robot's error and make it idle",
                        "  discrobot clear-error USB001\n  discrobot clear-error USB001 --reset");
  clear->add_option("robot", p.action.robot, kRobotHelp);
  clear->add_flag("--reset", p.action.reset, "also reset the robotics");
  auto *reset = Command(app, "reset", "reset the robotics", "  discrobot reset USB001");
  robot_only(reset);
  auto *cancel = Command(app, "cancel", "cancel the robot's running job (one started with --no-wait)",
                         "  discrobot load-drive USB002 --no-wait\n  discrobot cancel USB002");
  robot_only(cancel);
  auto *tray = Command(app, "tray", "move the printer tray out and back in", "  discrobot tray USB001");
  robot_only(tray);
  auto *wait = Command(app, "wait-printing", "wait until the printer has finished printing (at most 10 min)",
                       "  discrobot wait-printing USB001");
  robot_only(wait);
  auto *print = Command(app, "print", "print a label on the disc in the printer, and wait for it",
                        "  discrobot print USB001\n  discrobot print USB001 --no-wait");
  robot_only(print);
  // A different field from the movements' --no-wait, because print runs through RunAction with
  // p.action.
  print->add_flag("--no-wait", p.action.no_wait, "return once the print is sent");
  auto *check = Command(app, "check-discs", "have the robot check its bins for discs left",
                        "  discrobot check-discs USB001");
  robot_only(check);

  auto *settings = Command(app, "printer-settings", "read, change or restore the disc printer's settings",
                           "  discrobot printer-settings get USB001\n"
                           "  discrobot printer-settings set USB001 --inner-diameter 40\n"
                           "  discrobot --sim-registry reg.txt printer-settings restore USB001");
  settings->add_option("action", p.settings.action, "get, set or restore")
      ->required()
      ->check(CLI::IsMember({"get", "set", "restore"}));
  settings->add_option("printer", p.settings.printer, "the printer queue (a robot's, or any other)");
  settings->add_option("--resolution", p.settings.resolution, "dots per inch");
  settings->add_option("--inner-diameter", p.settings.inner_diameter, "printable area's inner diameter");
  settings->add_option("--outer-margin", p.settings.outer_margin, "printable area's outer margin");

  auto *publish = Command(app, "publish", "a whole publishing run: record, print and sort N discs",
                          "  discrobot publish\n  discrobot publish USB002 --discs 5 --output right\n"
                          "  discrobot publish USB002 --record-cmd 'wodim dev=/dev/sr0 image.iso'\n"
                          "  discrobot --json publish --discs 3 --fail 2");
  publish->add_option("robot", p.publish.robot, kRobotHelp);
  publish->add_option("--discs", p.publish.discs, "how many discs (default 12, or the scenario's)");
  publish->add_option("--record-ms", p.publish.record_ms, "simulated recording time per disc (default 20000)");
  publish->add_option("--record-cmd", p.publish.record_cmd,
                      "record each disc with this shell command (exit 0: good); it sees DISCROBOT_DISC, "
                      "DISCROBOT_DISC_ID and DISCROBOT_ROBOT");
  // The comma splits one argument into several numbers: --fail 1,4 names the first and the fourth
  // disc.
  publish->add_option("--fail", p.publish.failed_recordings,
                      "simulated recordings that fail, by disc number in the run (1,2,...)")
      ->delimiter(',');
  publish->add_option("--output", p.publish.output,
                      "where published discs go: left, right, reject, or default (left bin; reject in kiosk mode)");
  publish->add_flag("--kiosk", p.publish.kiosk, "kiosk mode: input from both bins, output to the reject");
  publish->add_option("--retry", p.publish.retries, "robot errors to clear per job before stopping the run")
      ->capture_default_str();

  try {
    // Help arrives as an exception that is also a ParseError, so both help handlers must stand
    // before the general one; otherwise --help would end as a usage error. app.exit prints the
    // help and returns 0 for it.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e, out_stream, err_stream);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e, out_stream, err_stream);
  } catch (const CLI::ParseError &e) {
    std::string why = e.what();
    // Only the parser's own wording tells this case apart; with another wording the friendlier
    // text would be lost, but the usage status would stay.
    if (app.get_subcommands().empty() && why.find("subcommand is required") != std::string::npos)
      why = "no command given, or an unknown one";
    throw Failure(kExitUsage, why + "; see discrobot --help");
  }
  for (CLI::App *sub : app.get_subcommands()) chosen = sub->get_name();

  if (g.sim_given && g.no_sim) throw Failure(kExitUsage, "--sim and --no-sim cannot go together");
  if (host.contained) CheckContained(g, chosen, p);
  // The pointers change the names in g itself, so this has to come before the Session is built
  // from g. With folder /tmp/a, reg.txt becomes /tmp/a/reg.txt; absolute names stay as they are,
  // and an empty name stays empty instead of turning into the folder.
  if (!host.folder.empty())
    for (std::string *file : {&g.scenario_file, &g.log_file, &g.trace_file, &g.sim_registry})
      if (!file->empty() && file->front() != '/') *file = host.folder + "/" + *file;
  // The session comes first: Output asks it whether it is on a terminal, and DefaultSpeed asks it
  // about virtual time.
  Session session(g, host);
  Output out(g.json, session.terminal(), out_stream);
  // A contained run goes at full speed whatever --speed says. Otherwise a speed of 0 or more is
  // used as it is, and a negative one, which the option's check cannot let through, selects the
  // command's default.
  if (host.contained)
    session.SetSpeed(0);
  else
    session.SetSpeed(g.speed >= 0 ? g.speed : DefaultSpeed(chosen, session, p.status.watch));
  return Dispatch(chosen, p, session, out);
}

// The error line: one line, whatever bytes the user's input put in it.
std::string OneLine(const std::string &text) {
  std::string line;
  for (const char c : text) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and so below 0x20. As
    // unsigned they pass unchanged, and UTF-8 text stays readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      line += c;
    } else {
      char escaped[8];
      // A newline becomes the four characters \x0A, which with the closing zero take 5 of the 8
      // bytes.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned{byte});
      line += escaped;
    }
  }
  return line;
}

}  // namespace

namespace cli {

// Last stop for the exceptions of a run: a Failure brings its own exit status, while any other
// gives 1, which the help text does not list. The Failure handler stands first so that a broader
// one cannot hide its status.
int RunDiscrobot(int argc, char **argv, std::ostream &out, std::ostream &err, const HostOptions &options) {
  try {
    return Run(argc, argv, out, err, options);
  } catch (const Failure &failure) {
    // Output already written goes out before the error line, so the two keep their order when both
    // streams end in one place.
    out.flush();
    err << "discrobot: " << OneLine(failure.what()) << '\n' << std::flush;
    return failure.status;
  } catch (const std::exception &e) {
    out.flush();
    err << "discrobot: unexpected failure: " << OneLine(e.what()) << '\n' << std::flush;
  } catch (...) {
    out.flush();
    err << "discrobot: unexpected failure\n" << std::flush;
  }
  return 1;
}

}  // namespace cli
