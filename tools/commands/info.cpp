// info and options: what a robot is, and its options (kiosk mode).
#include <cstring>
#include <memory>

#include "commands/commands.h"
#include "host/session.h"
#include "discrobot/robot.h"
#include "host/background.h"
#include "host/render.h"
#include "host/spooler.h"
#include "words/codes.h"

namespace cli {
namespace {
// Named too: the files of the host are compiled together.
namespace info_cmd {

// Resolves the name once, so the library calls and the driver lookup work on the same robot. The
// record goes to the renderer only after both calls have been checked, so no half-filled one is
// shown.
int RunInfo(Session &s, Output &out, const std::string &name) {
  const std::string robot = s.Resolve(name);
  RobotInfoRecord info{};
  DriverFileRecord file{};
  Check("Robot_GetRobotInfo", Robot_GetRobotInfo(robot.c_str(), &info, &file));
  RobotInfo2Record info2{};
  Check("Robot_GetRobotInfo2", Robot_GetRobotInfo2(robot.c_str(), &info2));
  // The length is capped at the array's size, so text that fills the field with no terminating
  // zero is not read past its end.
  const std::string text(info.szInfoText, strnlen(info.szInfoText, sizeof info.szInfoText));
  // Only the low byte is kept, as a character: 0x41 becomes 'A'. Zero stands for no type and is
  // shown as '?' below, which keeps a NUL out of the output.
  const char type = static_cast<char>(info2.dwValue[ROBOTINFO2_ROBOT_TYPE]);
  record::InfoShown shown;
  shown.robot = info.szRobotName;
  shown.model = DriverName(robot);
  shown.model_kind = info.dwModelKind;
  shown.base_model = info.fBaseModel != 0;
  shown.capabilities[0] = info.fCapability1;
  shown.capabilities[1] = info.fCapability2;
  shown.capabilities[2] = info.fCapability3;
  shown.info_text = text;
  shown.robot_type = type ? type : '?';
  shown.status51 = info2.dwValue[ROBOTINFO2_STATUS51];
  shown.driver_file = file.szDriverFile;
  shown.holder = ShownHolder(s);
  Renderer(out).Take(shown);
  return kExitOk;
}

// An empty kiosk_word only shows the options. Otherwise the mode is set first and the options are
// read afterwards, so what is shown is what the library reports after the change.
int RunOptions(Session &s, Output &out, const std::string &name, const std::string &kiosk_word) {
  const std::string robot = s.Resolve(name);
  if (!kiosk_word.empty()) {
    // The comparison is exact, so the caller passes the word in lower case. A wrong word throws
    // before SetKiosk and changes nothing.
    if (kiosk_word != "on" && kiosk_word != "off")
      throw Failure(kExitUsage, "--kiosk takes on or off, not " + Quoted(kiosk_word));
    s.SetKiosk(robot, kiosk_word == "on");
  }
  uint32_t options = 0;
  Check("Robot_GetRobotOptions", Robot_GetRobotOptions(robot.c_str(), &options));
  record::OptionsShown shown;
  shown.robot = robot;
  shown.options = options;
  shown.kiosk = (options & OPTION_KIOSK_MODE) != 0;
  shown.keeps = s.world().KeepsOptions();
  // Asks whether a kiosk setting is kept for this robot, not whether it is on; with an empty
  // keeps, the kept options are not consulted.
  shown.kept = !shown.keeps.empty() && s.world().Options().Kiosk(robot).has_value();
  shown.set_now = !kiosk_word.empty();
  Renderer(out).Take(shown);
  return kExitOk;
}

Invocation SetUpInfo(CommandOptions &o) {
  // Shared with the lambda, because the command runs after this function has returned and its
  // locals are gone.
  auto robot = std::make_shared<std::string>();
  o.Robot(*robot);
  Invocation invocation{[robot](Session &s, Output &out) { return RunInfo(s, out, *robot); }, nullptr, nullptr};
  // While another command holds the robots: as it last saved them.
  invocation.beside_holder = true;
  return invocation;
}

struct OptionsArgs {
  std::string robot;
  std::string kiosk;  // "on", "off" or empty
};

Invocation SetUpOptions(CommandOptions &o) {
  auto args = std::make_shared<OptionsArgs>();
  o.Robot(args->robot);
  o.Text("--kiosk", args->kiosk, "on|off",
         "on: discs from both bins in turn, output to the reject; kept for the later commands", {"on", "off"});
  // The arguments are read when the command runs, not here, where they are still empty. Lower
  // turns "ON" into the "on" that RunOptions compares with.
  return {[args](Session &s, Output &out) { return RunOptions(s, out, args->robot, Lower(args->kiosk)); },
          nullptr, nullptr};
}

}  // namespace info_cmd
}  // namespace

const Command kInfoCommand{"info", "what the robot is: model, firmware text, capabilities, driver file",
                           "discrobot info USB001", info_cmd::SetUpInfo};
const Command kOptionsCommand{"options", "show or set the robot's options (kiosk mode)",
                              "discrobot options USB001\ndiscrobot options USB002 --kiosk on", info_cmd::SetUpOptions};

}  // namespace cli
