// The per-robot record the library keeps between calls.
#pragma once

#include <cstdint>
#include <memory>

#include "core/sync.h"

namespace discrobot {

inline constexpr int kQueueSlots = 15;
inline constexpr int kQueueSlotSize = 10;  // an 8-byte entry; the last 2 bytes are never used
inline constexpr int kQueueEntrySize = 8;
inline constexpr int kRobotNameSize = 100;  // 99 characters and the terminator

// Every field is protected by the registry lock: it is read only as part of
// a whole copy taken under the lock (LookupRobotContext), and written only
// in a locked read-modify-write of the whole record (UpdateRobot and the
// setters built on it, registry/registry.h). Beside each field: who writes
// it. "Discovery" is Robot_EnumRobots, which builds each record afresh
// (InitRobotContext) before it enters the registry and empties the registry
// before a new round (as Robot_Destroy does); "the worker" is the robot's own job worker
// (engine/worker.cpp and the stages it calls); "host calls" are the
// Robot_ functions, on the host's threads. A value that more than one of
// them writes says so, and who wins: the worker owns state and error
// while its job runs (fJobRunning), and a host call that writes them tests
// fJobRunning under the same holding of the lock.
struct RobotContext {
  // Discovery; never changed afterwards.
  char szRobotName[kRobotNameSize];
  // Host call (Robot_SetRobotOptions). 0 after discovery.
  uint32_t fKioskMode;
  // The robot's system error and state as the host polls them. The worker
  // (its evaluation of each status, its exits, its status watch) and host
  // calls (Robot_SetSystemError/State, Robot_KillSystemError, the fix-ups of
  // Robot_GetRobotStatus while no job of the robot runs, and the start of a
  // job by a movement operation, which sets SYSSTATE_BUSY).
  uint32_t dwSystemError;
  uint32_t dwSystemState;
  // The job's queue: host calls append to an idle robot's emptied queue
  // (the movement operations, under one holding of the lock from their idle
  // test to the worker's start); the worker inserts recoveries and empties
  // it when the job ends. fAutoInput is whether the last entry appended was
  // a pseudo-command text, written with each append.
  uint8_t Queue[kQueueSlots][kQueueSlotSize];
  uint32_t fAutoInput;
  int32_t dwQueueCount;
  // The error flags stored with the latest system error; written with
  // dwSystemError, by the same writers.
  uint8_t bLastErrorFlags;
  // The worker only, down to fRecoverFromReset except where a field says
  // otherwise: its counters, the arm's place and the last command it wrote. Discovery gives each its start
  // value; a job resets the ones that say nothing about it at its start.
  int32_t dwEmptyBinCount;
  uint32_t dwInputBin;
  // Written by SetBinPosition with a non-zero selector, which the worker
  // never uses; nothing reads it. It stays because the setter's selector
  // names it, so the record keeps what a caller of that selector stored.
  uint32_t dwOtherBin;
  uint8_t bCurrentPosition;
  uint32_t fFirstPickFromRec;
  uint8_t bResetRetries;
  // Discovery (the robot's model); never changed afterwards.
  uint32_t fExtendedModel;
  // Discovery sets 1 and nothing changes it: how far the kiosk bin switch
  // steps the job back. It stays a field, not a constant, so that the step
  // back is one value of the record the evaluation reads, and its tests can
  // give it another.
  uint32_t dwPickBackup;
  uint32_t fResetEmptyBinCount;
  uint8_t bBusyCount;
  // Recorded by PortWrite for the commands the worker writes (fRecord).
  uint8_t bLastCommandSent;
  uint8_t bLastSource;
  uint8_t bLastDestination;
  uint32_t fRecoverFromReset;
  // Discovery (the robot's model); never changed afterwards.
  uint32_t dwModelKind;
  // Set while this robot's own job worker runs (from its start to its
  // exit): by the host call that starts the job, then cleared by the worker
  // as its last step (or by the start that failed). The library-wide worker
  // count alone cannot tell which robot has a job.
  uint32_t fJobRunning;
  // Set when an error clear or a robotics reset was written to the robot
  // (KillError, ResetRobotics: the worker or a host call), cleared by the
  // worker's next recorded command (SetLastCommand). While set, a robot that
  // still reports the command last sent as its last command proves nothing:
  // a robot that takes a clear or reset without recording it keeps showing
  // the command that failed.
  uint32_t fClearedSinceSent;
  // Discovery creates it. Shared by every copy of the context, so a worker
  // holding a copy can still test and reset it after the registry was
  // emptied: host calls set it (a cancel), the worker and the start of a
  // job reset it. The event is atomic; the pointer is the registry lock's.
  std::shared_ptr<Event> hCancelCmdEvent;
};

}  // namespace discrobot
