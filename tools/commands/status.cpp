// status: a robot's state, error, trays, arm, bins and counters, once or
// redrawn on each change (--watch).
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "host/session.h"
#include "host/background.h"
#include "host/render.h"
#include "platform/platform.h"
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

// How often a watch beside the holder looks at the holder's note, in real
// time: its steps come in its own time, not in this session's.
constexpr uint32_t kBesideLookMs = 250;

// A watch beside the command that holds the robots: each time that command
// saves them (its note counts its saves) they are read afresh and shown,
// until it lets them go, Ctrl-C, or --for seconds, which are real ones
// here, as the stamps are.
int WatchBeside(Session &s, Output &out, const StatusArgs &args, const std::string &robot) {
  Renderer render(out);
  const auto begin = std::chrono::steady_clock::now();
  const auto elapsed_ms = [&begin] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
  };
  HolderNote seen = *s.holder();
  record::StatusShown last{robot, TakeSnapshot(s, robot, false), true, false, 0, ShownHolder(s)};
  render.Take(last);
  const uint64_t end = static_cast<uint64_t>(args.for_seconds * 1000.0);
  while (!Interrupted() && (end == 0 || elapsed_ms() < end)) {
    if (seen.process > 0)
      platform::WaitForProcessEnd(seen.process, kBesideLookMs);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(kBesideLookMs));
    const HolderNote now = s.ReadHolder();
    const bool released = !HolderRuns(seen) || now.process != seen.process;
    if (!released && now.saves == seen.saves) continue;
    s.Reopen();
    record::StatusShown shown{robot, TakeSnapshot(s, robot, false), true, out.terminal(), elapsed_ms(),
                              released ? std::nullopt : ShownHolder(s)};
    shown.lines_before = StatusLineCount(last);
    if (!(shown.snapshot == last.snapshot && shown.holder == last.holder)) {
      render.Take(shown);
      last = shown;
    }
    if (released) {
      render.Take(record::HolderGone{seen.process});
      return kExitOk;
    }
    seen = now;
  }
  return Interrupted() ? kExitInterrupted : kExitOk;
}

int Run(Session &s, Output &out, const StatusArgs &args) {
  const std::string robot = s.Resolve(args.robot);
  if (args.watch && s.holder()) return WatchBeside(s, out, args, robot);
  Renderer render(out);
  record::StatusShown last{robot, TakeSnapshot(s, robot, !args.watch), args.watch, false, s.NowMs(), ShownHolder(s)};
  uint64_t shown_ms = last.ms;
  render.Take(last);
  if (!args.watch) return kExitOk;
  const uint64_t end = static_cast<uint64_t>(args.for_seconds * 1000.0);
  while (!Interrupted() && (end == 0 || s.NowMs() < end)) {
    // On a terminal a clock under the status ticks with each look: the
    // watch is live, also while nothing changes.
    render.Take(record::StatusLive{robot, s.NowMs(), shown_ms, end});
    s.Sleep(500);
    Snapshot now = TakeSnapshot(s, robot, false);
    if (now == last.snapshot) continue;
    shown_ms = s.NowMs();
    record::StatusShown shown{robot, now, true, out.terminal(), shown_ms};
    shown.lines_before = StatusLineCount(last);
    render.Take(shown);
    last = shown;
  }
  return Interrupted() ? kExitInterrupted : kExitOk;
}

Invocation SetUp(CommandOptions &o) {
  auto args = std::make_shared<StatusArgs>();
  o.Robot(args->robot);
  o.Flag("--watch", args->watch, "redraw on each change until interrupted");
  o.Seconds("--for", args->for_seconds, "with --watch: stop after this many seconds of robot time");
  o.Needs("--for", "--watch");
  Invocation invocation{[args](Session &s, Output &out) { return Run(s, out, *args); },
                        // A watch is paced at the robot's own speed, to be watched.
                        [args](const Session &s) { return args->watch ? 1.0 : s.terminal() && !s.json() ? 20.0 : 0.0; },
                        nullptr};
  // While another command holds the robots: as it last saved them.
  invocation.beside_holder = true;
  return invocation;
}

}  // namespace status_cmd
}  // namespace

const Command kStatusCommand{"status", "a robot's state, error, trays, arm, bins and counters",
                             "discrobot status 2\ndiscrobot status USB002 --watch\n"
                             "discrobot --speed 0 status 1 --watch --for 30",
                             status_cmd::SetUp};

}  // namespace cli
