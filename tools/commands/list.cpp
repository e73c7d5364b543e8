// list: the robots found, with their model, state, bins and kiosk mode.
#include <cstdio>

#include "commands/commands.h"
#include "host/session.h"
#include "discrobot/robot.h"
#include "discrobot/sim.h"
#include "host/background.h"
#include "host/render.h"
#include "host/spooler.h"
#include "words/codes.h"

namespace cli {
namespace {
// Named too: the files of the host are compiled together.
namespace list_cmd {

int RunList(Session &s, Output &out) {
  // None found is the "no such robot" status, as for a command naming one.
  if (s.robots().empty()) throw Failure(kExitNoRobot, s.NoRobotFound());
  record::RobotList list{s.where(), {}, s.silent_queues(), ShownHolder(s)};
  int n = 0;
  for (const std::string &robot : s.robots()) {
    RobotStatusRecord st{};
    Check("Robot_GetRobotStatus", Robot_GetRobotStatus(robot.c_str(), &st));
    uint32_t options = 0;
    Check("Robot_GetRobotOptions", Robot_GetRobotOptions(robot.c_str(), &options));
    record::ListedRobot listed;
    listed.number = ++n;
    listed.robot = robot;
    listed.model = DriverName(robot);
    listed.state = st.dwSystemState;
    listed.error = st.dwSystemError;
    listed.kiosk = (options & OPTION_KIOSK_MODE) != 0;
    // A freshly found robot takes its input from the right bin; in kiosk
    // mode the library goes on from the left once the right is empty.
    listed.input = listed.kiosk ? "right bin, then left" : "right bin";
    listed.output = listed.kiosk ? "reject" : "left bin";
    discrobot_sim_robot_state ss{};
    if (s.sim() && discrobot_sim_get_robot_state(s.sim(), robot.c_str(), &ss) == DISCROBOT_SIM_OK) {
      listed.right = ss.discs.right_bin;
      listed.left = ss.discs.left_bin;
      listed.reject = ss.discs.reject;
    }
    list.robots.push_back(listed);
  }
  Renderer(out).Take(list);
  return kExitOk;
}

Invocation SetUp(CommandOptions &) {
  Invocation invocation{RunList, nullptr, nullptr};
  // While another command holds the robots: as it last saved them.
  invocation.beside_holder = true;
  return invocation;
}

}  // namespace list_cmd
}  // namespace

const Command kListCommand{"list", "the robots found: model, state, input and output bins",
                           "discrobot list\ndiscrobot --json list", list_cmd::SetUp};

}  // namespace cli
