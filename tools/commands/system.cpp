// The system actions: clear-error, reset, cancel, tray, check-discs, and
// the printer's print and wait-printing.
#include <memory>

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
namespace system_cmd {

// The action was sent.
void Sent(Output &out, const std::string &command, const std::string &robot, const std::string &what,
          uint32_t result) {
  Renderer(out).Take(record::ActionSent{command, robot, what, result});
}

int ClearError(Session &s, Output &out, const std::string &name, bool reset) {
  const std::string robot = s.Resolve(name);
  // The status read first: it shows an error the robot reports, which this
  // command's library has not seen before.
  RobotStatusRecord before{};
  Check("Robot_GetRobotStatus", Robot_GetRobotStatus(robot.c_str(), &before));
  const bool had_error = before.dwSystemState != SYSSTATE_IDLE || before.dwSystemError != SYSERR_NONE;
  // Nothing to clear and nothing to reset: the robot is left alone.
  const uint32_t result =
      had_error || reset ? Check("Robot_KillSystemError", Robot_KillSystemError(robot.c_str(), reset ? 1 : 0))
                         : RES_SUCCESS;
  RobotStatusRecord st{};
  Check("Robot_GetRobotStatus", Robot_GetRobotStatus(robot.c_str(), &st));
  Renderer(out).Take(record::ErrorCleared{robot, result, reset, had_error, before.dwSystemError, st.dwSystemState,
                                          st.dwSystemError});
  return st.dwSystemState == SYSSTATE_ERROR ? kExitRobotError : kExitOk;
}

int Reset(Session &s, Output &out, const std::string &name) {
  const std::string robot = s.Resolve(name);
  Sent(out, "reset", robot, "robotics reset",
       Check("Robot_SystemAction", Robot_SystemAction(robot.c_str(), SYSACTION_RESET_ROBOTICS)));
  return kExitOk;
}

int Tray(Session &s, Output &out, const std::string &name) {
  const std::string robot = s.Resolve(name);
  const uint64_t start = s.NowMs();
  const uint32_t result = Check("Robot_SystemAction", Robot_SystemAction(robot.c_str(), SYSACTION_TRAY_OUT_IN));
  s.Pace();
  Sent(out, "tray", robot, "printer tray moved out and back in (" + Duration(s.NowMs() - start) + ")", result);
  return kExitOk;
}

// The robot's sweep over its bins, as long as the robots take for it.
constexpr uint32_t kCheckDiscsMs = 3000;

int CheckDiscs(Session &s, Output &out, const std::string &name) {
  const std::string robot = s.Resolve(name);
  const uint64_t start = s.NowMs();
  const uint32_t result = Check("Robot_SystemAction", Robot_SystemAction(robot.c_str(), SYSACTION_CHECK_DISCS_LEFT));
  // What the robot found shows once its sweep is over: in its state, and
  // on the simulator in the bins themselves.
  if (s.world().KnowsDiscs())
    s.SettleSim(robot);
  else
    s.Sleep(kCheckDiscsMs);
  s.Pace();
  RobotStatusRecord st{};
  Check("Robot_GetRobotStatus", Robot_GetRobotStatus(robot.c_str(), &st));
  record::DiscsChecked checked{robot, result, s.NowMs() - start, st.dwSystemState, st.dwSystemError, std::nullopt};
  const std::optional<uint32_t> right = s.world().CountAt(robot, DISCROBOT_SIM_LOC_RIGHT_BIN);
  const std::optional<uint32_t> left = s.world().CountAt(robot, DISCROBOT_SIM_LOC_LEFT_BIN);
  if (right && left) checked.bins = record::Bins{*right, *left};
  Renderer(out).Take(checked);
  return st.dwSystemState == SYSSTATE_ERROR ? kExitRobotError : kExitOk;
}

int Cancel(Session &s, Output &out, const std::string &name) {
  const std::string robot = s.Resolve(name);
  if (const std::optional<int> status = CancelOtherJob(s, out, robot)) return *status;
  const uint32_t result = Check("Robot_SystemAction", Robot_SystemAction(robot.c_str(), SYSACTION_CANCEL_JOB));
  Sent(out, "cancel", robot, "no job is running on it; nothing to cancel", result);
  return kExitOk;
}

// sent: a label print was just sent, which the robot may not have begun.
int WaitPrinting(Session &s, Output &out, const std::string &robot, bool sent) {
  // Idle with its tray out is how a print leaves the robot, and a wait
  // that ended at its bound too: the library's wait ends at once then, and
  // nothing printed.
  RobotStatus2Record raw{};
  RobotStatusRecord st{};
  const bool idle_and_out = !sent && Robot_GetRobotStatus2(robot.c_str(), &raw) == RES_SUCCESS &&
                            raw.dwPrinterTray == 'O' && Robot_GetRobotStatus(robot.c_str(), &st) == RES_SUCCESS &&
                            st.dwSystemState == SYSSTATE_IDLE;
  const uint64_t start = s.NowMs();
  const uint32_t result = Robot_WaitForPrinting(robot.c_str());
  s.Pace();
  s.observer().NoteHost(robot, "wait for printing", start, s.NowMs(), {{"result", result}});
  const bool completed = result != SYSERR_WAITING_FOR_PRINTER;
  if (completed) Check("Robot_WaitForPrinting", result);
  record::PrintingWaited waited;
  waited.robot = robot;
  waited.result = result;
  waited.completed = completed;
  waited.took_ms = s.NowMs() - start;
  if (idle_and_out && completed) {
    waited.completed = false;
    waited.under_way = false;
    waited.tray = raw.dwPrinterTray;
    waited.in_printer = s.world().CountAt(robot, DISCROBOT_SIM_LOC_PRINTER);
  }
  Renderer(out).Take(waited);
  return completed ? kExitOk : kExitTimeout;
}

// Whether the printer is known to hold no disc: on the simulator from its
// discs, on a robot from its tray (in, and empty).
bool PrinterEmpty(Session &s, const std::string &robot) {
  if (const std::optional<uint32_t> count = s.world().CountAt(robot, DISCROBOT_SIM_LOC_PRINTER)) return *count == 0;
  if (s.world().KnowsDiscs()) return false;
  RobotStatus2Record st{};
  return Robot_GetRobotStatus2(robot.c_str(), &st) == RES_SUCCESS && st.dwPrinterTray == 'I';
}

int Print(Session &s, Output &out, const std::string &name, bool no_wait) {
  const std::string robot = s.Resolve(name);
  if (PrinterEmpty(s, robot))
    throw Failure(kExitRefused, robot + ": no disc in the printer, so no label printed; put one in with "
                                        "discrobot load-printer");
  if (!PrintLabel(robot)) throw Failure(kExitRefused, "the label print could not be sent to " + Quoted(robot));
  Renderer(out).Take(record::PrintSent{robot});
  return no_wait ? kExitOk : WaitPrinting(s, out, robot, true);
}

// A command that takes a robot and nothing else.
template <int (*kRun)(Session &, Output &, const std::string &)>
Invocation RobotOnly(CommandOptions &o) {
  auto robot = std::make_shared<std::string>();
  o.Robot(*robot);
  return {[robot](Session &s, Output &out) { return kRun(s, out, *robot); }, nullptr, nullptr};
}

int WaitPrintingOn(Session &s, Output &out, const std::string &name) {
  return WaitPrinting(s, out, s.Resolve(name), false);
}

struct FlagArgs {
  std::string robot;
  bool flag = false;
};

// The command whose job is cancelled holds the simulated robots' state:
// cancel runs beside it.
Invocation SetUpCancel(CommandOptions &o) {
  Invocation invocation = RobotOnly<Cancel>(o);
  invocation.beside_holder = true;
  return invocation;
}

Invocation SetUpClearError(CommandOptions &o) {
  auto args = std::make_shared<FlagArgs>();
  o.Robot(args->robot);
  o.Flag("--reset", args->flag, "also reset the robotics");
  return {[args](Session &s, Output &out) { return ClearError(s, out, args->robot, args->flag); }, nullptr,
          nullptr};
}

Invocation SetUpPrint(CommandOptions &o) {
  auto args = std::make_shared<FlagArgs>();
  o.Robot(args->robot);
  o.Flag("--no-wait", args->flag, "return once the print is sent");
  return {[args](Session &s, Output &out) { return Print(s, out, args->robot, args->flag); }, nullptr, nullptr};
}

}  // namespace system_cmd
}  // namespace

const Command kClearErrorCommand{"clear-error", "clear the robot's error and make it idle",
                                 "discrobot clear-error USB001\ndiscrobot clear-error USB001 --reset",
                                 system_cmd::SetUpClearError};
const Command kResetCommand{"reset", "reset the robotics", "discrobot reset USB001", system_cmd::RobotOnly<system_cmd::Reset>};
const Command kCancelCommand{"cancel",
                             "cancel the robot's running job: a --no-wait one, or another terminal's",
                             "discrobot load-drive USB002 --no-wait\ndiscrobot cancel USB002", system_cmd::SetUpCancel};
const Command kTrayCommand{"tray", "move the printer tray out and back in", "discrobot tray USB001",
                           system_cmd::RobotOnly<system_cmd::Tray>};
const Command kWaitPrintingCommand{"wait-printing",
                                   "wait until the printer has finished printing (at most an hour)",
                                   "discrobot wait-printing USB001", system_cmd::RobotOnly<system_cmd::WaitPrintingOn>};
const Command kPrintCommand{"print", "print a label on the disc in the printer, and wait for it",
                            "discrobot print USB001\ndiscrobot print USB001 --no-wait", system_cmd::SetUpPrint};
const Command kCheckDiscsCommand{"check-discs", "have the robot check its bins for discs left",
                                 "discrobot check-discs USB001", system_cmd::RobotOnly<system_cmd::CheckDiscs>};

}  // namespace cli
