// status: a robot's state, error, trays, arm, bins and counters, once or
// redrawn on each change (--watch).
#include <cstring>
#include <memory>
#include <vector>

#include "commands/commands.h"
#include "host/session.h"
#include "host/render.h"
#include "words/codes.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"

namespace cli {
namespace {
// Named too: the files of the host are compiled together.
namespace status_cmd {

struct StatusArgs {
  std::string robot;
  bool watch = false;
  double for_seconds = 0;  // with --watch: stop after this much robot time (0: until Ctrl-C)
};

constexpr uint32_t kFixedValue1 = 400000000;  // written only when a status was read

using Snapshot = record::StatusSnapshot;

Snapshot TakeSnapshot(Session &s, const std::string &robot, bool with_clock) {
  Snapshot snap;
  RobotStatusRecord st{};
  const uint32_t result = Robot_GetRobotStatus(robot.c_str(), &st);
  if (result != RES_SUCCESS) throw Refused("Robot_GetRobotStatus", result);
  snap.state = st.dwSystemState;
  snap.error = st.dwSystemError;
  snap.counters = st.dwFixedValue1 == kFixedValue1;
  snap.counter_max = st.dwCounterMax;
  snap.counter4 = st.dwCounter4;
  snap.raw = Robot_GetRobotStatus2(robot.c_str(), &snap.status2) == RES_SUCCESS;
  // The seconds counter moves on every read: a watch redraws on changes
  // of the robot, not of its clock.
  if (!with_clock) snap.status2.dwCounter5 = 0;
  if (s.sim()) {
    snap.sim = discrobot_sim_get_robot_state(s.sim(), robot.c_str(), &snap.sim_state) == DISCROBOT_SIM_OK;
    snap.sim_state.commands_received = 0;
    snap.sim_state.pending_commands = 0;
  }
  return snap;
}

int Run(Session &s, Output &out, const StatusArgs &args) {
  const std::string robot = s.Resolve(args.robot);
  Renderer render(out);
  Snapshot last = TakeSnapshot(s, robot, !args.watch);
  uint64_t shown_ms = s.NowMs();
  render.Take(record::StatusShown{robot, last, args.watch, false, shown_ms});
  if (!args.watch) return kExitOk;
  const uint64_t end = static_cast<uint64_t>(args.for_seconds * 1000.0);
  while (!Interrupted() && (end == 0 || s.NowMs() < end)) {
    // On a terminal a clock under the status ticks with each look: the
    // watch is live, also while nothing changes.
    render.Take(record::StatusLive{robot, s.NowMs(), shown_ms, end});
    s.Sleep(500);
    Snapshot now = TakeSnapshot(s, robot, false);
    if (now == last) continue;
    shown_ms = s.NowMs();
    render.Take(record::StatusShown{robot, now, true, out.terminal(), shown_ms});
    last = now;
  }
  return Interrupted() ? kExitInterrupted : kExitOk;
}

Invocation SetUp(CommandOptions &o) {
  auto args = std::make_shared<StatusArgs>();
  o.Robot(args->robot);
  o.Flag("--watch", args->watch, "redraw on each change until interrupted");
  o.Seconds("--for", args->for_seconds, "with --watch: stop after this many seconds of robot time");
  o.Needs("--for", "--watch");
  return {[args](Session &s, Output &out) { return Run(s, out, *args); },
          // A watch is paced at the robot's own speed, to be watched.
          [args](const Session &s) { return args->watch ? 1.0 : s.terminal() && !s.json() ? 20.0 : 0.0; },
          nullptr};
}

}  // namespace status_cmd
}  // namespace

const Command kStatusCommand{"status", "a robot's state, error, trays, arm, bins and counters",
                             "discrobot status 2\ndiscrobot status USB002 --watch\n"
                             "discrobot --speed 0 status 1 --watch --for 30",
                             status_cmd::SetUp};

}  // namespace cli
