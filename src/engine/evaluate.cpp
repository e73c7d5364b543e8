#include "engine/evaluate.h"

#include "core/events.h"
#include "core/log.h"
#include "core/state.h"
#include "discrobot/robot.h"
#include "port/ports.h"
#include "protocol/commands.h"
#include "protocol/writer.h"
#include "registry/registry.h"

namespace discrobot {
namespace {

constexpr uint32_t kHostAppId = 1000;
constexpr uint32_t kMispickTrayMs = 15000;
constexpr uint32_t kStallResetMs = 1000;
constexpr uint8_t kStallResets = 2;
constexpr uint8_t kBusyPollsToForgetEmptyBins = 3;

// What one evaluation works with: the status, the context snapshot taken
// at its start, and the worker's index and post-process flag.
struct Evaluation {
  const char *name;
  const RoboStatus &status;
  const RobotContext &context;
  uint32_t *fPostProcess;
  uint8_t *bQueueIndex;

  uint8_t Flags() const { return status.ErrorFlags(); }
  uint8_t Op() const { return status.LastCommandReceived(); }
  // An error line is written only when the flags differ from those stored
  // with the latest system error, so a lasting error is logged once.
  void LogOnChange(const char *line) const {
    if (Flags() != context.bLastErrorFlags) WriteLog(kLogError, "%s", line);
  }
  bool FlagsChanged() const { return Flags() != context.bLastErrorFlags; }
  void Store(uint32_t code) const { SetSystemError(name, code, Flags()); }
};

EvalResult InputEmpty(const Evaluation &e) {
  const RobotContext &c = e.context;
  const bool auto_kiosk = c.fAutoInput != 0 && c.fKioskMode != 0;
  if (auto_kiosk && c.dwEmptyBinCount < 1) {
    // Take the same entry again from the other bin; the queue still holds
    // the pseudo-command, which is resolved against the new bin.
    *e.bQueueIndex = static_cast<uint8_t>(*e.bQueueIndex - static_cast<uint8_t>(c.dwPickBackup));
    *e.fPostProcess = 0;
    uint32_t bin = LOC_RIGHT_BIN;
    if (c.dwInputBin == LOC_RIGHT_BIN) {
      WriteLog(kLogError, "RIGHT INPUT EMPTY: In Kiosk Mode Going to the LEFT bin");
      events::Emit(DISCROBOT_EVENT_KIOSK_BIN_SWITCHED, e.name, {.detail = LOCATION_LEFT_BIN});
      bin = LOC_LEFT_BIN;
    } else {
      WriteLog(kLogError, "LEFT INPUT EMPTY: In Kiosk Mode Going to the RIGHT bin");
      events::Emit(DISCROBOT_EVENT_KIOSK_BIN_SWITCHED, e.name, {.detail = LOCATION_RIGHT_BIN});
    }
    SetBinPosition(e.name, 0, bin);
    SetEmptyBinCount(e.name, c.dwEmptyBinCount + 1);
    KillError(e.name);
    return EvalResult::kFinished;
  }
  const bool told = e.FlagsChanged();
  e.LogOnChange("ERROR: DISC OUT.");
  e.Store(SYSERR_DISC_OUT);
  if (told) events::Emit(DISCROBOT_EVENT_BINS_EMPTY, e.name);
  if (auto_kiosk) SetResetEmptyBinCount(e.name, 1);
  return EvalResult::kError;
}

// The MOVE_TO_PRINTER look-back of the host with application ID 1000: a
// disc dropped on its way from the printer to the recorder.
bool CameFromPrinter(const Evaluation &e) {
  RobotContext again;
  if (!LookupRobotContext(e.name, &again, nullptr)) return false;
  const int index = *e.bQueueIndex;
  if (index < 2 || index - 2 >= again.dwQueueCount || index - 2 >= kQueueSlots) return false;
  return again.Queue[index - 2][2] == OP_MOVE_TO_PRINTER;
}

EvalResult DroppedDisc(const Evaluation &e) {
  e.LogOnChange("ERROR: DROPPED DISC.");
  const bool host = core::AppId() == kHostAppId;
  switch (e.Op()) {
    case OP_MOVE_LEFTBIN_TO_RECORDER:
    case OP_MOVE_RIGHTBIN_TO_RECORDER:
      e.Store(SYSERR_DROPPED_AT_RECORDER);
      break;
    case OP_MOVE_RIGHTBIN_TO_PRINTER:
    case OP_MOVE_RECORDER_TO_PRINTER:
      e.Store(host ? SYSERR_DROPPED_PRINTER_PATH : SYSERR_DROPPED_AT_PRINTER);
      break;
    case OP_MOVE_RECORDER_TO_LEFTBIN:
    case OP_MOVE_PRINTER_TO_LEFTBIN:
      e.Store(SYSERR_DROPPED_AT_LEFT_BIN);
      break;
    case OP_MOVE_PRINTER_TO_REJECT:
    case OP_MOVE_TO_REJECT:
      e.Store(SYSERR_DROPPED_AT_REJECT);
      break;
    default:
      if (!host) {
        e.Store(SYSERR_DROPPED_DISC);
      } else if (e.Op() == OP_MOVE_TO_RECORDER && CameFromPrinter(e)) {
        e.Store(SYSERR_DROPPED_PRINTER_PATH);
      }
      break;
  }
  return EvalResult::kError;
}

bool PicksFromRecorder(uint8_t op) {
  return op == OP_MOVE_RECORDER_TO_PRINTER || op == OP_MOVE_RECORDER_TO_RIGHTBIN ||
         op == OP_MOVE_RECORDER_TO_LEFTBIN;
}

EvalResult NotPicked(const Evaluation &e) {
  const RobotContext &c = e.context;
  e.LogOnChange("ERROR: NOT_PICKED");
  if (c.fExtendedModel != 0 && c.fFirstPickFromRec != 0 &&
      (PicksFromRecorder(e.Op()) || c.bCurrentPosition == LOC_RECORDER)) {
    // One more try: close and re-open the recorder tray so that the disc
    // sits where the arm can take it. The wait is kept without a callback
    // too, so that a host that works the tray itself gets the same time.
    WriteLog(kLogError, "Mispick from Recorder -> Retrying");
    events::Emit(DISCROBOT_EVENT_MISPICK_RETRIED, e.name, {.opcode = e.Op()});
    KillError(e.name);
    core::CallOpenClose(e.name, 1);
    port::SleepMs(kMispickTrayMs);
    core::CallOpenClose(e.name, 0);
    SetFirstPickFromRec(e.name, 0);
    *e.bQueueIndex = static_cast<uint8_t>(*e.bQueueIndex - 1);
    *e.fPostProcess = 0;
    return EvalResult::kFinished;
  }
  switch (e.Op()) {
    case OP_MOVE_PRINTER_TO_RIGHTBIN:
    case OP_MOVE_PRINTER_TO_LEFTBIN:
    case OP_MOVE_PRINTER_TO_REJECT:
      e.Store(SYSERR_NOT_PICKED_AT_PRINTER);
      break;
    default:
      e.Store(SYSERR_NOT_PICKED);
      break;
  }
  return EvalResult::kError;
}

EvalResult CartridgeEmpty(const Evaluation &e) {
  e.LogOnChange("WARNING: CARTRIDGE EMPTY");
  switch (e.status.CartridgeNumber()) {
    case 1: e.Store(SYSERR_CARTRIDGE1_EMPTY); break;
    case 2: e.Store(SYSERR_CARTRIDGE2_EMPTY); break;
    case 3: e.Store(SYSERR_CARTRIDGE3_EMPTY); break;
    default: break;  // no cartridge named: nothing to store
  }
  return EvalResult::kError;
}

EvalResult ArmOrMultiDisc(const Evaluation &e) {
  e.LogOnChange("ERROR: ARM MOVE/Multiple Disc ERROR");
  if (e.context.fExtendedModel == 0) {
    e.Store(SYSERR_ARM_MOVE);
    return EvalResult::kError;
  }
  switch (e.Op()) {
    case OP_MOVE_RIGHTBIN_TO_PRINTER:
    case OP_MOVE_RECORDER_TO_PRINTER:
      e.Store(SYSERR_MULTI_DISC_TO_PRINTER);
      break;
    case OP_MOVE_LEFTBIN_TO_RIGHTBIN: e.Store(SYSERR_MULTI_DISC_LEFT_TO_RIGHT); break;
    case OP_MOVE_RIGHTBIN_TO_LEFTBIN: e.Store(SYSERR_MULTI_DISC_RIGHT_TO_LEFT); break;
    default: e.Store(SYSERR_MULTI_DISC); break;
  }
  return EvalResult::kError;
}

EvalResult PrinterCommunication(const Evaluation &e, EvalResult result) {
  const uint8_t resets = e.context.bResetRetries;
  if (resets < kStallResets) {
    WriteLog(kLogError, "ICE - Most likely carriage stall. Reset to retry.");
    events::Emit(DISCROBOT_EVENT_CARRIAGE_STALL_RESET, e.name, {.detail = resets + 1u});
    SetResetRetries(e.name, resets + 1u);
    ResetRobotics(e.name);
    port::SleepMs(kStallResetMs);
    return result;
  }
  e.LogOnChange("ERROR: LEX PRINTER COMMUNICATIONS_ERROR");
  e.Store(SYSERR_PRINTER_COMMUNICATION);
  return EvalResult::kError;
}

// The error flags of a robot gone idle under a job's command: the first
// matching row, in rank, either recovers on the spot (an empty input bin in
// kiosk mode, a mispick at the recorder, a carriage stall) or stores its
// error. The host's status query ranks the flags of a robot without a job
// in the same order (HostErrorOfIdleStatus in api/status.cpp).
EvalResult JobErrorOfIdleFlags(const Evaluation &e, EvalResult result) {
  const uint8_t flags = e.Flags();
  if (HasAllFlags(flags, kFlagNotPicked | kFlagNoDisc)) return InputEmpty(e);
  if (HasAllFlags(flags, kFlagNoDisc | kFlagPrinterComm)) return DroppedDisc(e);
  if (HasAnyFlag(flags, kFlagNotPicked | kFlagNoDisc)) return NotPicked(e);
  if (HasAnyFlag(flags, kFlagCartridgeCode)) {
    e.LogOnChange("ERROR: CARTRIDGE CODE");
    e.Store(SYSERR_CARTRIDGE_CODE);
    return EvalResult::kError;
  }
  if (HasAnyFlag(flags, kFlagCartridgeEmpty)) return CartridgeEmpty(e);
  if (HasAnyFlag(flags, kFlagArmOrMultiDisc)) return ArmOrMultiDisc(e);
  if (HasAnyFlag(flags, kFlagPrinterComm)) return PrinterCommunication(e, result);
  if (HasAnyFlag(flags, kFlagCarrier)) {
    e.LogOnChange("ERROR: CARRIER MOVEMENT");
    e.Store(SYSERR_CARRIER_MOVEMENT);
    return EvalResult::kError;
  }
  e.LogOnChange("ERROR: TRAY MOVEMENT ERROR");  // kFlagTrayMovement, the only bit left
  e.Store(SYSERR_TRAY_MOVEMENT);
  return EvalResult::kError;
}

void CountBusy(const Evaluation &e) {
  const RobotContext &c = e.context;
  if (c.fResetEmptyBinCount == 0) return;
  const uint8_t busy = static_cast<uint8_t>(c.bBusyCount + 1);
  SetBusyCount(e.name, busy);
  if (busy >= kBusyPollsToForgetEmptyBins) {
    SetEmptyBinCount(e.name, 0);
    SetResetEmptyBinCount(e.name, 0);
    WriteLog(kLogCall, "Unit Busy: Resetting Empty Bin count");
  }
}

}  // namespace

EvalResult EvaluateJobStatus(const char *name, const RoboStatus &status, uint32_t *fPostProcess,
                             uint8_t *bQueueIndex) {
  uint32_t post_process = 1;
  uint8_t index = bQueueIndex ? *bQueueIndex : 0;
  if (fPostProcess) *fPostProcess = post_process;

  RobotContext context;
  if (!LookupRobotContext(name, &context, nullptr)) {
    // Every later step would judge the status against a context that is
    // not there: end here.
    SetSystemError(name, SYSERR_NO_CONTEXT, status.ErrorFlags());
    return EvalResult::kError;
  }

  const StateLetter state = status.State();
  const uint8_t flags = status.ErrorFlags();
  if (state != StateLetter::kCoverOpen && flags == 0) {
    SetSystemError(name, SYSERR_NONE, 0);
    if (context.dwSystemState == SYSSTATE_ERROR) SetSystemState(name, SYSSTATE_BUSY);
  }

  const Evaluation e{name, status, context, &post_process, &index};
  EvalResult result = EvalResult::kRunning;
  switch (state) {
    case StateLetter::kIdle:
      if (flags == 0) {
        result = EvalResult::kFinished;
      } else if (context.fExtendedModel != 0 && status.LastCommandReceived() == OP_QUICK_PICK &&
                 HasAnyFlag(flags, kFlagNotPicked) && !HasAnyFlag(flags, kFlagNoDisc)) {
        // An empty QUICK_PICK is a finding, not an error: the post-command
        // stage analyses it. Nothing else happens here, not even the busy
        // count's reset. (With kFlagNoDisc as well the flags rank as an
        // empty bin.)
        return EvalResult::kFinished;
      } else {
        result = JobErrorOfIdleFlags(e, result);
      }
      break;
    case StateLetter::kCoverOpen:
      if (context.dwSystemError != SYSERR_COVER_OPEN) WriteLog(kLogError, "PAUSED: COVER OPEN");
      SetSystemError(name, SYSERR_COVER_OPEN, flags);
      result = EvalResult::kError;
      break;
    case StateLetter::kBusy:
      CountBusy(e);
      break;
    default:
      break;
  }
  if (state != StateLetter::kBusy) SetBusyCount(name, 0);

  if (fPostProcess) *fPostProcess = post_process;
  if (bQueueIndex) *bQueueIndex = index;
  return result;
}

}  // namespace discrobot
