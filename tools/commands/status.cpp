// status: a robot's state, error, trays, arm, bins and counters, once or
// redrawn on each change (--watch).
#include <cstring>
#include <memory>
#include <vector>

#include "words/codes.h"
#include "commands/commands.h"
#include "commands/common.h"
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

std::string TrayWord(uint32_t letter) {
  switch (letter) {
    case 'I': return "in";
    case 'O': return "out";
    case 'D': return "in, with a disc on it";
    case 'X': return "position unknown";
    default: return std::string("'") + static_cast<char>(letter) + "'";
  }
}

std::string RecorderWord(uint32_t letter) {
  return letter == 'O' ? "open" : "not open";
}

constexpr uint32_t kFixedValue1 = 400000000;  // written only when a status was read

// A robot's condition at one moment, as the status command shows it.
struct Snapshot {
  uint32_t state = 0, error = 0;
  bool counters = false;
  uint32_t counter_max = 0, counter4 = 0;
  bool raw = false;  // the raw status could be read
  RobotStatus2Record status2{};
  bool sim = false;
  discrobot_sim_robot_state sim_state{};

  nlohmann::json Json() const {
    nlohmann::json j = {{"state", SystemStateName(state)},
                        {"state_code", state},
                        {"error", error},
                        {"error_name", SystemErrorName(error)},
                        {"error_meaning", SystemErrorMeaning(error)}};
    if (raw) {
      j["printer_tray"] = std::string(1, static_cast<char>(status2.dwPrinterTray));
      j["recorder_tray"] = std::string(1, static_cast<char>(status2.dwStatus72));
      j["ink_levels"] = {status2.dwLevel1, status2.dwLevel2};
      j["counter5"] = status2.dwCounter5;
      j["counter6"] = status2.dwCounter6;
    }
    if (counters) {
      j["counter_max"] = counter_max;
      j["counter4"] = counter4;
    }
    if (sim) {
      j["arm"] = SimLocationWord(sim_state.arm_position);
      j["bins"] = {{"left", sim_state.discs.left_bin},
                   {"right", sim_state.discs.right_bin},
                   {"reject", sim_state.discs.reject},
                   {"printer", sim_state.discs.printer},
                   {"recorder", sim_state.discs.recorder},
                   {"arm", sim_state.discs.arm},
                   {"floor", sim_state.discs.floor}};
    }
    return j;
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    lines.push_back("  state      " + SystemStateName(state));
    lines.push_back("  error      " + std::to_string(error) + " " + SystemErrorName(error) + ": " +
                    SystemErrorMeaning(error));
    if (raw) {
      lines.push_back("  printer    tray " + TrayWord(status2.dwPrinterTray));
      lines.push_back("  recorder   tray " + RecorderWord(status2.dwStatus72));
    } else {
      lines.push_back("  printer    no status now (printing, or the robot does not answer)");
    }
    if (sim) {
      const auto &d = sim_state.discs;
      lines.push_back("  arm        at " + SimLocationWord(sim_state.arm_position) +
                      (d.arm ? ", holding a disc" : ""));
      std::string bins = "  bins       right " + std::to_string(d.right_bin) +
                         ", left " + std::to_string(d.left_bin) + ", reject " +
                         std::to_string(d.reject) + "; in the printer " +
                         std::to_string(d.printer) + ", in the recorder " +
                         std::to_string(d.recorder);
      if (d.floor) bins += ", dropped " + std::to_string(d.floor);
      lines.push_back(bins);
    }
    if (counters || raw) {
      std::string c = "  counters  ";
      if (counters)
        c += " " + std::to_string(counter_max) + " (largest of 1-3), " + std::to_string(counter4) + " (4)";
      if (raw)
        c += std::string(counters ? "," : "") + " " + std::to_string(status2.dwCounter5) + " (5), " +
             std::to_string(status2.dwCounter6) + " (6)";
      lines.push_back(c);
    }
    if (raw)
      lines.push_back("  ink        " + std::to_string(status2.dwLevel1) + ", " +
                      std::to_string(status2.dwLevel2) + " (of 40; 255: unknown)");
    return lines;
  }

  bool operator==(const Snapshot &o) const {
    return state == o.state && error == o.error && counters == o.counters &&
           counter_max == o.counter_max && counter4 == o.counter4 && raw == o.raw &&
           std::memcmp(&status2, &o.status2, sizeof status2) == 0 &&
           std::memcmp(&sim_state, &o.sim_state, sizeof sim_state) == 0;
  }
};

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
  Snapshot last = TakeSnapshot(s, robot, !args.watch);
  auto show = [&](const Snapshot &snap, bool redraw) {
    nlohmann::json j = snap.Json();
    j["event"] = "status";
    j["robot"] = robot;
    if (args.watch) j["t"] = JsonSeconds(s.NowMs());
    out.Object(j);
    if (out.json()) return;
    const std::vector<std::string> lines = snap.Lines();
    if (redraw) out.Rewind(lines.size() + 1);
    out.Line(args.watch ? Stamp(s.NowMs()) + robot : robot);
    for (const std::string &line : lines) out.Line(line);
  };
  show(last, false);
  if (!args.watch) return kExitOk;
  const uint64_t end = static_cast<uint64_t>(args.for_seconds * 1000.0);
  while (!Interrupted() && (end == 0 || s.NowMs() < end)) {
    s.Sleep(500);
    Snapshot now = TakeSnapshot(s, robot, false);
    if (now == last) continue;
    show(now, out.terminal());
    last = now;
  }
  return Interrupted() ? kExitInterrupted : kExitOk;
}


Invocation SetUp(CommandOptions &o) {
  auto args = std::make_shared<StatusArgs>();
  o.Robot(args->robot);
  o.Flag("--watch", args->watch, "redraw on each change until interrupted");
  o.Seconds("--for", args->for_seconds, "with --watch: stop after this many seconds of robot time");
  return {[args](Session &s, Output &out) { return Run(s, out, *args); },
          // A watch is paced at the robot's own speed, to be watched.
          [args](const Session &s) { return args->watch ? 1.0 : s.terminal() && !s.json() ? 20.0 : 0.0; },
          nullptr};
}

}  // namespace status_cmd
}  // namespace

const Command kStatusCommand{"status", "a robot's state, error, trays, arm, bins and counters",
                             "discrobot status\ndiscrobot status USB002 --watch\n"
                             "discrobot --sim cover.json status --watch --for 30",
                             status_cmd::SetUp};

}  // namespace cli
