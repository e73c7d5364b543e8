// Disc movement: each operation turns a host request into a short job on
// the robot's queue and starts the worker that carries it out.
#include <array>
#include <cstring>

#include "api/announce.h"
#include "api/guard.h"
#include "api/record_call.h"
#include "core/log.h"
#include "core/state.h"
#include "discrobot/robot.h"
#include "engine/worker.h"
#include "port/ports.h"
#include "protocol/commands.h"
#include "protocol/status.h"
#include "protocol/writer.h"
#include "registry/registry.h"

using namespace discrobot;

namespace {

constexpr uint32_t kStartPauseMs = 2000;
constexpr int kTrayAttempts = 3;

// The entries of one job, in order, before any of them is queued.
struct JobPlan {
  struct Entry {
    std::array<uint8_t, kQueueEntrySize> bytes;
    uint32_t fText;
  };
  std::array<Entry, 6> entries{};
  int count = 0;

  void Add(const CommandFrame &frame) { entries[count++] = {frame.bytes, 0}; }
  void Add(const PseudoCommand &text) {
    Entry entry{{}, 1};
    std::memcpy(entry.bytes.data(), text.data(), kQueueEntrySize);
    entries[count++] = entry;
  }
  // Picks the disc where the first move takes the arm and drops it at the
  // reject.
  void AddFetchAndReject(const CommandFrame &fetch) {
    Add(fetch);
    Add(PICK_DROP_DISC);
    Add(MOVE_TO_REJECT);
    Add(PICK_DROP_DISC);
  }
};

uint32_t NotIdle(const char *operation) {
  WriteLog(kLogError, "%s: Error the robot isn't Idle", operation);
  return RES_ROBOT_NOT_IDLE;
}

// Queues the plan and starts its worker as one step with a last idle test,
// so of two host threads starting a job on the same robot at once one gets
// the job and the other 501. The queue of an idle robot is emptied first:
// entries a stopped job left behind are never run with the new one.
uint32_t StartJob(const char *operation, const char *name, const JobPlan &plan) {
  {
    LockHold hold(core::RegistryLock());
    if (!IsRobotIdle(name)) return NotIdle(operation);
    ResetRobotQueue(name);
    for (int i = 0; i < plan.count; ++i) {
      QueueCmd(name, plan.entries[i].bytes.data(), plan.entries[i].fText);
    }
    if (!LaunchSendingQueue(name)) return RES_GENERAL_ERROR;
  }
  port::SleepMs(kStartPauseMs);
  return RES_SUCCESS;
}

enum class Tray { kReady, kDiscInPrinter, kNotReady };

// Makes sure the printer tray can take a disc: up to three attempts, each a
// status read and, for a tray that is out or unknown, a move in. Runs with
// no registry lock held (the status read takes the port lock first).
// Where an unload goes: the default is the left bin, or the reject in
// kiosk mode. False when the robot is not in the registry.
bool UnloadDestination(const char *name, uint32_t requested, uint32_t *destination) {
  RobotContext context;
  if (!LookupRobotContext(name, &context, nullptr)) return false;
  *destination = requested;
  if (requested == LOCATION_DEFAULT) {
    *destination = context.fKioskMode ? LOCATION_REJECT : LOCATION_LEFT_BIN;
  }
  return true;
}

Tray CheckPrinterTray(const char *name) {
  for (int attempts = 0;;) {
    RoboStatus status{};
    if (!QueryRobotStatus(name, &status, 0)) {
      ++attempts;
    } else {
      const PrinterTrayLetter tray = status.PrinterTray();
      if (tray == PrinterTrayLetter::kOut || tray == PrinterTrayLetter::kUnknown) {
        MovePrinterTray(name, PrinterTrayLetter::kIn);
        ++attempts;
      } else {
        return tray == PrinterTrayLetter::kDiscInPrinter ? Tray::kDiscInPrinter : Tray::kReady;
      }
    }
    if (attempts >= kTrayAttempts) return Tray::kNotReady;
  }
}

unsigned long Arg(uint32_t value) { return value; }

}  // namespace

extern "C" {

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_LoadDrive(const char *robotName, uint32_t dwDriveID1,
                                                      uint32_t dwDriveID2, uint32_t dwSource,
                                                      uint32_t dwClearDriveFirst) {
  HostCall rec("Robot_LoadDrive");
  return rec.Done(Guarded(Announced("LoadDrive", robotName, [&] {
    WriteLog(kLogCall, "Robot_LoadDrive(%s, %lu, %lu, %lu, %lu)", LogText(robotName), Arg(dwDriveID1),
             Arg(dwDriveID2), Arg(dwSource), Arg(dwClearDriveFirst));
    if (!IsRobotIdle(robotName)) return NotIdle("LoadDrive");
    if (dwDriveID1 != 0 || dwDriveID2 != 0) return RES_INVALID_DRIVE_ID;
    if (dwSource != LOCATION_DEFAULT && dwSource != LOCATION_RIGHT_BIN &&
        dwSource != LOCATION_LEFT_BIN && dwSource != LOCATION_PRINTER) {
      return RES_INVALID_LOCATION;
    }
    JobPlan plan;
    if (dwClearDriveFirst == 1) {
      // Whatever disc is left in the recorder is picked; the quick-pick
      // analysis decides where it goes.
      plan.Add(MOVE_TO_RECORDER);
      plan.Add(QUICK_PICK);
    }
    switch (dwSource) {
      case LOCATION_DEFAULT:
        plan.Add(PSEUDO_INTOREC);
        break;
      case LOCATION_RIGHT_BIN:
        plan.Add(MOVE_RIGHTBIN_TO_RECORDER);
        break;
      case LOCATION_LEFT_BIN:
        plan.Add(MOVE_LEFTBIN_TO_RECORDER);
        break;
      default:  // LOCATION_PRINTER
        plan.Add(MOVE_TO_PRINTER);
        plan.Add(PICK_DROP_DISC);
        plan.Add(MOVE_TO_RECORDER);
        plan.Add(PICK_DROP_DISC);
        break;
    }
    return StartJob("LoadDrive", robotName, plan);
  })), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName)
            .Num("dwDriveID1", dwDriveID1)
            .Num("dwDriveID2", dwDriveID2)
            .Num("dwSource", dwSource)
            .Num("dwClearDriveFirst", dwClearDriveFirst);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_UnLoadDrive(const char *robotName, uint32_t dwDriveID1,
                                                        uint32_t dwDriveID2,
                                                        uint32_t dwDestination) {
  HostCall rec("Robot_UnLoadDrive");
  return rec.Done(Guarded(Announced("UnLoadDrive", robotName, [&] {
    WriteLog(kLogCall, "Robot_UnLoadDrive(%s, %lu, %lu, %lu)", LogText(robotName), Arg(dwDriveID1),
             Arg(dwDriveID2), Arg(dwDestination));
    if (!IsRobotIdle(robotName)) return NotIdle("UnLoadDrive");
    if (dwDriveID1 != 0 || dwDriveID2 != 0) return RES_INVALID_DRIVE_ID;
    uint32_t destination = 0;
    if (!UnloadDestination(robotName, dwDestination, &destination)) return RES_INVALID_ROBOT;
    JobPlan plan;
    switch (destination) {
      case LOCATION_RIGHT_BIN:
        plan.Add(MOVE_RECORDER_TO_RIGHTBIN);
        break;
      case LOCATION_LEFT_BIN:
        plan.Add(MOVE_RECORDER_TO_LEFTBIN);
        break;
      case LOCATION_REJECT:
        plan.AddFetchAndReject(MOVE_TO_RECORDER);
        break;
      default:
        return RES_INVALID_LOCATION;
    }
    return StartJob("UnLoadDrive", robotName, plan);
  })), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName)
            .Num("dwDriveID1", dwDriveID1)
            .Num("dwDriveID2", dwDriveID2)
            .Num("dwDestination", dwDestination);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_LoadPrinter(const char *robotName, uint32_t dwSource) {
  HostCall rec("Robot_LoadPrinter");
  return rec.Done(Guarded(Announced("LoadPrinter", robotName, [&] {
    WriteLog(kLogCall, "Robot_LoadPrinter(%s, %lu)", LogText(robotName), Arg(dwSource));
    if (!IsRobotIdle(robotName)) return NotIdle("LoadPrinter");
    const Tray tray = CheckPrinterTray(robotName);
    if (tray == Tray::kNotReady) return RES_GENERAL_ERROR;
    if (dwSource != LOCATION_DEFAULT && dwSource != LOCATION_RIGHT_BIN &&
        dwSource != LOCATION_LEFT_BIN) {
      return RES_INVALID_LOCATION;
    }
    JobPlan plan;
    // A disc left in the printer goes to the reject before the new one comes.
    if (tray == Tray::kDiscInPrinter) plan.Add(MOVE_PRINTER_TO_REJECT);
    switch (dwSource) {
      case LOCATION_DEFAULT:
        plan.Add(PSEUDO_INTOPTR);
        break;
      case LOCATION_RIGHT_BIN:
        plan.Add(MOVE_RIGHTBIN_TO_PRINTER);
        break;
      default:  // LOCATION_LEFT_BIN
        plan.Add(MOVE_LEFTBIN_TO_PRINTER);
        break;
    }
    return StartJob("LoadPrinter", robotName, plan);
  })), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Num("dwSource", dwSource);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_LoadPrinterFromDrive(const char *robotName,
                                                                 uint32_t dwDriveID1,
                                                                 uint32_t dwDriveID2) {
  HostCall rec("Robot_LoadPrinterFromDrive");
  return rec.Done(Guarded(Announced("LoadPrinterFromDrive", robotName, [&] {
    // The drive identifiers are logged and not checked.
    WriteLog(kLogCall, "Robot_LoadPrinterFromDrive(%s, %lu, %lu)", LogText(robotName), Arg(dwDriveID1),
             Arg(dwDriveID2));
    if (!IsRobotIdle(robotName)) return NotIdle("LoadPrinterFromDrive");
    const Tray tray = CheckPrinterTray(robotName);
    if (tray == Tray::kNotReady) return RES_GENERAL_ERROR;
    JobPlan plan;
    if (tray == Tray::kDiscInPrinter) plan.Add(MOVE_PRINTER_TO_REJECT);
    plan.Add(MOVE_RECORDER_TO_PRINTER);
    return StartJob("LoadPrinterFromDrive", robotName, plan);
  })), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Num("dwDriveID1", dwDriveID1).Num("dwDriveID2", dwDriveID2);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_UnLoadPrinter(const char *robotName,
                                                          uint32_t dwDestination) {
  HostCall rec("Robot_UnLoadPrinter");
  return rec.Done(Guarded(Announced("UnLoadPrinter", robotName, [&] {
    WriteLog(kLogCall, "Robot_UnLoadPrinter(%s, %lu)", LogText(robotName), Arg(dwDestination));
    if (!IsRobotIdle(robotName)) return NotIdle("UnLoadPrinter");
    uint32_t destination = 0;
    if (!UnloadDestination(robotName, dwDestination, &destination)) return RES_INVALID_ROBOT;
    JobPlan plan;
    switch (destination) {
      case LOCATION_RIGHT_BIN:
        plan.Add(MOVE_PRINTER_TO_RIGHTBIN);
        break;
      case LOCATION_LEFT_BIN:
        plan.Add(MOVE_PRINTER_TO_LEFTBIN);
        break;
      case LOCATION_REJECT:
        plan.Add(MOVE_PRINTER_TO_REJECT);
        break;
      default:
        return RES_INVALID_LOCATION;
    }
    return StartJob("UnLoadPrinter", robotName, plan);
  })), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Num("dwDestination", dwDestination);
      });
}

DISCROBOT_API uint32_t DISCROBOT_CALL Robot_MoveDiscBetweenLocations(const char *robotName,
                                                                     uint32_t dwFrom,
                                                                     uint32_t dwTo) {
  HostCall rec("Robot_MoveDiscBetweenLocations");
  return rec.Done(Guarded(Announced("MoveDiscBetweenLocations", robotName, [&] {
    WriteLog(kLogCall, "Robot_MoveDiscBetweenLocations(%s, %lu, %lu)", LogText(robotName), Arg(dwFrom),
             Arg(dwTo));
    if (!IsRobotIdle(robotName)) return NotIdle("MoveDiscBetweenLocations");
    JobPlan plan;
    if (dwFrom == LOCATION_LEFT_BIN && dwTo == LOCATION_RIGHT_BIN) {
      plan.Add(MOVE_LEFTBIN_TO_RIGHTBIN);
    } else if (dwFrom == LOCATION_LEFT_BIN && dwTo == LOCATION_REJECT) {
      plan.AddFetchAndReject(MOVE_TO_LEFT_IN);
    } else if (dwFrom == LOCATION_RIGHT_BIN && dwTo == LOCATION_LEFT_BIN) {
      plan.Add(MOVE_RIGHTBIN_TO_LEFTBIN);
    } else if (dwFrom == LOCATION_RIGHT_BIN && dwTo == LOCATION_REJECT) {
      plan.AddFetchAndReject(MOVE_TO_RIGHTBIN);
    } else {
      return RES_INVALID_LOCATION;
    }
    return StartJob("MoveDiscBetweenLocations", robotName, plan);
  })), [&](Members &a, [[maybe_unused]] Members &o, [[maybe_unused]] uint32_t r) {
        a.Str("robotName", robotName).Num("dwFrom", dwFrom).Num("dwTo", dwTo);
      });
}

}  // extern "C"
