// The movement commands: start the library's job, follow it to its end,
// and say how it ended, what the library recovered on the way and (on the
// simulator) which disc went where.
#include <algorithm>
#include <memory>

#include "commands/commands.h"
#include "host/session.h"
#include "discrobot/robot.h"
#include "host/background.h"
#include "host/render.h"
#include "words/codes.h"

namespace cli {
namespace {
// Named too: the files of the host are compiled together.
namespace move_cmd {

struct MoveArgs {
  std::string command;  // "load-drive", "unload-drive", ..., "move"
  std::string robot;
  std::string from = "default";
  std::string to = "default";
  std::vector<std::string> places;  // move: [ROBOT] FROM TO
  bool clear_first = false;
  bool no_wait = false;
  std::string kiosk;  // "on", "off" or empty: kiosk mode set first, as options --kiosk does
  double timeout_s = 900;
  JobPolicy policy;
};

struct Start {
  std::string call;
  std::function<uint32_t()> start;
  std::string what;
};

std::string FromWord(uint32_t from) {
  return from == LOCATION_DEFAULT ? std::string("input bin") : LocationWord(from);
}
std::string ToWord(uint32_t to) {
  return to == LOCATION_DEFAULT ? std::string("default place") : LocationWord(to);
}

// The library call of the movement, its locations checked first: a bad
// word is refused before anything starts.
Start Prepare(const MoveArgs &a, const std::string &robot) {
  const std::string &c = a.command;
  if (c == "load-drive") {
    const uint32_t from = ParseLocation(a.from, "source");
    const uint32_t clear = a.clear_first ? 1 : 0;
    return {"Robot_LoadDrive", [=] { return Robot_LoadDrive(robot.c_str(), 0, 0, from, clear); },
            "a disc from the " + FromWord(from) + " into the recorder"};
  }
  if (c == "unload-drive") {
    const uint32_t to = ParseLocation(a.to, "destination");
    return {"Robot_UnLoadDrive", [=] { return Robot_UnLoadDrive(robot.c_str(), 0, 0, to); },
            "the disc in the recorder to the " + ToWord(to)};
  }
  if (c == "load-printer") {
    const uint32_t from = ParseLocation(a.from, "source");
    return {"Robot_LoadPrinter", [=] { return Robot_LoadPrinter(robot.c_str(), from); },
            "a disc from the " + FromWord(from) + " into the printer"};
  }
  if (c == "unload-printer") {
    const uint32_t to = ParseLocation(a.to, "destination");
    return {"Robot_UnLoadPrinter", [=] { return Robot_UnLoadPrinter(robot.c_str(), to); },
            "the disc in the printer to the " + ToWord(to)};
  }
  if (c == "load-printer-from-drive")
    return {"Robot_LoadPrinterFromDrive", [=] { return Robot_LoadPrinterFromDrive(robot.c_str(), 0, 0); },
            "the disc in the recorder into the printer"};
  const uint32_t from = ParseLocation(a.from, "source");
  const uint32_t to = ParseLocation(a.to, "destination");
  return {"Robot_MoveDiscBetweenLocations",
          [=] { return Robot_MoveDiscBetweenLocations(robot.c_str(), from, to); },
          "a disc from the " + LocationWord(from) + " to the " + LocationWord(to)};
}

// The places each call takes (the library's own checks, in
// src/api/movement.cpp): only those are offered, and --help lists them.
const std::vector<std::string> kLoadDriveFrom =
    PlaceWords({LOCATION_DEFAULT, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN, LOCATION_PRINTER});
const std::vector<std::string> kLoadPrinterFrom = PlaceWords({LOCATION_DEFAULT, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN});
const std::vector<std::string> kUnloadTo =
    PlaceWords({LOCATION_DEFAULT, LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN, LOCATION_REJECT});
const std::vector<std::string> kMoveFrom = PlaceWords({LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN});
const std::vector<std::string> kMoveTo = PlaceWords({LOCATION_RIGHT_BIN, LOCATION_LEFT_BIN, LOCATION_REJECT});

// "right, left or default (the input bin)", from the words themselves.
std::string PlacesHelp(const std::string &what, const std::vector<std::string> &words, const std::string &by_default) {
  std::string text = what + ": ";
  for (size_t i = 0; i < words.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    if (words[i] == "default") text += " (" + by_default + ")";
  }
  return text;
}
const char kDefaultTo[] = "the left bin; the reject in kiosk mode";

// move's FROM or TO, one of the words the call takes (the parser checks
// the other commands' places, which are options).
std::string MovePlace(const std::string &word, const std::vector<std::string> &words, const std::string &name) {
  const std::string place = Lower(word);
  if (std::find(words.begin(), words.end(), place) == words.end())
    throw Failure(kExitUsage, name + ": takes " + Listed(words) + ", not \"" + word + "\"; see discrobot help move");
  return place;
}

int RunMove(Session &s, Output &out, MoveArgs a) {
  if (a.command == "move") {
    if (a.places.size() == 3) a.robot = a.places[0];
    a.from = MovePlace(a.places[a.places.size() - 2], kMoveFrom, "FROM");
    a.to = MovePlace(a.places.back(), kMoveTo, "TO");
    if (a.from == a.to)
      throw Failure(kExitUsage, "move takes a disc from a bin to the other bin or to the reject, not from the " +
                                    LocationWord(ParseLocation(a.from, "source")) + " to itself; see discrobot help move");
  }
  // The timeout was checked to fit the millisecond clock.
  a.policy.timeout_ms = static_cast<uint32_t>(a.timeout_s * 1000);
  a.policy.cancelled = [] { return Interrupted(); };
  const std::string robot = s.Resolve(a.robot);
  const Start started = Prepare(a, robot);
  if (!a.kiosk.empty()) s.SetKiosk(robot, Lower(a.kiosk) == "on");
  Renderer render(out);
  // A disc loaded onto one left in the recorder falls; an error left from
  // before would be taken for this job's own.
  MakeReady(s, robot, a.command, Needs{a.command == "load-drive", false}, a.clear_first, render);
  if (a.no_wait) return StartInBackground(s, out, robot, a.command, started.call, started.start, a.policy);
  const DiscMap before = s.Discs(robot);
  JobWatch watch(s, robot);
  const uint64_t start = s.NowMs();
  const uint32_t result = started.start();
  if (result != RES_SUCCESS) throw RefusedStart(s, robot, started.call, result);
  s.Pace();
  render.Take(record::JobStarted{a.command, robot, started.what, start});
  JobPolicy policy = a.policy;
  policy.on_poll = [&](const JobResult &) {
    RobotStatusRecord st{};
    Robot_GetRobotStatus(robot.c_str(), &st);
    render.Take(record::JobProgress{a.command, st.dwSystemState, s.NowMs() - start});
  };
  const JobResult r = FollowJob(watch, render, a.command, policy, start);
  s.SettleSim(robot);
  record::JobEnded ended = JobEndOf(s, a.command, robot, start, r, before);
  // The robots are kept before the end is told, which then says whether
  // they could be: a move whose robots were not kept fails with the
  // session's close (exit 4, and the line that says why).
  ended.state_lost = s.KeepState();
  render.Take(ended);
  return JobExitStatus(r);
}

// The options every movement has, and the run.
Invocation Movement(CommandOptions &o, const std::shared_ptr<MoveArgs> &args) {
  o.Flag("--no-wait", args->no_wait, "return once the job has started; it goes on in a process of its own");
  o.Number("--retry", args->policy.retries, 0, 1000, "a number of errors",
           "robot errors to clear (and let the job go on) before giving up");
  o.Seconds("--timeout", args->timeout_s, "seconds of robot time to follow the job for", true);
  o.Text("--kiosk", args->kiosk, "on|off",
         "set kiosk mode first, as options --kiosk does (kept for the later commands)", {"on", "off"});
  return {[args](Session &s, Output &out) { return RunMove(s, out, *args); }, nullptr,
          [args] { return std::string(args->no_wait ? "--no-wait" : ""); }};
}

std::shared_ptr<MoveArgs> Args(CommandOptions &o, const char *command) {
  auto args = std::make_shared<MoveArgs>();
  args->command = command;
  if (args->command != "move") o.Robot(args->robot);
  return args;
}

Invocation SetUpLoadDrive(CommandOptions &o) {
  auto args = Args(o, "load-drive");
  o.Text("--from", args->from, "PLACE", PlacesHelp("where the disc comes from", kLoadDriveFrom, "the input bin"),
         kLoadDriveFrom, true);
  o.Flag("--clear-first", args->clear_first,
         "first take a disc left in the recorder to the reject, and clear an error left from before "
         "(never a dropped disc's)");
  return Movement(o, args);
}

Invocation SetUpUnloadDrive(CommandOptions &o) {
  auto args = Args(o, "unload-drive");
  o.Text("--to", args->to, "PLACE", PlacesHelp("where the disc goes", kUnloadTo, kDefaultTo), kUnloadTo, true);
  return Movement(o, args);
}

Invocation SetUpLoadPrinter(CommandOptions &o) {
  auto args = Args(o, "load-printer");
  o.Text("--from", args->from, "PLACE", PlacesHelp("where the disc comes from", kLoadPrinterFrom, "the input bin"),
         kLoadPrinterFrom, true);
  return Movement(o, args);
}

Invocation SetUpUnloadPrinter(CommandOptions &o) {
  auto args = Args(o, "unload-printer");
  o.Text("--to", args->to, "PLACE", PlacesHelp("where the disc goes", kUnloadTo, kDefaultTo), kUnloadTo, true);
  return Movement(o, args);
}

Invocation SetUpLoadPrinterFromDrive(CommandOptions &o) { return Movement(o, Args(o, "load-printer-from-drive")); }

Invocation SetUpMove(CommandOptions &o) {
  auto args = Args(o, "move");
  o.Arguments("places", args->places, 2, 3,
              "[ROBOT] FROM TO: FROM the bin the disc comes from, " + Listed(kMoveFrom) + "; TO where it goes, " +
                  Listed(kMoveTo) + ", not the bin it came from",
              {{.name = "ROBOT", .robot = true}, {.name = "FROM", .words = kMoveFrom}, {.name = "TO", .words = kMoveTo}});
  return Movement(o, args);
}

}  // namespace move_cmd
}  // namespace

const Command kLoadDriveCommand{"load-drive", "put a disc into the recorder",
                                "discrobot load-drive USB002\ndiscrobot load-drive USB002 --from left\n"
                                "discrobot load-drive USB002 --from printer --clear-first",
                                move_cmd::SetUpLoadDrive};
const Command kUnloadDriveCommand{"unload-drive", "take the disc out of the recorder",
                                  "discrobot unload-drive USB002\ndiscrobot unload-drive USB002 --to reject",
                                  move_cmd::SetUpUnloadDrive};
const Command kLoadPrinterCommand{"load-printer", "put a disc into the printer",
                                  "discrobot load-printer USB002 --from right", move_cmd::SetUpLoadPrinter};
const Command kUnloadPrinterCommand{"unload-printer", "take the disc out of the printer",
                                    "discrobot unload-printer USB002 --to right", move_cmd::SetUpUnloadPrinter};
const Command kLoadPrinterFromDriveCommand{"load-printer-from-drive",
                                           "move the disc from the recorder into the printer",
                                           "discrobot load-printer-from-drive USB002", move_cmd::SetUpLoadPrinterFromDrive};
const Command kMoveCommand{"move", "move a disc from one bin to the other bin or to the reject",
                           "discrobot move USB002 right left\ndiscrobot move USB002 left reject", move_cmd::SetUpMove};

}  // namespace cli
