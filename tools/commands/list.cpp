// list: the robots found, with their model, state, bins and kiosk mode.
#include <cstdio>

#include "words/codes.h"
#include "commands/commands.h"
#include "commands/common.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"

namespace cli {
namespace {
// Named too: the files of the host are compiled together.
namespace list_cmd {

int RunList(Session &s, Output &out) {
  // None found is the "no such robot" status, as for a command naming one.
  if (s.robots().empty()) throw Failure(kExitNoRobot, "no robot found on " + s.where());
  nlohmann::json robots = nlohmann::json::array();
  out.Line(std::to_string(s.robots().size()) + (s.robots().size() == 1 ? " robot" : " robots") +
           " on " + s.where() + ":");
  int n = 0;
  for (const std::string &robot : s.robots()) {
    ++n;
    RobotStatusRecord st{};
    Check("Robot_GetRobotStatus", Robot_GetRobotStatus(robot.c_str(), &st));
    uint32_t options = 0;
    Check("Robot_GetRobotOptions", Robot_GetRobotOptions(robot.c_str(), &options));
    const bool kiosk = (options & OPTION_KIOSK_MODE) != 0;
    const std::string model = DriverName(robot);
    // A freshly found robot takes its input from the right bin; in kiosk
    // mode the library goes on from the left once the right is empty.
    const std::string input = kiosk ? "right bin, then left" : "right bin";
    const std::string output = kiosk ? "reject" : "left bin";
    nlohmann::json j = {{"number", n},       {"robot", robot},
                        {"model", model},    {"state", SystemStateName(st.dwSystemState)},
                        {"error", st.dwSystemError}, {"error_name", SystemErrorName(st.dwSystemError)},
                        {"kiosk", kiosk},    {"input", input},
                        {"output", output}};
    std::string discs;
    if (s.sim()) {
      discrobot_sim_robot_state ss{};
      if (discrobot_sim_get_robot_state(s.sim(), robot.c_str(), &ss) == DISCROBOT_SIM_OK) {
        j["discs"] = {{"right", ss.discs.right_bin},
                      {"left", ss.discs.left_bin},
                      {"reject", ss.discs.reject}};
        discs = "; discs: right " + std::to_string(ss.discs.right_bin) + ", left " +
                std::to_string(ss.discs.left_bin) + ", reject " +
                std::to_string(ss.discs.reject);
      }
    }
    robots.push_back(j);
    std::string state = SystemStateName(st.dwSystemState);
    if (st.dwSystemError) state += " (" + SystemErrorName(st.dwSystemError) + ")";
    // Two lines a robot, to fit 80 columns: who it is, then its bins.
    char line[512];
    std::snprintf(line, sizeof line, "  %d  %-24s %-13s %-6s %s", n, robot.c_str(), model.c_str(), state.c_str(),
                  kiosk ? "kiosk" : "");
    std::string head = line;
    head.erase(head.find_last_not_of(' ') + 1);
    out.Line(head);
    out.Line("     in: " + input + "; out: " + output + discs);
  }
  out.Object({{"event", "list"}, {"where", s.where()}, {"robots", robots}});
  return kExitOk;
}

Invocation SetUp(CommandOptions &) { return {RunList, nullptr, nullptr}; }

}  // namespace list_cmd
}  // namespace

const Command kListCommand{"list", "the robots found: model, state, input and output bins",
                           "discrobot list\ndiscrobot --json list", list_cmd::SetUp};

}  // namespace cli
