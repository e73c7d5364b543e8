// System control: the host's direct hold on a robot's stored state and a few
// device actions.
#include "api/announce.h"
#include "api/guard.h"
#include "api/record_call.h"
#include "core/log.h"
#include "core/state.h"
#include "core/sync.h"
#include "discrobot/robot.h"
#include "port/ports.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "protocol/writer.h"
#include "registry/registry.h"

using namespace discrobot;

namespace {

// The wait for printing reads the status every 500 ms, as a job does, so it
// never spins a core. A disc that lies in the printer (kDiscInPrinter) ends it after
// 600,000 ms; a print goes on as long as it takes. A wait with neither end
// in sight (no status at all, or a letter that never changes) ends after an
// hour, far beyond any print, in the same way as the disc left too long.
constexpr uint32_t kPrintPollMs = 500;
constexpr uint32_t kPrintLimitMs = 600000;
constexpr uint32_t kPrintHardLimitMs = 3600000;
constexpr uint32_t kModelKindWithOptions = 4;

// The end of a wait for printing that did not see the print finish: the
// tray comes out, so the disc can be taken, and the host learns why.
uint32_t EndWaitWithTrayOut(const char *name) {
  WriteLog(kLogNotice, "Robot_WaitForPrinting() timed out...");
  WriteLog(kLogNotice, "Robot_WaitForPrinting() moving the printer tray out on a SYSERR_WAITING_FOR_PRINTER");
  MovePrinterTray(name, PrinterTrayLetter::kOut);
  return SYSERR_WAITING_FOR_PRINTER;
}

unsigned long Ul(uint32_t value) { return static_cast<unsigned long>(value); }

// Whether a worker owns the robot's state and error: its own job, for a
// robot in the registry (another robot's job does not hold it in its
// error); for one that is not, whether any worker runs. The test writes no
// line: a robot not in the registry is said by the store that follows.
bool JobOwnsState(const char *name) {
  RobotContext context;
  if (!PeekRobotContext(name, &context)) return core::IsWorkerRunning();
  return context.fJobRunning != 0;
}

// The options command carrying the robot's option byte with kOptionHost set or
// cleared; each call builds its own frame.
void SendHostOption(const char *name, uint8_t options) {
  const CommandFrame frame = OptionsCommand(options);
  PortWrite(name, frame.data(), 8, 0);
}

uint32_t SetHostOption(const char *name) {
  RobotContext context;
  if (!LookupRobotContext(name, &context, nullptr)) return RES_SUCCESS;
  if (context.dwModelKind != kModelKindWithOptions) {
    PortWrite(name, PLAIN_OPTIONS.data(), 8, 0);
    return RES_SUCCESS;
  }
  RoboStatus status{};
  if (!QueryRobotStatus(name, &status, 0)) return RES_SUCCESS;
  if (status.Options() & kOptionHost) return RES_SUCCESS;
  SendHostOption(name, static_cast<uint8_t>(status.Options() | kOptionHost));
  return RES_SUCCESS;
}

uint32_t ClearHostOption(const char *name) {
  RobotContext context;
  if (!LookupRobotContext(name, &context, nullptr)) return RES_SUCCESS;
  if (context.dwModelKind != kModelKindWithOptions) return RES_SUCCESS;
  RoboStatus status{};
  if (!QueryRobotStatus(name, &status, 0)) return RES_SUCCESS;
  if ((status.Options() & kOptionHost) == 0) return RES_SUCCESS;
  SendHostOption(name, static_cast<uint8_t>(status.Options() & ~kOptionHost));
  return RES_SUCCESS;
}

// While some worker runs, the named robot's cancel event is signalled. An
// idle robot's event signalled so ends nothing: a job's start resets it.
uint32_t CancelJob(const char *name) {
  LockHold hold(core::RegistryLock());
  if (!core::IsWorkerRunning()) return RES_SUCCESS;
  RobotContext context;
  if (!LookupRobotContext(name, &context, nullptr)) return RES_INVALID_ROBOT;
  if (context.hCancelCmdEvent) context.hCancelCmdEvent->Set();
  return RES_SUCCESS;
}

}  // namespace

extern "C" {

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetSystemState(const char *robotName, uint32_t state) {
  HostCall rec("Robot_SetSystemState");
  return rec.Done(Guarded(Announced("SetSystemState", robotName, [&] {
    WriteLog(kLogCall, "Robot_SetSystemState(%s, %lu)", LogText(robotName), Ul(state));
    return SetSystemState(robotName, state) ? RES_SUCCESS : RES_GENERAL_ERROR;
  })), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Num("state", state);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetSystemError(const char *robotName, uint32_t error) {
  HostCall rec("Robot_SetSystemError");
  return rec.Done(Guarded(Announced("SetSystemError", robotName, [&] {
    WriteLog(kLogCall, "Robot_SetSystemError(%s, %lu)", LogText(robotName), Ul(error));
    return SetSystemError(robotName, error, 0) ? RES_SUCCESS : RES_GENERAL_ERROR;
  })), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Num("error", error);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_WaitForPrinting(const char *robotName) {
  HostCall rec("Robot_WaitForPrinting");
  return rec.Done(Guarded(Announced("WaitForPrinting", robotName, [&] {
    WriteLog(kLogCall, "Robot_WaitForPrinting(%s)", LogText(robotName));
    const uint32_t start = port::TickMs();
    // A robot the library does not know can never report the end.
    if (!LookupRobotContext(robotName, nullptr, nullptr)) {
      WriteLog(kLogError, "WaitForPrinting: Error unable to get robot context for %s",
               LogText(robotName));
      return RES_INVALID_ROBOT;
    }
    for (;;) {
      RoboStatus status{};
      // Only a status actually read counts: a failed query tells neither
      // the tray's letter nor the robot's.
      const bool read = QueryRobotStatus(robotName, &status, 0);
      const uint32_t waited = port::TickMs() - start;
      const StateLetter state = status.State();
      const PrinterTrayLetter tray = status.PrinterTray();
      const bool disc_held =
          read && tray == PrinterTrayLetter::kDiscInPrinter && waited > kPrintLimitMs;
      const bool stopped = state == StateLetter::kIdle || state == StateLetter::kCoverOpen;
      const bool tray_out = tray == PrinterTrayLetter::kOut;
      if (read && stopped && (tray_out || tray == PrinterTrayLetter::kUnknown)) {
        WriteLog(kLogNotice, tray_out ? "===COMPLETED PRINTING==="
                             : "===COMPLETED PRINTING (tray status unknown)===");
        return RES_SUCCESS;
      }
      if (disc_held || waited > kPrintHardLimitMs) {
        if (!disc_held) {
          WriteLog(kLogError, "Robot_WaitForPrinting: Error %s has not finished printing in %u ms",
                   LogText(robotName), static_cast<unsigned>(kPrintHardLimitMs));
        }
        return EndWaitWithTrayOut(robotName);
      }
      port::SleepMs(kPrintPollMs);
    }
  })), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_KillSystemError(const char *robotName,
                                                            uint32_t dwResetRobotics) {
  HostCall rec("Robot_KillSystemError");
  return rec.Done(Guarded(Announced("KillSystemError", robotName, [&] {
    WriteLog(kLogCall, "Robot_KillSystemError(%s, %lu)", LogText(robotName), Ul(dwResetRobotics));
    KillError(robotName);
    {
      // The test and the two stores under one holding, so that a job
      // starting meanwhile is not set idle under its worker.
      LockHold hold(core::RegistryLock());
      if (!JobOwnsState(robotName)) {
        WriteLog(kLogDetail, "No thread is running so we are setting the sys err to none");
        if (!SetSystemError(robotName, SYSERR_NONE, 0)) {
          WriteLog(kLogError, "KillSystemError: Error in SetSystemError\t(Invalid robot)");
          return RES_INVALID_ROBOT;
        }
        WriteLog(kLogCall, "No thread is running so we are setting the sys state to normal");
        if (!SetSystemState(robotName, SYSSTATE_IDLE)) {
          WriteLog(kLogError, "KillSystemError: Error in SetSystemState\t(Invalid robot)");
          return RES_INVALID_ROBOT;
        }
      }
    }
    if (dwResetRobotics == 1) {
      WriteLog(kLogCall, "KillSystemError: Resetting Robotics");
      ResetRobotics(robotName);
    }
    return RES_SUCCESS;
  })), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Num("dwResetRobotics", dwResetRobotics);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SystemAction(const char *robotName, uint32_t actions) {
  HostCall rec("Robot_SystemAction");
  return rec.Done(Guarded(Announced("SystemAction", robotName, [&] {
    WriteLog(kLogCall, "Robot_SystemAction(%s, %lu)", LogText(robotName), Ul(actions));
    if (actions & SYSACTION_TRAY_OUT_IN) {
      MovePrinterTray(robotName, PrinterTrayLetter::kOut);
      MovePrinterTray(robotName, PrinterTrayLetter::kIn);
      return RES_SUCCESS;
    }
    if (actions & SYSACTION_CANCEL_JOB) return CancelJob(robotName);
    if (actions & SYSACTION_SET_OPTION) return SetHostOption(robotName);
    if (actions & SYSACTION_CLEAR_OPTION) return ClearHostOption(robotName);
    if (actions & SYSACTION_RESET_ROBOTICS) {
      ResetRobotics(robotName);
      return RES_SUCCESS;
    }
    if (actions & SYSACTION_CHECK_DISCS_LEFT) PortWrite(robotName, CHECK_DISCS_LEFT.data(), 8, 0);
    return RES_SUCCESS;
  })), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Num("actions", actions);
      });
}

}  // extern "C"
