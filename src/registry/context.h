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

struct RobotContext {
  char szRobotName[kRobotNameSize];
  uint32_t fKioskMode;
  uint32_t dwSystemError;
  uint32_t dwSystemState;
  uint8_t Queue[kQueueSlots][kQueueSlotSize];
  uint32_t fAutoInput;
  int32_t dwQueueCount;
  uint8_t bLastErrorFlags;
  int32_t dwEmptyBinCount;
  uint32_t dwInputBin;
  uint32_t dwOtherBin;
  uint8_t bCurrentPosition;
  uint32_t fFirstPickFromRec;
  uint8_t bResetRetries;
  uint32_t fExtendedModel;
  uint32_t dwPickBackup;
  uint32_t fResetEmptyBinCount;
  uint8_t bBusyCount;
  uint8_t bLastCommandSent;
  uint8_t bLastSource;
  uint8_t bLastDestination;
  uint32_t fRecoverFromReset;
  uint32_t dwModelKind;
  // Set while this robot's own job worker runs (from its start to its
  // exit), under the registry lock; the library-wide worker count alone
  // cannot tell which robot has a job.
  uint32_t fJobRunning;
  // Set when an error clear or a robotics reset was written to the robot,
  // cleared by the worker's next recorded command. While set, a robot that
  // still reports the command last sent as its last command proves nothing:
  // a robot that takes a clear or reset without recording it keeps showing
  // the command that failed.
  uint32_t fClearedSinceSent;
  // Shared by every copy of the context, so a worker holding a copy can
  // still test and reset it after the registry was emptied.
  std::shared_ptr<Event> hCancelCmdEvent;
};

}  // namespace discrobot
