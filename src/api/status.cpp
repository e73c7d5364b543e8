// Status and information queries, and the robot options.
#include <cstdio>
#include <cstring>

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

constexpr uint32_t kFixedValue1 = 400000000;
constexpr uint32_t kFixedValue2 = 310000000;
constexpr uint32_t kAppIdWithNotice = 1000;
constexpr uint32_t kDriverDirectorySize = 260;
constexpr uint32_t kInfoTextSize = 15;

// The operator notice of an open cover, in the Windows-1252 code page.
constexpr const char kCoverNoticeCaption[] = "NOTE";
constexpr const char kCoverNoticeText[] =
    "The unit's cover is open.  Please close the cover.\n\n"
    "Der Ger\xE4"
    "tedeckel ist offen, bitte schliessen.\n"
    "Le couvercle de l'appareil est ouvert. Merci de le fermer.\n"
    "La tapa est\xE1"
    " abierta. Por favor, cierre la tapa.\n";

uint32_t Level(uint8_t level) { return level <= 40 ? level : 255; }

// Stored errors that only the host clears: the status query never turns
// them back to idle. 60 to 63 tell the host that the library gave up on a
// job, so they must stay until it has seen them.
bool ClearedByHostOnly(uint32_t error) {
  return error == SYSERR_NO_CONTEXT || error == 13 ||
         (error >= SYSERR_COMMAND_NOT_SENT && error <= SYSERR_COMMAND_NOT_TAKEN);
}

// The error the status of a robot without a job stands for, as the host's
// status query stores it: an open cover first, then the error flags, the
// first matching one in rank; SYSERR_NONE for none. The flags rank as in a
// job (JobErrorOfIdleFlags in engine/evaluate.cpp), but here nothing is
// recovered and each row stands for one error, whatever the last command.
uint32_t HostErrorOfIdleStatus(const RoboStatus &status) {
  const uint8_t f = status.ErrorFlags();
  if (status.State() == StateLetter::kCoverOpen) return SYSERR_COVER_OPEN;
  if (HasAllFlags(f, kFlagNotPicked | kFlagNoDisc)) return SYSERR_DISC_OUT;
  if (HasAllFlags(f, kFlagNoDisc | kFlagPrinterComm)) return SYSERR_DROPPED_DISC;
  if (HasAnyFlag(f, kFlagNotPicked | kFlagNoDisc)) return SYSERR_NOT_PICKED;
  if (HasAnyFlag(f, kFlagCartridgeCode)) return SYSERR_CARTRIDGE_CODE;
  if (HasAnyFlag(f, kFlagCartridgeEmpty)) {
    switch (status.CartridgeNumber()) {
      case 1: return SYSERR_CARTRIDGE1_EMPTY;
      case 2: return SYSERR_CARTRIDGE2_EMPTY;
      default: return SYSERR_CARTRIDGE3_EMPTY;
    }
  }
  if (HasAnyFlag(f, kFlagArmOrMultiDisc)) return SYSERR_ARM_MOVE;
  if (HasAnyFlag(f, kFlagPrinterComm)) return SYSERR_PRINTER_COMMUNICATION;
  if (HasAnyFlag(f, kFlagCarrier)) return SYSERR_CARRIER_MOVEMENT;
  if (HasAnyFlag(f, kFlagTrayMovement)) return SYSERR_TRAY_MOVEMENT;
  return SYSERR_NONE;
}

void FillCounters(const RoboStatus &status, RobotStatusRecord *record) {
  uint32_t largest = status.dwCounter1();
  if (status.dwCounter2() > largest) largest = status.dwCounter2();
  if (status.dwCounter3() > largest) largest = status.dwCounter3();
  record->dwCounterMax = largest;
  record->dwCounter4 = status.dwCounter4();
  record->dwFixedValue1 = kFixedValue1;
  record->dwFixedValue2 = kFixedValue2;
}

// The status query takes the port lock and so runs without the registry
// lock; by the time it answers, a job may have started or the host may have
// stored something else. A fix-up is made only if the robot still is as it
// was read before the query, all under one holding of the registry lock.
template <class Change>
bool IfUnchanged(const char *name, const RobotContext &before, Change change) {
  LockHold hold(core::RegistryLock());
  RobotContext now;
  if (!LookupRobotContext(name, &now, nullptr)) return false;
  if (now.dwSystemState != before.dwSystemState || now.dwSystemError != before.dwSystemError) {
    return false;
  }
  change(now);
  return true;
}

// Up to 15 bytes of the status's info text, stopping at a NUL and filling
// the rest with NULs, then a terminator. The library's text is single-byte
// (Windows-1252), so no character can be cut in half.
void CopyInfoText(const RoboStatus &status, char *out) {
  const uint8_t *text = status.InfoText();
  bool ended = false;
  for (uint32_t i = 0; i < kInfoTextSize; ++i) {
    if (text[i] == '\0') ended = true;
    out[i] = ended ? '\0' : static_cast<char>(text[i]);
  }
  out[kInfoTextSize] = '\0';
}

// The driver's data file: "<driver folder>\3\Qzt2_PgL.prn", written only when
// the folder could be had (and came back terminated within its buffer). A
// folder that cannot be had is no failure of the call: the host finds the
// field as it left it.
void FillDriverFile(DriverFileRecord *record) {
  uint8_t folder[kDriverDirectorySize] = {};
  uint32_t needed = 0;
  if (port::SpoolerGetPrinterDriverDirectory(nullptr, nullptr, 1, folder, kDriverDirectorySize,
                                             &needed) &&
      std::memchr(folder, '\0', kDriverDirectorySize) != nullptr) {
    std::snprintf(record->szDriverFile, sizeof record->szDriverFile, "%s\\3\\%s",
                  reinterpret_cast<const char *>(folder), "Qzt2_PgL.prn");
  }
  record->dwZero = 0;
}

// What the host with application identifier 1000 gets besides the
// description: option bit kOptionInfo switched on, a pending error cleared, or the
// operator told that the cover is open.
void ServeNoticeHost(const char *name, const RoboStatus &status) {
  if ((status.Options() & kOptionInfo) == 0) {
    const CommandFrame frame = OptionsCommand(static_cast<uint8_t>(status.Options() | kOptionInfo));
    PortWrite(name, frame.data(), 8, 0);
  }
  if (status.State() == StateLetter::kIdle && status.ErrorFlags() != 0) {
    WriteLog(kLogCall, "GetRobotInfo: Robot in Error condition - try to kill error");
    Robot_KillSystemError(name, 0);
  } else if (status.State() == StateLetter::kCoverOpen) {
    WriteLog(kLogCall, "GetRobotInfo: Cover open - warn user");
    port::ShowNotice(kCoverNoticeCaption, kCoverNoticeText);
  }
}

}  // namespace

extern "C" {

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetRobotStatus2(const char *robotName,
                                                            RobotStatus2Record *record) {
  HostCall rec("Robot_GetRobotStatus2");
  return rec.Done(Guarded([&] {
    WriteLog(kLogPolling, "Robot_GetRobotStatus2(%s, ...)", LogText(robotName));
    uint32_t result = RES_STATUS_UNAVAILABLE;
    RoboStatus status{};
    if (record == nullptr) {
      result = RES_GENERAL_ERROR;  // nowhere to put the values
    } else if (QueryRobotStatus(robotName, &status, 0)) {
      record->dwStatus3 = status.bStatus3();
      record->dwLevel1 = Level(status.bLevel1());
      record->dwLevel2 = Level(status.bLevel2());
      record->dwFixed1 = 255;
      record->dwFixed2 = 255;
      record->dwFixed3 = 255;
      record->dwCounter5 = status.dwCounter5();
      record->dwCounter6 = status.dwCounter6();
      record->dwStatus47 = status.bStatus47();
      record->dwStatus48 = status.bStatus48();
      record->dwPrinterTray = static_cast<uint8_t>(status.PrinterTray());
      record->dwStatus72 = static_cast<uint8_t>(status.RecorderTray());
      record->dwStatus73 = status.bStatus73();
      result = RES_SUCCESS;
    }
    WriteLog(kLogPolling, "Robot_GetRobotStatus2 returning %lu)", static_cast<unsigned long>(result));
    return result;
  }), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Given("record", record);
        if (r == RES_SUCCESS && record != nullptr) Status2Members(o, "record", *record);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetRobotStatus(const char *robotName,
                                                           RobotStatusRecord *record) {
  HostCall rec("Robot_GetRobotStatus");
  if (rec.on()) {
    // The library keeps the last four values when it reads no status: the
    // replay must hand it the same record.
    if (record == nullptr) {
      rec.args().Null("record");
    } else {
      StatusMembers(rec.args(), "record", *record);
    }
  }
  return rec.Done(Guarded([&] {
    WriteLog(kLogPolling, "Robot_GetRobotStatus(%s, ...)", LogText(robotName));
    if (record == nullptr) {
      WriteLog(kLogError, "GetRobotStatus: Error no record param");
      return RES_GENERAL_ERROR;
    }
    RobotContext context;
    if (!LookupRobotContext(robotName, &context, nullptr)) {
      WriteLog(kLogError, "GetRobotStatus: failed to get context from %s", LogText(robotName));
      return RES_INVALID_ROBOT;
    }
    record->dwSystemState = context.dwSystemState;
    record->dwSystemError = context.dwSystemError;

    RoboStatus status{};
    if (context.dwSystemState == SYSSTATE_IDLE) {
      if (!QueryRobotStatus(robotName, &status, 0)) return RES_SUCCESS;
      FillCounters(status, record);
      const uint32_t code = HostErrorOfIdleStatus(status);
      if (code != SYSERR_NONE) {
        IfUnchanged(robotName, context, [&](const RobotContext &) {
          SetSystemState(robotName, SYSSTATE_ERROR);
          SetSystemError(robotName, code, status.ErrorFlags());
          record->dwSystemState = SYSSTATE_ERROR;
          record->dwSystemError = code;
        });
      }
    } else if (context.dwSystemState == SYSSTATE_ERROR &&
               !ClearedByHostOnly(context.dwSystemError)) {
      if (!QueryRobotStatus(robotName, &status, 0)) return RES_SUCCESS;
      if (status.IdleWithoutError()) {
        // While the robot's own job runs, its worker owns state and error:
        // it clears them itself once the robot reports no error. Another
        // robot's job does not hold this one in its error.
        IfUnchanged(robotName, context, [&](const RobotContext &now) {
          if (now.fJobRunning) return;
          record->dwSystemState = SYSSTATE_IDLE;
          record->dwSystemError = SYSERR_NONE;
          WriteLog(kLogCall, "Robot_GetRobotStatus setting the system state to idle.");
          SetSystemState(robotName, SYSSTATE_IDLE);
          SetSystemError(robotName, SYSERR_NONE, 0);
        });
      }
      FillCounters(status, record);
    }
    return RES_SUCCESS;
  }), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName);
        if (r == RES_SUCCESS && record != nullptr) StatusMembers(o, "record", *record);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetRobotInfo(const char *robotName,
                                                         RobotInfoRecord *info,
                                                         DriverFileRecord *driverFile) {
  HostCall rec("Robot_GetRobotInfo");
  return rec.Done(Guarded([&] {
    WriteLog(kLogCall, "Robot_GetRobotInfo(%s, ...)", LogText(robotName));
    if (info == nullptr || driverFile == nullptr) {
      WriteLog(kLogError, "GetRobotInfo: Error no record param");
      return RES_GENERAL_ERROR;
    }
    RobotContext context;
    if (!LookupRobotContext(robotName, &context, nullptr)) return RES_INVALID_ROBOT;
    RoboStatus status{};
    // A robot whose status cannot be read claims no capability and no
    // text, and gets no options write, error clearing or notice: all of
    // them would act on values the robot never sent.
    const bool read = QueryRobotStatus(robotName, &status, 0);
    const uint32_t capable = read && status.RobotType() != kRobotTypeWithoutCapabilities ? 1 : 0;
    info->fCapability1 = capable;
    info->fCapability2 = capable;
    info->fCapability3 = capable;
    info->dwInfoConst2 = 2;
    info->dwInfoConst1 = 1;
    info->dwModelKind = context.fExtendedModel ? context.dwModelKind : 0;
    info->fBaseModel = context.fExtendedModel ? 0 : 1;
    std::memcpy(info->szRobotName, context.szRobotName, std::strlen(context.szRobotName) + 1);
    info->dwInfoConst4 = 1020;
    info->dwInfoConst3 = 1;
    if (read) {
      CopyInfoText(status, info->szInfoText);
    } else {
      std::memset(info->szInfoText, 0, sizeof info->szInfoText);
    }
    FillDriverFile(driverFile);
    if (core::AppId() == kAppIdWithNotice && read) ServeNoticeHost(robotName, status);
    return RES_SUCCESS;
  }), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Given("info", info).Given("driverFile", driverFile);
        if (r == RES_SUCCESS && info != nullptr && driverFile != nullptr) {
          InfoMembers(o, "info", *info);
          DriverFileMembers(o, "driverFile", *driverFile);
        }
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetRobotInfo2(const char *robotName,
                                                          RobotInfo2Record *record) {
  HostCall rec("Robot_GetRobotInfo2");
  return rec.Done(Guarded([&] {
    WriteLog(kLogCall, "Robot_GetRobotInfo2(%s, ...)", LogText(robotName));
    if (record == nullptr) {
      WriteLog(kLogError, "GetRobotInfo2: Error no record param");
      return RES_GENERAL_ERROR;
    }
    if (!LookupRobotContext(robotName, nullptr, nullptr)) return RES_INVALID_ROBOT;
    RoboStatus status{};
    // Without a status the two values drawn from it read 0.
    const bool read = QueryRobotStatus(robotName, &status, 0);
    for (uint32_t &value : record->dwValue) value = 0;
    record->dwValue[0] = 2;
    record->dwValue[1] = 1;
    record->dwValue[2] = 2;
    record->dwValue[ROBOTINFO2_STATUS51] = read ? status.bStatus51() : 0;
    record->dwValue[ROBOTINFO2_ROBOT_TYPE] = read ? status.RobotType() : 0;
    return RES_SUCCESS;
  }), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Given("record", record);
        if (r == RES_SUCCESS && record != nullptr) Info2Members(o, "record", *record);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_SetRobotOptions(const char *robotName,
                                                            uint32_t options) {
  HostCall rec("Robot_SetRobotOptions");
  return rec.Done(Guarded([&] {
    WriteLog(kLogCall, "Robot_SetRobotOptions(%s, ...)", LogText(robotName));
    const uint32_t kiosk = (options & OPTION_KIOSK_MODE) ? 1 : 0;
    if (!UpdateRobot(robotName, [&](RobotContext &c) { c.fKioskMode = kiosk; })) {
      return RES_INVALID_ROBOT;
    }
    return RES_SUCCESS;
  }), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Num("options", options);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_GetRobotOptions(const char *robotName,
                                                            uint32_t *options) {
  HostCall rec("Robot_GetRobotOptions");
  return rec.Done(Guarded([&] {
    WriteLog(kLogCall, "Robot_GetRobotOptions(%s, ...)", LogText(robotName));
    if (options == nullptr) {
      WriteLog(kLogError, "GetRobotOptions: Error no options param");
      return RES_GENERAL_ERROR;
    }
    RobotContext context;
    if (!LookupRobotContext(robotName, &context, nullptr)) return RES_INVALID_ROBOT;
    *options = context.fKioskMode ? OPTION_KIOSK_MODE : 0;
    return RES_SUCCESS;
  }), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Given("options", options);
        if (r == RES_SUCCESS && options != nullptr) o.Num("options", *options);
      });
}

}  // extern "C"
